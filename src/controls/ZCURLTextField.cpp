// SPDX-License-Identifier: MIT
#include "ZCURLTextField.h"

#include "CommonKeys.h"

#include <QDesktopServices>
#include <QMouseEvent>

// Adds a link's colour and click handling to the shadowed label. Entering and leaving flip the
// rollover flag and repaint; the base class then asks textColor for the colour to draw. The normal
// colour is read from the palette once, here, so later palette changes do not alter it.
ZCURLTextField::ZCURLTextField(QWidget* parent) : ZCShadowedTextField(parent) {
    m_normal = palette().color(QPalette::WindowText);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(controls::handCursor());
}

void ZCURLTextField::setURL(const QUrl& url) {
    // An empty URL leaves the earlier one in place.
    if (!url.isEmpty())
        m_url = url;
}

void ZCURLTextField::setNormalTextColor(QColor color) {
    if (!color.isValid())
        return;
    m_normal = color;
    update();
}

void ZCURLTextField::setHighlightedTextColor(QColor color) {
    if (!color.isValid())
        return;
    m_highlighted = color;
    update();
}

QColor ZCURLTextField::textColor() const {
    return m_rollover ? m_highlighted : m_normal;
}

void ZCURLTextField::enterEvent(QEnterEvent* event) {
    ZCShadowedTextField::enterEvent(event);
    m_rollover = true;
    update();
}

void ZCURLTextField::leaveEvent(QEvent* event) {
    ZCShadowedTextField::leaveEvent(event);
    m_rollover = false;
    update();
}

void ZCURLTextField::mouseReleaseEvent(QMouseEvent* event) {
    ZCShadowedTextField::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed, even outside its bounds, so dragging
    // off the label before letting go opens nothing.
    if (m_url.isEmpty() || !m_url.isValid() || !rect().contains(event->position().toPoint()))
        return;
    if (m_opener)
        m_opener(m_url);
    else
        QDesktopServices::openUrl(m_url);
}
