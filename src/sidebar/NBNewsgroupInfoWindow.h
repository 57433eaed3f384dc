// SPDX-License-Identifier: MIT
// The newsgroup info popover's window: a frameless translucent window whose
// NBBubbleView holds the editor (NBNewsgroupInfoContentView) with 18 points
// on its left for the pointer and 16 below it. runInWindow() places it so
// that the pointer's tip sits 10 points left of a point of the main window
// at the same height, kept on the screen (the arrow slides to follow); the
// window has the bubble's shape. fadeClose() (Escape, the close button, a selection
// change) applies the editor's changes, hides the window and closes it 0.1
// seconds later on the main run loop unless it is shown again before.
// attachTo() makes it the sidebar's popover presenter.
// Main thread only; the sidebar and the run loop outlive the window.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class NBApplicationServices;
class NBBubbleView;
class NBNewsgroupInfoContentView;
class NBSourceListController;
class NBSourceListNewsgroupNode;

namespace platform {
class RunLoop;
class Timer;
class UserDefaults;
} // namespace platform

class NBNewsgroupInfoWindow : public QWidget {
public:
    NBNewsgroupInfoWindow(NBSourceListController& sidebar, NBApplicationServices& application,
                          platform::UserDefaults& defaults, platform::RunLoop& loop);
    ~NBNewsgroupInfoWindow() override;

    // Installs this window as the sidebar's info popover.
    void attachTo(NBSourceListController& sidebar);
    // Makes a popover for the sidebar, owned by the sidebar's list view
    // (deleted with it), and installs it.
    static NBNewsgroupInfoWindow* install(NBSourceListController& sidebar, NBApplicationServices& application,
                                          platform::UserDefaults& defaults, platform::RunLoop& loop);
    NBBubbleView& bubbleView() const { return *m_bubbleView; }
    NBNewsgroupInfoContentView& infoView() const { return *m_infoView; }
    void setNewsgroupNode(NBSourceListNewsgroupNode* node);
    void applyChanges();
    // location in the parent window's coordinates (y down).
    void runInWindow(QWidget* parent, QPointF location, double arrowOffset);
    void updateLocation(QPointF location, QWidget* parent);
    void fadeClose();
    bool isClosePending() const;
    // The pointer's tip in this window's coordinates.
    QPointF arrowTip() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateShape();

    NBSourceListController& m_sidebar;
    platform::RunLoop& m_loop;
    NBBubbleView* m_bubbleView = nullptr;
    NBNewsgroupInfoContentView* m_infoView = nullptr;
    std::shared_ptr<platform::Timer> m_pendingClose;
};
