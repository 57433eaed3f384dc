// SPDX-License-Identifier: MIT
#include "ZCActionPopUpButton.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

// Joins a tool button to the cell that builds its menu. The private title menu always holds one
// action, which carries the button's icon until the cell captures it as the title item. A left
// press builds a new menu through prepareMenu(), keeps it in m_shown and runs it.
ZCActionPopUpButton::ZCActionPopUpButton(ActionItems& items, QWidget* parent)
    : QToolButton(parent), m_items(items) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(false);
    m_titleMenu.addAction(QString());
}

ZCActionPopUpButton::~ZCActionPopUpButton() = default;

void ZCActionPopUpButton::setTemplateImage(const QImage& image) {
    if (!m_pullsDown || image.isNull())
        return;
    QIcon icon(QPixmap::fromImage(image));
    setIcon(icon);
    setIconSize(image.size());
    // The icon goes to both places so that call order does not matter: before the first
    // setContextSensitiveMenu() the cell captures it from this action, and afterwards the cell's
    // own copy is what counts.
    m_titleMenu.actions().front()->setIcon(icon);
    m_cell.setTemplateImage(icon);
}

void ZCActionPopUpButton::setContextSensitiveMenu(QMenu* menu) {
    m_cell.captureButtonMenuItem(&m_titleMenu);
    m_cell.setContextSensitiveMenu(menu);
}

QMenu* ZCActionPopUpButton::prepareMenu() {
    // The new menu replaces and destroys the previous one, so pointers from earlier calls become
    // invalid.
    m_shown = m_cell.menuForOpening(m_items);
    return m_shown.get();
}

void ZCActionPopUpButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QToolButton::mousePressEvent(event);
        return;
    }
    setDown(true);
    // exec() returns only when the menu closes, so the button looks pressed for as long as the
    // menu is open.
    if (QMenu* menu = prepareMenu())
        menu->exec(mapToGlobal(QPoint(0, height())));
    setDown(false);
}

void ZCActionPopUpButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The menu indicator is drawn by us as a small arrow; the style's would
    // need a menu set on the button.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    p.drawComplexControl(QStyle::CC_ToolButton, option);
    QPainter arrow(this);
    arrow.setRenderHint(QPainter::Antialiasing);
    arrow.setPen(Qt::NoPen);
    arrow.setBrush(palette().color(QPalette::ButtonText));
    // On a 32 x 24 button the centre is (24, 13): the triangle's top runs from 21 to 27 at y 11.5
    // and its tip is at (24, 15).
    const double x = width() - 8;
    const double y = height() / 2.0 + 1;
    arrow.drawPolygon(QPolygonF({QPointF(x - 3, y - 1.5), QPointF(x + 3, y - 1.5), QPointF(x, y + 2)}));
}
