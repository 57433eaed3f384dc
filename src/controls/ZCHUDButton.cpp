// SPDX-License-Identifier: MIT
#include "ZCHUDButton.h"

#include <QFontMetrics>
#include <QPainter>

// Hands its text, image and state to the cell, which does the drawing, and asks for a repaint when
// the radius or image is set.
ZCHUDButton::ZCHUDButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZCHUDButton::setCornerRadius(double radius) {
    m_cell.setCornerRadius(radius);
    update();
}

void ZCHUDButton::setImage(const QImage& image) {
    m_image = image;
    update();
}

QSize ZCHUDButton::sizeHint() const {
    QFontMetrics fm(ZCHUDButtonCell::titleFont());
    // A title 40 wide with an image 16 wide gives 40 + 34 + 16 + 6 = 96.
    return QSize(fm.horizontalAdvance(text()) + 34 + (m_image.isNull() ? 0 : m_image.width() + 6), 22);
}

void ZCHUDButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_cell.draw(p, QRectF(rect()), text(), m_image, isEnabled(), isDown(), hasFocus());
}
