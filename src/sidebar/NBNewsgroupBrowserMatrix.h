// SPDX-License-Identifier: MIT
// One column of the All Groups browser: a list of the level's entries drawn
// by NBNewsgroupBrowserCell, several selectable (drag or Shift), whose
// groups can be dragged out as plain names (the model's
// "NBNewsgroupListDragType") under the same image as the pane's flat lists.
// Keys it does not use go to the browser's key handler first (type-ahead,
// Command-Return, "."); it shows no context menu. Main thread only; owned
// by the browser.
#pragma once

#include <QListView>

#include <functional>

class ZCDragSession;

class NBNewsgroupBrowserMatrix : public QListView {
public:
    // Answers true when the key was handled.
    using KeyHandler = std::function<bool(QKeyEvent&)>;

    explicit NBNewsgroupBrowserMatrix(QWidget* parent = nullptr);
    void setKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }
    // The session drags run through (nullptr: a real drag; tests hand in theirs).
    void setDragSession(ZCDragSession* session) { m_dragSession = session; }
    // Drags the groups among the selected entries; nothing without one.
    void startDragOfSelection();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    KeyHandler m_keyHandler;
    ZCDragSession* m_dragSession = nullptr;
};
