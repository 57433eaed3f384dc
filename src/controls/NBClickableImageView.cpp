// SPDX-License-Identifier: MIT
#include "NBClickableImageView.h"

#include <QPainter>

// Shows an image centred and shrunk to fit, and runs the action on the press of a mouse button,
// without waiting for its release.
void NBClickableImageView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void NBClickableImageView::mousePressEvent(QMouseEvent*) {
    if (m_action)
        m_action();
}

void NBClickableImageView::paintEvent(QPaintEvent*) {
    if (m_image.isNull())
        return;
    QPainter p(this);
    // The box is capped at the image's own size: 100x50 becomes 60x30 in a 60x60 view but stays
    // 100x50 in a 200x200 one.
    const QSizeF fitted = m_image.size().scaled(size().boundedTo(m_image.size()), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                m_image);
}
