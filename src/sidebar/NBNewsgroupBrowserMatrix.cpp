// SPDX-License-Identifier: MIT
#include "NBNewsgroupBrowserMatrix.h"

#include "NBGroupListImages.h"
#include "NBNewsgroupBrowserCell.h"
#include "NBNewsgroupBrowserModel.h"
#include "ZCDragPasteboard.h"
#include "ZCDragSession.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>
#include <memory>

// Adds key interception, right-click selection and group dragging to a plain list. A mouse drag
// and a direct call both go through startDragOfSelection(): it picks the draggable rows, has the
// model encode them, reads the names back to choose the image, and hands the data to a drag
// session.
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
    // The handler is tested first because calling an empty std::function throws. A handled key
    // never reaches the list, so the list's own search or movement does not run as well.
    if (m_keyHandler && m_keyHandler(*event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void NBNewsgroupBrowserMatrix::contextMenuEvent(QContextMenuEvent* event) {
    // The row under the pointer becomes the selection; there is no menu.
    QModelIndex index = indexAt(event->pos());
    // A click inside a multiple selection keeps it; a click on an unselected row replaces it.
    if (index.isValid() && !selectionModel()->isSelected(index))
        setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void NBNewsgroupBrowserMatrix::startDrag(Qt::DropActions supportedActions) {
    (void)supportedActions; // always a copy
    startDragOfSelection();
}

void NBNewsgroupBrowserMatrix::startDragOfSelection() {
    // A press on an unselected entry has made it the selection, so this is
    // the pressed entry alone or all the selected ones.
    QModelIndexList dragged;
    // A selection can mix levels and groups; the model sets the drag flag on groups alone, so
    // levels drop out here.
    for (const QModelIndex& index : selectedIndexes())
        if (model()->flags(index) & Qt::ItemIsDragEnabled)
            dragged.push_back(index);
    if (dragged.isEmpty())
        return;
    // The model writes names in the order it is given, so sorting makes the dragged names follow
    // the rows on screen.
    std::sort(dragged.begin(), dragged.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::unique_ptr<QMimeData> data(model()->mimeData(dragged));
    if (!data)
        return;
    // Taking the names from the encoded data keeps the image's count equal to what is actually
    // carried.
    const auto value = ZCDragPasteboard::read(*data, QString::fromLatin1(NBNewsgroupBrowserModel::kDragType));
    const QStringList names = value ? value->toStringList() : QStringList();
    if (names.isEmpty())
        return;
    auto [image, offset] = NBGroupListImages::dragImage(static_cast<size_t>(names.size()),
                                                        names.size() == 1 ? names.front() : QString());
    // The offset places the image relative to the pointer, while the hot spot is the pointer's
    // place inside the image, hence the sign change: (-8, -4) becomes (8, 4).
    const QPoint hotSpot(static_cast<int>(-offset.width()), static_cast<int>(-offset.height()));
    // Declared outside the choice below so that the reference to it stays valid through run().
    ZCQtDragSession real;
    ZCDragSession& session = m_dragSession ? *m_dragSession : static_cast<ZCDragSession&>(real);
    session.run(*this, std::move(data), ZCDragSession::Copy, image, hotSpot);
}
