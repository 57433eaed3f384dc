// SPDX-License-Identifier: MIT
// The All Groups hierarchy browser: a column view over the lazy
// NBNewsgroupBrowserModel. Column 0 lists the first name components; each
// further column lists the level selected on its left; a selected newsgroup
// shows the preview (NBGroupListCategoryCell) in the next column. Columns
// are NBNewsgroupBrowserMatrix lists whose keys go to the browser's key
// handler first. Main thread only; owns its model and preview.
#pragma once

#include "NBNewsgroupBrowserMatrix.h"

#include <QColumnView>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class NBGroupListCategoryCell;
class NBNewsgroup;
class NBNewsgroupBrowserModel;

class NBNewsgroupBrowser : public QColumnView {
public:
    explicit NBNewsgroupBrowser(QWidget* parent = nullptr);
    ~NBNewsgroupBrowser() override;

    NBNewsgroupBrowserModel& browserModel() const { return *m_model; }
    NBGroupListCategoryCell& preview() const { return *m_preview; }
    void setKeyHandler(NBNewsgroupBrowserMatrix::KeyHandler handler);
    // The session the columns' drags run through (nullptr: real drags).
    void setDragSession(ZCDragSession* session);

    // The groups of the selected entries of the selected column, in row order.
    std::vector<std::shared_ptr<NBNewsgroup>> selectedNewsgroups() const;
    // The column of the current selection (0 for the first), -1 without one.
    int selectedColumn() const;
    // The rows of the selected column, and its selected rows.
    std::vector<QModelIndex> rowsOfSelectedColumn() const;
    // Selects the entry (opening the levels on its left) and shows the next column.
    void selectIndex(const QModelIndex& index);
    // Loads column 0 again and selects its first row.
    void loadColumnZero();
    // Reloads the model and selects the same titles again, level by level.
    void reloadKeepingSelection();
    // Opens the levels down to the named group and selects it.
    bool setPathToNewsgroup(const std::string& name);
    // The titles of the selected path, column by column.
    std::vector<QString> selectedPath() const;
    // The column list showing parent's level, if shown.
    QAbstractItemView* columnFor(const QModelIndex& parent) const;

protected:
    QAbstractItemView* createColumn(const QModelIndex& rootIndex) override;

private:
    NBNewsgroupBrowserModel* m_model;
    NBGroupListCategoryCell* m_preview;
    NBNewsgroupBrowserMatrix::KeyHandler m_keyHandler;
    ZCDragSession* m_dragSession = nullptr;
    std::vector<QPointer<NBNewsgroupBrowserMatrix>> m_columns;
};
