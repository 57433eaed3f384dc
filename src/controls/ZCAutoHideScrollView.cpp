// SPDX-License-Identifier: MIT
#include "ZCAutoHideScrollView.h"

#include <QEvent>
#include <QScrollBar>

// Shows or hides a scroll bar by switching its policy between always on and always off, so the
// policy itself records what is shown. Resizes of the view arrive through resizeEvent and those of
// the document through the event filter set in setDocumentView; both lead to applyRules. That
// skips an axis the view does not follow and does nothing without a document.
ZCAutoHideScrollView::ZCAutoHideScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    // The scroll bars appear only through the rules below.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ZCAutoHideScrollView::setDocumentView(QWidget* view) {
    // QScrollArea deletes a document when another replaces it, so the old one has to be dealt with
    // before setWidget.
    if (QWidget* old = widget())
        old->removeEventFilter(this);
    setWidget(view);
    if (view)
        view->installEventFilter(this);
    applyRules();
}

void ZCAutoHideScrollView::setAutohidesScrollers(bool autohides) {
    if (autohides == m_autoHide)
        return;
    m_autoHide = autohides;
    if (autohides) {
        applyRules();
        return;
    }
    if (m_vertical)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (m_horizontal)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ZCAutoHideScrollView::showHorizontalScrollerIfNeeded() {
    if (!m_autoHide || !m_horizontal || !widget())
        return;
    const bool needed = widget()->width() > viewport()->width();
    if (needed != hasHorizontalScroller())
        setHorizontalScrollBarPolicy(needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ZCAutoHideScrollView::showVerticalScrollerIfNeeded() {
    if (!m_autoHide || !m_vertical || !widget())
        return;
    const bool needed = widget()->height() > viewport()->height();
    if (needed != hasVerticalScroller())
        setVerticalScrollBarPolicy(needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ZCAutoHideScrollView::applyRules() {
    // If the vertical bar then takes up width, the viewport's resize runs the rules again: a
    // document 200 wide fits a viewport of 200, but not the 185 left beside a bar of 15.
    showHorizontalScrollerIfNeeded();
    showVerticalScrollerIfNeeded();
}

void ZCAutoHideScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    applyRules();
}

bool ZCAutoHideScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::Resize)
        applyRules();
    // QScrollArea filters the document's events too, to keep its scroll ranges current, so the
    // event must go on to it.
    return QScrollArea::eventFilter(watched, event);
}
