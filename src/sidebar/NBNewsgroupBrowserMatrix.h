// SPDX-License-Identifier: MIT
// One column of the All Groups browser: a list of the level's entries drawn
// by NBNewsgroupBrowserCell, several selectable (drag or Shift), whose
// groups can be dragged out as plain names (the model's
// "NBNewsgroupListDragType"). Keys it does not use go to the browser's key
// handler first (type-ahead, Command-Return, "."); it shows no context menu.
// Main thread only; owned by the browser.
#pragma once

#include <QListView>

#include <functional>

class NBNewsgroupBrowserMatrix : public QListView {
public:
    // Answers true when the key was handled.
    using KeyHandler = std::function<bool(QKeyEvent&)>;

    explicit NBNewsgroupBrowserMatrix(QWidget* parent = nullptr);
    void setKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    KeyHandler m_keyHandler;
};
