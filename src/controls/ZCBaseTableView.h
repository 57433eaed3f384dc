// SPDX-License-Identifier: MIT
// The table every plain list of the application uses: a right click selects
// the clicked row (keeping a selection it belongs to, clearing it below the
// last row) before the validated contextual menu opens; Home and End scroll
// to the ends; a key handler may claim typed keys; typing into an empty
// table starts no search. Dragged rows offer a move inside the program and
// a copy to other programs, under an image of their "Name" column. Main
// thread only; the menu and the ActionItems are not owned.
#pragma once

#include <QImage>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

class ActionItems;
class QMenu;
class QMimeData;

class ZCBaseTableView : public QTableView {
public:
    using KeyHandler = std::function<bool(QKeyEvent&)>;

    explicit ZCBaseTableView(QWidget* parent = nullptr);

    void setContextualMenu(QMenu* menu, ActionItems* items);
    // Selects as a right click at pos (viewport coordinates) does and answers
    // the menu to show, nullptr for none.
    std::unique_ptr<QMenu> menuForEvent(const QPoint& pos);
    void setKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }
    void keyboardSearch(const QString& search) override;

    // The header data under this role names a column ("Name"); the display
    // text is only its title.
    static constexpr int kColumnIdentifierRole = Qt::UserRole + 0x4e4d;
    // The column whose identifier is name, -1 when none.
    int columnWithIdentifier(const QString& name) const;
    // What a drag of rows offers: move within the program, copy elsewhere.
    static Qt::DropActions draggingSourceOperationMask(bool local);
    // The image dragged for the rows: drawn from the "Name" column alone
    // when the table has one, else from the given columns. Its top-left
    // corner lies at *origin (viewport coordinates) when asked.
    virtual QImage dragImageForRows(const std::vector<int>& rows, const std::vector<int>& columns,
                                    QPoint* origin = nullptr) const;

    // Runs a drag the table started; the real one runs QDrag. Tests hand in
    // one that records what was offered.
    struct Drag {
        QMimeData* data = nullptr; // owned by the runner
        Qt::DropActions actions;
        QImage image;
        QPoint hotSpot;
    };
    using DragRunner = std::function<Qt::DropAction(QWidget& source, const Drag& drag)>;
    void setDragRunner(DragRunner runner) { m_dragRunner = std::move(runner); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QMenu* m_menu = nullptr;
    ActionItems* m_items = nullptr;
    KeyHandler m_keyHandler;
    DragRunner m_dragRunner;
};
