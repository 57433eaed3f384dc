// SPDX-License-Identifier: MIT
// The activity window: one tab lists the operations of the active server's
// queue (running first, then waiting), each an NBActivityViewRow refreshed
// when the engine's door reports it changed; the other tab is the
// transcript of every line sent to and read from the news servers, as the
// connections format them (incoming lines fixed-pitch, outgoing bold). A
// password line always reads "AUTHINFO PASS xxx", whatever reaches it. The
// list is refreshed by a 1-second timer that runs only while the queue holds
// operations; the transcript keeps at most 10,000,000 characters (the first
// half is dropped when it grows past that). Lines that arrive in one turn of
// the main loop reach the text view together at the start of the next turn,
// in one edit. Whether the window was open is
// kept in "NBActivityViewVisible". The find commands of the transcript go
// to the application's shared find panel, handed in by the shell; on the
// operations tab they are all disabled. Main thread only; owns its window;
// the transcript listener may outlive it (lines then go nowhere).
#pragma once

#include "NBEngineEvent.h"
#include "NBNetworkOperationQueue.h"
#include "NBTranscript.h"
#include "ObserverToken.h"
#include "Responder.h"
#include "ResponderChain.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class NBEngine;
class NBServer;
class QButtonGroup;
class QPlainTextEdit;
class QStackedWidget;
class QWidget;
class ZCLayerListView;

namespace platform {
class RunLoop;
class Timer;
class UserDefaults;
} // namespace platform

class ActionItems;
class QAction;

class NBActivityController : public Responder {
public:
    // The shared find panel (it lives with the message views): the four
    // commands performed on a text view, and whether Find Next may run.
    struct FindPanel {
        std::function<void(Action action, QWidget* target)> perform;
        std::function<bool()> validateFindPreviousNext;
    };

    static constexpr size_t kTranscriptLimit = 10000000;
    static constexpr size_t kTranscriptCut = 5000000;
    static constexpr double kRefreshInterval = 1.0;

    // activeServer answers the server whose queue is shown (may answer null).
    NBActivityController(NBEngine& engine, std::function<NBServer*()> activeServer);
    ~NBActivityController() override;
    NBActivityController(const NBActivityController&) = delete;
    NBActivityController& operator=(const NBActivityController&) = delete;

    QWidget* window() const { return m_window; }
    void showWindow();
    // The transcript's listener, for the queues' NBTranscript (kept alive by them).
    std::shared_ptr<NBTranscriptListener> transcriptListener() const;
    // Gives every server's queue a transcript that reaches this window.
    void attachTranscripts();

    void appendOutgoingTranscript(const std::string& line);
    void appendIncomingTranscript(const std::string& line);
    // Puts the lines waiting for this turn's end into the text view now.
    void flushTranscript();
    void truncateIfNeeded();
    // The transcript's text, waiting lines included.
    QString transcriptText();
    size_t transcriptLength() const { return m_transcriptLength; }
    size_t pendingLineCount() const { return m_pending.size(); }

    void updateQueue();
    void doUpdate();
    bool isUpdating() const { return m_updateTimer != nullptr; }
    ZCLayerListView& operationListView() const { return *m_list; }
    QPlainTextEdit& transcriptTextView() const { return *m_transcript; }
    // 0 the operations, 1 the transcript.
    void switcherClicked(int column);
    int selectedTab() const;
    void windowDidBecomeKey();
    void windowWillClose();

    void setFindPanel(FindPanel panel) { m_findPanel = std::move(panel); }
    // The window's find items (Find Next, Find Previous, Use Selection for
    // Find, Jump to Selection), with their shortcuts.
    const std::vector<QAction*>& findItems() const { return m_findItems; }
    void validateFindItems();
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;

    // The line as shown: a password line masked.
    static std::string maskedLine(const std::string& line);

private:
    class Listener;
    class Delegate;
    struct PendingLine {
        bool outgoing;
        std::string text;
    };
    void append(std::string line, bool outgoing);
    void doorEvents(const NBEngineEventBatch& batch);
    void placeIfNeverFramed();
    std::shared_ptr<NBNetworkOperationQueue> queue() const;

    NBEngine& m_engine;
    platform::RunLoop& m_loop;
    platform::UserDefaults& m_defaults;
    std::function<NBServer*()> m_activeServer;
    std::shared_ptr<Listener> m_listener;
    std::unique_ptr<Delegate> m_delegate;
    std::set<const NBNetworkOperationQueue*> m_attached;
    QWidget* m_window = nullptr;
    bool m_framed = false;
    QButtonGroup* m_switcher = nullptr;
    QStackedWidget* m_tabView = nullptr;
    ZCLayerListView* m_list = nullptr;
    QPlainTextEdit* m_transcript = nullptr;
    size_t m_transcriptLength = 0;
    std::vector<PendingLine> m_pending;
    bool m_flushPosted = false;
    std::shared_ptr<platform::Timer> m_updateTimer;
    FindPanel m_findPanel;
    ResponderChain m_chain;
    ActionItems* m_actionItems = nullptr;
    std::vector<QAction*> m_findItems;
    platform::ObserverToken m_doorToken;
    platform::ObserverToken m_visibleToken;
};
