// SPDX-License-Identifier: MIT
// The table every plain list of the application uses: a right click selects
// the clicked row (keeping a selection it belongs to, clearing it below the
// last row) before the validated contextual menu opens; Home and End scroll
// to the ends; a key handler may claim typed keys; typing into an empty
// table starts no search. Main thread only; the menu and the ActionItems are
// not owned.
#pragma once

#include <QTableView>

#include <functional>
#include <memory>

class ActionItems;
class QMenu;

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

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QMenu* m_menu = nullptr;
    ActionItems* m_items = nullptr;
    KeyHandler m_keyHandler;
};
