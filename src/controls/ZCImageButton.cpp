// SPDX-License-Identifier: MIT
#include "ZCImageButton.h"

#include "ControlImages.h"

#include <QPainter>

// Keeps the background images and the rollover flag in its cell and repaints when they change.
// Enter and leave events touch the flag only if the cell has a mouse-over set; at paint time the
// cell chooses the images from that flag and the enabled and down states. An icon, when there is
// one, is drawn in place of the title.
ZCImageButton::ZCImageButton(QWidget* parent) : QAbstractButton(parent) {}

void ZCImageButton::setBackgroundImage(const QImage& image, int state) {
    m_cell.setBackgroundImage(image, state);
    update();
}

void ZCImageButton::setImageNamed(const char* name, int state) {
    setBackgroundImage(ControlImages::named(name), state);
}

void ZCImageButton::setRolloverHighlighted(bool rollover) {
    // Setting the value it already has causes no repaint.
    if (rollover == m_cell.isRolloverHighlighted())
        return;
    m_cell.setRolloverHighlighted(rollover);
    update();
}

QSize ZCImageButton::sizeHint() const {
    // Leaves 12 points on either side of the centred title; icon and background images do not
    // count.
    return QSize(fontMetrics().horizontalAdvance(text()) + 24, 20);
}

void ZCImageButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (m_cell.supportsRollover())
        setRolloverHighlighted(true);
}

void ZCImageButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (m_cell.supportsRollover())
        setRolloverHighlighted(false);
}

void ZCImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_cell.drawBezel(p, QRectF(rect()), isEnabled(), isDown());
    if (!icon().isNull()) {
        QSize size = iconSize();
        icon().paint(&p, QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                     Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    } else if (!text().isEmpty()) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}
