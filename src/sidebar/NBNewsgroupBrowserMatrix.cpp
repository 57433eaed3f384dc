// SPDX-License-Identifier: MIT
#include "NBNewsgroupBrowserMatrix.h"

#include "NBNewsgroupBrowserCell.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

NBNewsgroupBrowserMatrix::NBNewsgroupBrowserMatrix(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setUniformItemSizes(true);
    setItemDelegate(new NBNewsgroupBrowserCell(this));
    setFrameShape(QFrame::NoFrame);
}

void NBNewsgroupBrowserMatrix::keyPressEvent(QKeyEvent* event) {
    if (m_keyHandler && m_keyHandler(*event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void NBNewsgroupBrowserMatrix::contextMenuEvent(QContextMenuEvent* event) {
    // The row under the pointer becomes the selection; there is no menu.
    QModelIndex index = indexAt(event->pos());
    if (index.isValid() && !selectionModel()->isSelected(index))
        setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}
