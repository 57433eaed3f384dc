// SPDX-License-Identifier: MIT
// The sidebar's view: its list above a bar holding the two-segment add/remove
// control (segment 0 adds a folder, segment 1 removes the selection) and the
// gear button that opens the action menu. Keys the list does not handle
// reach the key handler here as characters (Delete and Backspace as 127);
// unhandled ones go on to the parent widget.
//
// Main thread only. Takes the list view as a child (owned from then on);
// the action menu and the ActionItems must outlive the pane.
#pragma once

#include <QWidget>

#include <functional>

class ActionItems;
class QMenu;
class QToolButton;
class ZCActionPopUpButton;
class ZCLayerListView;

class NBSourceListPane : public QWidget {
public:
    static constexpr int kBarHeight = 24;

    NBSourceListPane(ZCLayerListView* list, ActionItems& items, QWidget* parent = nullptr);

    ZCLayerListView* listView() const { return m_list; }
    // Segment 0 (add) or 1 (remove) of the add/remove control.
    QToolButton* segment(int index) const { return index == 0 ? m_add : m_remove; }
    ZCActionPopUpButton* actionButton() const { return m_action; }
    void setActionMenu(QMenu* menu);
    void setSegmentEnabled(int index, bool enabled);

    // The clicked segment's index.
    void setSegmentHandler(std::function<void(int segment)> handler) {
        m_segmentHandler = std::move(handler);
    }
    // A key's character; true when it was handled.
    void setKeyHandler(std::function<bool(char32_t character)> handler) { m_keyHandler = std::move(handler); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* makeSegment(const char* image, const QString& tip, int index);

    ZCLayerListView* m_list;
    QWidget* m_bar;
    QToolButton* m_add;
    QToolButton* m_remove;
    ZCActionPopUpButton* m_action;
    std::function<void(int)> m_segmentHandler;
    std::function<bool(char32_t)> m_keyHandler;
};
