// SPDX-License-Identifier: MIT
#include "NBValidatingTextFieldCell.h"

#include "ControlImages.h"

#include <QPainter>

#include <cmath>

namespace {

// Supplies the status images and places them at the right end of a field. The images are loaded on
// first use and kept for the process, while each cell holds just its current icon. A null icon
// means no status: its rectangle is empty and nothing is drawn.
std::array<QImage, 12> makeSpinnerFrames() {
    std::array<QImage, 12> frames;
    QImage strip = ControlImages::named("spinner-black");
    // Each frame is a 32 x 32 square of the strip scaled down to 16 x 16; frame 3 comes from y 96
    // to 128.
    for (int k = 0; k < 12; ++k) {
        QImage frame(16, 16, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The strip's topmost frame comes first.
        p.drawImage(QRectF(0, 0, 16, 16), strip, QRectF(0, k * 32, 32, 32));
        frames[static_cast<size_t>(k)] = frame;
    }
    return frames;
}

} // namespace

QRectF NBValidatingTextFieldCell::titleRectForBounds(const QRectF& bounds) const {
    return bounds.adjusted(0, 0, -20, 0);
}

QRectF NBValidatingTextFieldCell::iconRectForFrame(const QRectF& frame) const {
    if (m_icon.isNull())
        return QRectF();
    // In a 200 x 21 frame at the origin, a 16 x 16 icon gets x = 200 - 16 - 3 = 181 and y =
    // ceil(18.5) - 16 = 3, so an uneven gap rounds to a whole position.
    const double iw = m_icon.width();
    const double ih = m_icon.height();
    double x = frame.x() + frame.width() - iw - 3;
    if (ih == 14)
        x -= 1;
    // y-down: the icon's top edge, centred as the lower edge would be with y up.
    const double y = frame.y() + std::ceil((frame.height() + ih) / 2) - ih;
    return QRectF(x, y, iw, ih);
}

void NBValidatingTextFieldCell::drawIcon(QPainter& painter, const QRectF& frame) const {
    if (m_icon.isNull())
        return;
    painter.drawImage(iconRectForFrame(frame), m_icon);
}

const QImage& NBValidatingTextFieldCell::yesImage() {
    static const QImage image = ControlImages::named("setup-check");
    return image;
}

const QImage& NBValidatingTextFieldCell::noImage() {
    static const QImage image = ControlImages::named("setup-no");
    return image;
}

const QImage& NBValidatingTextFieldCell::spinnerImage(int k) {
    static const std::array<QImage, 12> frames = makeSpinnerFrames();
    // The double remainder also wraps negative values: -1 gives 11, and 12 gives 0.
    return frames[static_cast<size_t>(((k % 12) + 12) % 12)];
}
