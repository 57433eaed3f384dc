// SPDX-License-Identifier: MIT
#include "ZCLayerListContentView.h"

#include "ZCLayerListView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

// Turns Qt mouse, wheel and context-menu events into calls on the list, flipping each position to
// y up on the way. The left button drives mouseDown, mouseDragged and mouseUp, while moves without
// it arrive as mouseMoved. Those need mouse tracking, since Qt otherwise reports moves only while
// a button is held. Keyboard focus goes to the list by the focus proxy.
ZCLayerListContentView::ZCLayerListContentView(ZCLayerListView& list) : LayerHostWidget(&list), m_list(list) {
    setMouseTracking(true);
    setFocusProxy(&list);
}

QPointF ZCLayerListContentView::contentPoint(QPointF p) const {
    return QPointF(p.x(), height() - p.y());
}

// The flip is its own inverse, so both directions share one formula: at height 200, y 30 becomes
// 170 and 170 becomes 30.
QPointF ZCLayerListContentView::widgetPoint(QPointF p) const {
    return QPointF(p.x(), height() - p.y());
}

void ZCLayerListContentView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // An ignored event goes on to the parent widget.
        event->ignore();
        return;
    }
    m_list.mouseDown(contentPoint(event->position()), event->modifiers(), 1);
    event->accept();
}

// Qt sends the second press of a double click here and not to mousePressEvent, hence the click
// count of 2.
void ZCLayerListContentView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_list.mouseDown(contentPoint(event->position()), event->modifiers(), 2);
    event->accept();
}

void ZCLayerListContentView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        m_list.mouseDragged(contentPoint(event->position()));
    else
        m_list.mouseMoved(contentPoint(event->position()));
    event->accept();
}

void ZCLayerListContentView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_list.mouseUp(contentPoint(event->position()));
    event->accept();
}

void ZCLayerListContentView::wheelEvent(QWheelEvent* event) {
    // One notch (120 eighths of a degree) is one line of the original's wheel.
    m_list.scrollWheel(event->angleDelta().y() / 120.0);
    event->accept();
}

void ZCLayerListContentView::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns at once, so the menu has to outlive this handler.
    if (QMenu* menu = m_list.menuForEvent(contentPoint(event->pos())))
        menu->popup(event->globalPos());
    event->accept();
}

void ZCLayerListContentView::leaveEvent(QEvent* event) {
    // A point outside the content, so that no row lies under the pointer any more.
    m_list.mouseMoved(QPointF(-1, -1));
    LayerHostWidget::leaveEvent(event);
}
