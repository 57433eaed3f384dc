// SPDX-License-Identifier: MIT
#include "ZCShadowedTextField.h"

#include <QPainter>

// Replaces the label's own painting with two passes of the same text, the shadow and then the text
// over it. Both setters only store a value and ask for a repaint, and the text's colour comes from
// a virtual method that subclasses can override.
ZCShadowedTextField::ZCShadowedTextField(QWidget* parent) : QLabel(parent) {
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAutoFillBackground(false);
}

void ZCShadowedTextField::setShadowColor(QColor color) {
    m_shadowColor = color;
    update();
}

void ZCShadowedTextField::setShadowOffset(QPointF offset) {
    m_shadowOffset = offset;
    update();
}

// An enabled label uses the Active colours even when its window is inactive.
QColor ZCShadowedTextField::textColor() const {
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
}

void ZCShadowedTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    // The margin comes off all four sides: 100 by 20 with margin 2 leaves 96 by 16.
    const QRectF area = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
    const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    p.setPen(m_shadowColor);
    p.drawText(area.translated(m_shadowOffset), flags, text());
    p.setPen(textColor());
    p.drawText(area, flags, text());
}
