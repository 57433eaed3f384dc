// SPDX-License-Identifier: MIT
// A text cell for table columns: draws its text in its font and colour,
// optionally centred vertically in the frame, in white on the desktop's
// selection colour. A plain value object drawn by a view or item delegate;
// main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

class NBCenteredTextFieldCell {
public:
    NBCenteredTextFieldCell();
    virtual ~NBCenteredTextFieldCell() = default;

    void setDoesCenterVertically(bool center) { m_centerVertically = center; }
    bool doesCenterVertically() const { return m_centerVertically; }
    virtual void setFont(const QFont& font) { m_font = font; }
    const QFont& font() const { return m_font; }
    virtual void setTextColor(const std::optional<QColor>& color) { m_textColor = color; }
    const std::optional<QColor>& textColor() const { return m_textColor; }
    void setStringValue(const QString& text) { m_text = text; }
    const QString& stringValue() const { return m_text; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
    Qt::Alignment alignment() const { return m_alignment; }

    // highlighted: drawn on the desktop's selection colour.
    virtual void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted);

protected:
    void drawText(QPainter& painter, const QRectF& frame, const QString& text, bool highlighted,
                  Qt::TextElideMode elide);

private:
    bool m_centerVertically = false;
    QFont m_font;
    std::optional<QColor> m_textColor;
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
