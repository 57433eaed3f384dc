// SPDX-License-Identifier: MIT
// A rounded pill showing a count (an unread count in a sidebar row),
// abbreviated with K, M and B when large; a count of 0 draws nothing and
// keeps the last size. All number pills share one font, a bold Helvetica
// face at 11 pixels (the nearest face fontconfig offers). Main thread only
// (a redraw from another thread is logged and carried out).
#pragma once

#include "Layer.h"
#include "ZCAccessibility.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class ZCNumberPillLayer : public Layer, public ZCAccessibility {
public:
    ZCNumberPillLayer();
    // White number on calibrated (103, 116, 151) / 255.
    static std::shared_ptr<ZCNumberPillLayer> numberPillWithCount(int64_t count);
    // The shared font.
    static const QFont& font();
    // The text of a count: "999", "1.0K", "10K", "1.0M", "12M", "1.0B", ...
    static QString countStringFor(int64_t count);
    // A rectangle of size centred in rect, rounded outwards to whole points.
    static QRectF rectOfSize(QSizeF size, const QRectF& rect);

    int64_t longCount() const { return m_count; }
    // Read as static text: the count.
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleName() const override { return m_countString; }
    QString accessibleValue() const override { return QString::number(m_count); }
    // Negative counts become 0; an unchanged count does nothing.
    void setLongCount(int64_t count);
    const QString& countString() const { return m_countString; }
    QColor pillColor() const { return m_pillColor; }
    void setPillColor(const QColor& color);
    QColor numberColor() const { return m_numberColor; }
    void setNumberColor(const QColor& color);
    // Fits the bounds to the count text; leaves them while the count is 0.
    void sizeToCount();

    void drawInContext(QPainter& painter) override;

private:
    void redraw();

    int64_t m_count = 0;
    QString m_countString;
    QColor m_pillColor;
    QColor m_numberColor;
};
