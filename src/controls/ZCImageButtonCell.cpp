// SPDX-License-Identifier: MIT
#include "ZCImageButtonCell.h"

#include "ImageStates.h"

#include <QPainter>

#include <cmath>

// Cuts each background image into two caps and a one-column fill, so that a button of another
// width stretches only the fill sideways. stateFor() picks the set for the current flags. If the
// disabled or pressed set is missing, the normal parts are joined into one image again, passed
// through a filter and cut like a given image. The result is stored, so later draws reuse it.
void ZCImageButtonCell::setBackgroundImage(const QImage& image, int state) {
    // A state out of range or a null image leaves the present set untouched.
    if (state < 0 || state > 3 || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    // A width of 21 gives caps of 10 around column 10. A width of 20 gives caps of 9 with the fill
    // from column 9, and column 10 goes unused.
    const int cap = static_cast<int>(std::floor((w - 1) / 2.0));
    Parts& parts = m_parts[static_cast<size_t>(state)];
    parts.leftCap = image.copy(0, 0, cap, h);
    parts.fill = image.copy(cap, 0, 1, h);
    parts.rightCap = image.copy(w - cap, 0, cap, h);
}

void ZCImageButtonCell::generateBackgroundImageForState(int state) {
    const Parts& normal = m_parts[Normal];
    if (normal.leftCap.isNull() && normal.fill.isNull())
        return;
    const int w = normal.leftCap.width() + normal.fill.width() + normal.rightCap.width();
    const int h = std::max(normal.leftCap.height(), normal.fill.height());
    QImage whole(w, h, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
        // The block ends the painter before the filters below read the image.
        QPainter p(&whole);
        p.drawImage(0, 0, normal.leftCap);
        p.drawImage(normal.leftCap.width(), 0, normal.fill);
        p.drawImage(normal.leftCap.width() + normal.fill.width(), 0, normal.rightCap);
    }
    if (state == Disabled)
        setBackgroundImage(controls::disabledImage(whole), Disabled);
    else if (state == Pressed)
        setBackgroundImage(controls::selectedImageLighter(whole), Pressed);
}

int ZCImageButtonCell::stateFor(bool enabled, bool highlighted) {
    int state = Normal;
    if (!enabled)
        state = Disabled;
    else if (highlighted)
        state = Pressed;
    else if (m_rollover && supportsRollover())
        state = Rollover;
    // A missing mouse-over set is not made here: the choice above has already fallen back to the
    // normal state.
    if ((state == Disabled || state == Pressed) && m_parts[static_cast<size_t>(state)].leftCap.isNull() &&
        !m_parts[Normal].leftCap.isNull())
        generateBackgroundImageForState(state);
    return state;
}

void ZCImageButtonCell::drawBezel(QPainter& painter, const QRectF& frame, bool enabled, bool highlighted) {
    const Parts& parts = m_parts[static_cast<size_t>(stateFor(enabled, highlighted))];
    if (parts.fill.isNull())
        return;
    const double left = parts.leftCap.width();
    const double right = parts.rightCap.width();
    painter.drawImage(QRectF(frame.x(), frame.y(), left, frame.height()), parts.leftCap);
    painter.drawImage(QRectF(frame.x() + left, frame.y(), frame.width() - left - right, frame.height()),
                      parts.fill);
    painter.drawImage(QRectF(frame.right() - right, frame.y(), right, frame.height()), parts.rightCap);
}
