// SPDX-License-Identifier: MIT
#include "ZCBaseTableView.h"

#include "CommonKeys.h"
#include "ContextualMenuValidation.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

// Adds contextual menus, key handling and row dragging to QTableView. A right click runs through
// menuForEvent, which settles the selection before the menu is validated and shown. A drag starts
// in startDrag, which gathers the draggable selected cells, takes their data from the model, has
// dragImageForRows paint them and passes the result to the drag runner, or to QDrag when no runner
// is set. Positions along the way are in viewport coordinates.
ZCBaseTableView::ZCBaseTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void ZCBaseTableView::setContextualMenu(QMenu* menu, ActionItems* items) {
    m_menu = menu;
    m_items = items;
}

// Without a menu or its items, focus and selection stay untouched. With rows 2 to 4 selected, a
// click on row 3 keeps all three, while a click on row 7 leaves 7 alone selected. The caller owns
// the returned menu.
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
    // Comes after the selection has changed, so that validation which looks at the selection sees
    // the clicked row.
    return controls::validatedContextualMenu(*m_menu, *m_items);
}

void ZCBaseTableView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = menuForEvent(event->pos());
    // exec blocks until the menu closes; the local pointer keeps the menu alive that long.
    if (menu)
        menu->exec(event->globalPos());
}

void ZCBaseTableView::keyPressEvent(QKeyEvent* event) {
    // Home and End are taken before the key handler, which therefore does not see them. They
    // scroll without changing the selection.
    if (controls::isHome(*event)) {
        scrollToTop();
        return;
    }
    if (controls::isEnd(*event)) {
        scrollToBottom();
        return;
    }
    // Keys that produce no text, such as the arrows, bypass the handler and go straight to
    // QTableView, as do keys it answers false for.
    if (!event->text().isEmpty() && m_keyHandler && m_keyHandler(*event))
        return;
    QTableView::keyPressEvent(event);
}

void ZCBaseTableView::keyboardSearch(const QString& search) {
    if (!model() || model()->rowCount(rootIndex()) == 0)
        return;
    QTableView::keyboardSearch(search);
}

int ZCBaseTableView::columnWithIdentifier(const QString& name) const {
    if (!model())
        return -1;
    // Gives the model's column number, which stays the same when the user reorders the header. Of
    // several columns with the same identifier the first wins.
    for (int column = 0; column < model()->columnCount(rootIndex()); ++column)
        if (model()->headerData(column, Qt::Horizontal, kColumnIdentifierRole).toString() == name)
            return column;
    return -1;
}

Qt::DropActions ZCBaseTableView::draggingSourceOperationMask(bool local) {
    return local ? Qt::MoveAction : Qt::CopyAction;
}

QImage ZCBaseTableView::dragImageForRows(const std::vector<int>& rows, const std::vector<int>& columns,
                                         QPoint* origin) const {
    if (!model() || rows.empty())
        return QImage();
    std::vector<int> drawn = columns;
    if (const int name = columnWithIdentifier(QStringLiteral("Name")); name >= 0)
        drawn = {name};
    std::vector<QModelIndex> cells;
    QRect bounds;
    for (int row : rows)
        for (int column : drawn) {
            const QModelIndex index = model()->index(row, column, rootIndex());
            // Hidden cells add neither paint nor size. If the "Name" column is itself hidden,
            // nothing is left to draw and the result is a null image.
            if (!index.isValid() || isColumnHidden(column) || isRowHidden(row))
                continue;
            // The whole cell, grid line included (visualRect leaves it out).
            cells.push_back(index);
            bounds = bounds.united(QRect(columnViewportPosition(column), rowViewportPosition(row),
                                         columnWidth(column), rowHeight(row)));
        }
    // The bounds span everything from the first row to the last. Rows 1 and 3, each 20 high in a
    // column 100 wide, give (0, 20, 100, 60) when unscrolled, and the band of row 2 stays
    // transparent.
    if (bounds.isEmpty())
        return QImage();
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: at a ratio of 2, bounds of 100 by 60 need 200 by 120. Setting the
    // ratio on the image lets the painter keep using the table's units.
    QImage image(bounds.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Moves the top-left corner of the bounds to the image's origin, so cells can be painted at
    // their viewport positions.
    painter.translate(-bounds.topLeft());
    for (const QModelIndex& index : cells) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        option.state |= QStyle::State_Selected;
        // The option starts from the table's own state, so a focused table would otherwise put a
        // focus frame on the dragged cells.
        option.state &= ~QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    painter.end();
    // Written only on success; the early returns leave the caller's point as it was.
    if (origin)
        *origin = bounds.topLeft();
    return image;
}

void ZCBaseTableView::startDrag(Qt::DropActions) {
    if (!model() || !selectionModel())
        return;
    QModelIndexList indexes;
    // A selected row may mix draggable and fixed cells; only the draggable ones reach the data and
    // the image.
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        if (model()->flags(index) & Qt::ItemIsDragEnabled)
            indexes.push_back(index);
    if (indexes.isEmpty())
        return;
    std::vector<int> rows, columns;
    for (const QModelIndex& index : indexes) {
        rows.push_back(index.row());
        columns.push_back(index.column());
    }
    for (auto* list : {&rows, &columns}) {
        // std::unique drops only neighbouring duplicates, hence the sort. Cells (5,0), (2,0),
        // (5,1), (2,1) become rows 2, 5 and columns 0, 1.
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    Drag drag;
    drag.data = model()->mimeData(indexes);
    if (!drag.data)
        return;
    // Qt offers one set of actions wherever the drop lands: both, with the
    // move honoured only by drop targets of this program.
    drag.actions = draggingSourceOperationMask(true) | draggingSourceOperationMask(false);
    QPoint origin;
    drag.image = dragImageForRows(rows, columns, &origin);
    // Keeps the image lying over the rows it was drawn from: with the cursor at (30, 50) and the
    // origin at (0, 20) the hot spot is (30, 30).
    drag.hotSpot = viewport()->mapFromGlobal(QCursor::pos()) - origin;
    if (m_dragRunner) {
        m_dragRunner(*this, drag);
        return;
    }
    // Qt deletes the QDrag after the drag, and the QDrag owns the data handed to it, so neither is
    // deleted here.
    auto* qdrag = new QDrag(this);
    qdrag->setMimeData(drag.data);
    if (!drag.image.isNull()) {
        qdrag->setPixmap(QPixmap::fromImage(drag.image));
        qdrag->setHotSpot(drag.hotSpot);
    }
    // The rows stay where they are whatever the drop took: a table of this
    // program that takes a move rearranges its own model.
    qdrag->exec(drag.actions, Qt::MoveAction);
}
