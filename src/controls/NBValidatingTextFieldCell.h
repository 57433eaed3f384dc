// SPDX-License-Identifier: MIT
// The status icon of a validating text field (tick, cross or spinner frame)
// and its drawing: centred vertically 3 points from the right edge (4 for a
// 14-point icon), with the text kept 20 points clear of it. The tick, cross
// and twelve spinner frames are shared by all fields. Main thread only;
// owned by its field.
#pragma once

#include <QImage>
#include <QRectF>

#include <array>

class QPainter;

class NBValidatingTextFieldCell {
public:
    virtual ~NBValidatingTextFieldCell() = default;

    const QImage& icon() const { return m_icon; }
    void setIcon(const QImage& icon) { m_icon = icon; }
    // Where text is edited: the bounds less 20 points at the right.
    QRectF titleRectForBounds(const QRectF& bounds) const;
    // The icon's rectangle in frame (y-down); empty without an icon.
    QRectF iconRectForFrame(const QRectF& frame) const;
    void drawIcon(QPainter& painter, const QRectF& frame) const;

    static const QImage& yesImage();
    static const QImage& noImage();
    // Frame k (0-11) of the spinner, 16 x 16 points.
    static const QImage& spinnerImage(int k);

private:
    QImage m_icon;
};

// The password field's cell behaves the same.
class NBValidatingSecureTextFieldCell : public NBValidatingTextFieldCell {};
