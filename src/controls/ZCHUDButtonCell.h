// SPDX-License-Identifier: MIT
// The drawing of a dark HUD push button: the HUD background of the style
// table with a corner radius (9 by default), the image (its pressed variant
// while disabled) and the title centred together with a 6-point gap, the
// title light grey (0.9) or, disabled, grey 0.5 and cut at its end. Main
// thread only; owned by its button.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;
class QFont;

class ZCHUDButtonCell {
public:
    double cornerRadius() const { return m_radius; }
    void setCornerRadius(double radius) { m_radius = radius; }

    static QColor titleColor(bool enabled);
    static QFont titleFont();

    struct Content {
        QRectF imageRect;
        QRectF titleRect;
    };
    // Where the image and the title go in frame.
    Content layout(const QRectF& frame, const QImage& image, double titleWidth, bool imageOnly) const;
    void draw(QPainter& painter, const QRectF& frame, const QString& title, const QImage& image, bool enabled,
              bool highlighted, bool focused) const;

private:
    double m_radius = 9.0;
};
