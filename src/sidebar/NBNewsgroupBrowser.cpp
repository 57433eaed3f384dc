// SPDX-License-Identifier: MIT
#include "NBNewsgroupBrowser.h"

#include "NBGroupListCategoryCell.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupBrowserModel.h"

#include <algorithm>

// Presents dotted group names as a chain of columns and turns what is selected there into groups,
// titles and a preview. The model supplies the indexes and reads a level when its rows are asked
// for. createColumn() builds the list for one level and keeps a guarded pointer to it, so that a
// key handler or drag session set later still reaches the open columns. Programmatic moves end in
// selectIndex(). A reload invalidates earlier indexes, which is why a selection is carried across
// it as titles.
NBNewsgroupBrowser::NBNewsgroupBrowser(QWidget* parent)
    : QColumnView(parent), m_model(new NBNewsgroupBrowserModel(this)),
      m_preview(new NBGroupListCategoryCell) {
    setModel(m_model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setResizeGripsVisible(true);
    setColumnWidths({200, 200, 200, 200, 200, 200});
    // The column view owns the preview widget once it is set.
    setPreviewWidget(m_preview);
    connect(this, &QColumnView::updatePreviewWidget, this, [this](const QModelIndex& index) {
        std::shared_ptr<NBNewsgroup> group = m_model->newsgroupAt(index);
        // "unloaded" counts against what was loaded: read it when the group never was.
        if (group && !group->loadedRanges())
            if (NBNewsgroupDatabase* db = m_model->database())
                db->fetchLoadedRangesForNewsgroup(*group);
        m_preview->setNewsgroup(group);
    });
}

NBNewsgroupBrowser::~NBNewsgroupBrowser() = default;

// Works before or after columns exist: open columns get a copy now, later ones take theirs from
// m_keyHandler in createColumn().
void NBNewsgroupBrowser::setKeyHandler(NBNewsgroupBrowserMatrix::KeyHandler handler) {
    m_keyHandler = std::move(handler);
    for (const auto& matrix : m_columns)
        if (matrix)
            matrix->setKeyHandler(m_keyHandler);
}

void NBNewsgroupBrowser::setDragSession(ZCDragSession* session) {
    m_dragSession = session;
    m_preview->setDragSession(session);
    for (const auto& matrix : m_columns)
        if (matrix)
            matrix->setDragSession(session);
}

QAbstractItemView* NBNewsgroupBrowser::createColumn(const QModelIndex& rootIndex) {
    auto* column = new NBNewsgroupBrowserMatrix(viewport());
    // Must come before setRootIndex(): this gives the column its model, and a view refuses a valid
    // root index from a model it does not have.
    initializeColumn(column);
    column->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->setRootIndex(rootIndex);
    column->setKeyHandler(m_keyHandler);
    column->setDragSession(m_dragSession);
    // The column view deletes columns as the path changes, which turns their guarded pointers
    // null. Sweeping them here keeps the list from growing with each step.
    std::erase_if(m_columns, [](const QPointer<NBNewsgroupBrowserMatrix>& c) { return c.isNull(); });
    m_columns.emplace_back(column);
    // The model does not override canFetchMore(), so the base class answers false here; the rows
    // are read through rowCount() instead.
    if (model()->canFetchMore(rootIndex))
        model()->fetchMore(rootIndex);
    return column;
}

std::vector<std::shared_ptr<NBNewsgroup>> NBNewsgroupBrowser::selectedNewsgroups() const {
    QModelIndexList indexes = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    // The selection model promises no order. With rows 5, 2 and 3 selected and row 3 a level, the
    // result is the groups of rows 2 and 5.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    for (const QModelIndex& index : indexes)
        if (auto group = m_model->newsgroupAt(index))
            groups.push_back(std::move(group));
    return groups;
}

int NBNewsgroupBrowser::selectedColumn() const {
    QModelIndex current = currentIndex();
    if (!current.isValid())
        return -1;
    int depth = 0;
    // The number of ancestors is the column: "alt" has none and gives 0, "foo.bar" below it has
    // one and gives 1.
    for (QModelIndex p = current.parent(); p.isValid(); p = p.parent())
        ++depth;
    return depth;
}

std::vector<QModelIndex> NBNewsgroupBrowser::rowsOfSelectedColumn() const {
    std::vector<QModelIndex> rows;
    QModelIndex current = currentIndex();
    if (!current.isValid())
        return rows;
    QModelIndex parent = current.parent();
    const int count = m_model->rowCount(parent);
    for (int row = 0; row < count; ++row)
        rows.push_back(m_model->index(row, 0, parent));
    return rows;
}

void NBNewsgroupBrowser::selectIndex(const QModelIndex& index) {
    if (!index.isValid())
        return;
    // Making the index current opens its columns, so the lookup of the column to scroll has to
    // follow it. The select() call then reduces the selection to this one entry.
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    if (auto* column = columnFor(index.parent()))
        column->scrollTo(index);
}

QAbstractItemView* NBNewsgroupBrowser::columnFor(const QModelIndex& parent) const {
    // Also requires visibility, as a hidden column can still have the same root. While the browser
    // itself is not shown nothing matches, and selectIndex() then skips the scrolling.
    for (const auto& matrix : m_columns)
        if (matrix && matrix->rootIndex() == parent && matrix->isVisible())
            return matrix;
    return nullptr;
}

void NBNewsgroupBrowser::loadColumnZero() {
    m_model->reload();
    setRootIndex(QModelIndex());
    QModelIndex first = m_model->index(0, 0);
    if (first.isValid())
        selectIndex(first);
}

std::vector<QString> NBNewsgroupBrowser::selectedPath() const {
    std::vector<QString> path;
    // Walks from the entry up to column 0 and inserts at the front, so "foo.bar" below "alt" gives
    // {"alt", "foo.bar"}.
    for (QModelIndex i = currentIndex(); i.isValid(); i = i.parent())
        path.insert(path.begin(), i.data(Qt::DisplayRole).toString());
    return path;
}

void NBNewsgroupBrowser::reloadKeepingSelection() {
    // Has to be read before the reload, which destroys the nodes that the current index points to.
    const std::vector<QString> path = selectedPath();
    m_model->reload();
    setRootIndex(QModelIndex());
    QModelIndex parent, last;
    for (const QString& title : path) {
        QModelIndex next = m_model->childTitled(parent, title);
        // Stops at the first title that is gone and keeps the level above it: for {"comp", "lang",
        // "c"} without "c", "lang" is selected.
        if (!next.isValid())
            break;
        last = next;
        parent = next;
    }
    if (last.isValid())
        selectIndex(last);
    else if (QModelIndex first = m_model->index(0, 0); first.isValid())
        selectIndex(first);
}

bool NBNewsgroupBrowser::setPathToNewsgroup(const std::string& name) {
    QModelIndex index = m_model->indexForNewsgroupName(name);
    // An unknown name leaves the selection as it was, though levels may have been loaded during
    // the search.
    if (!index.isValid())
        return false;
    selectIndex(index);
    return true;
}
