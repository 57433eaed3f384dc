// SPDX-License-Identifier: MIT
#include "ZCBaseTableView.h"

#include "CommonKeys.h"
#include "ContextualMenuValidation.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

ZCBaseTableView::ZCBaseTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void ZCBaseTableView::setContextualMenu(QMenu* menu, ActionItems* items) {
    m_menu = menu;
    m_items = items;
}

std::unique_ptr<QMenu> ZCBaseTableView::menuForEvent(const QPoint& pos) {
    if (!m_menu || !m_items)
        return nullptr;
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(pos.y());
    if (row < 0) {
        clearSelection();
    } else if (!selectionModel() || !selectionModel()->isRowSelected(row, QModelIndex())) {
        selectionModel()->clearSelection();
        selectRow(row);
    }
    return controls::validatedContextualMenu(*m_menu, *m_items);
}

void ZCBaseTableView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = menuForEvent(event->pos());
    if (menu)
        menu->exec(event->globalPos());
}

void ZCBaseTableView::keyPressEvent(QKeyEvent* event) {
    if (controls::isHome(*event)) {
        scrollToTop();
        return;
    }
    if (controls::isEnd(*event)) {
        scrollToBottom();
        return;
    }
    if (!event->text().isEmpty() && m_keyHandler && m_keyHandler(*event))
        return;
    QTableView::keyPressEvent(event);
}

void ZCBaseTableView::keyboardSearch(const QString& search) {
    if (!model() || model()->rowCount(rootIndex()) == 0)
        return;
    QTableView::keyboardSearch(search);
}
