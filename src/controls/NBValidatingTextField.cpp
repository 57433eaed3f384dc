// SPDX-License-Identifier: MIT
#include "NBValidatingTextField.h"

#include "RunLoop.h"

#include <QPainter>

// Shows the state of a check as an icon painted over a line edit. Each state change swaps the
// cell's icon and requests a repaint, and paintEvent() draws the icon after QLineEdit has drawn
// itself. A non-null m_timer is what marks the field as spinning.
NBValidatingTextField::NBValidatingTextField(QWidget* parent)
    : NBValidatingTextField(std::make_unique<NBValidatingTextFieldCell>(), parent) {}

NBValidatingTextField::NBValidatingTextField(std::unique_ptr<NBValidatingTextFieldCell> cell, QWidget* parent)
    : QLineEdit(parent), m_cell(std::move(cell)) {
    // The editor never covers the icon.
    setTextMargins(0, 0, 20, 0);
}

NBValidatingTextField::~NBValidatingTextField() {
    // The timer's callback holds a bare this, so it must not fire once the field is gone.
    if (m_timer)
        m_timer->invalidate();
}

// Call this after stopProgressIndicator(): a running spinner replaces the icon at its next tick,
// and stopping clears it.
void NBValidatingTextField::setIsValid(bool valid) {
    m_cell->setIcon(valid ? NBValidatingTextFieldCell::yesImage() : NBValidatingTextFieldCell::noImage());
    update();
}

void NBValidatingTextField::clearStatusIcon() {
    m_cell->setIcon(QImage());
    update();
}

void NBValidatingTextField::startProgressIndicator() {
    // A second start keeps the running timer, so the animation neither restarts nor speeds up.
    if (m_timer)
        return;
    m_animationIndex = 0;
    m_timer = platform::RunLoop::main().scheduledTimer(1.0 / 12.0, true,
                                                       [this](platform::Timer&) { stepAnimation(); });
}

void NBValidatingTextField::stepAnimation() {
    m_animationIndex = (m_animationIndex + 1) % 12;
    m_cell->setIcon(NBValidatingTextFieldCell::spinnerImage(m_animationIndex));
    update();
}

void NBValidatingTextField::stopProgressIndicator() {
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    clearStatusIcon();
}

void NBValidatingTextField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    m_cell->drawIcon(p, QRectF(rect()));
}
