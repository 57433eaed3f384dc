// SPDX-License-Identifier: MIT
#include "HUDCloseButton.h"

#include "ControlImages.h"

#include <QPainter>

// Fetches both images once and switches between them as the pointer enters and leaves, each change
// asking for a repaint. A click runs closeParentWindow(), where a set handler replaces the plain
// close.
HUDCloseButton::HUDCloseButton(QWidget* parent)
    : QAbstractButton(parent), m_closeImage(ControlImages::named("hud-closebox")),
      m_rolloverImage(ControlImages::named("hud-closebox-rollover")) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    resize(m_closeImage.size());
    connect(this, &QAbstractButton::clicked, this, [this] { closeParentWindow(); });
}

void HUDCloseButton::closeParentWindow() {
    // With a handler set, close() is not called here; closing the window is then up to the
    // handler.
    if (m_close)
        m_close();
    else if (QWidget* w = window())
        w->close();
}

void HUDCloseButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_rollover = true;
    update();
}

void HUDCloseButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_rollover = false;
    update();
}

void HUDCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_rollover ? m_rolloverImage : m_closeImage);
}
