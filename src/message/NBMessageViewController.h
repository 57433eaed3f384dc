// SPDX-License-Identifier: MIT
// The message pane under the item list: it shows the article, text file or
// thread the item list has selected, in its message view. Showing an
// article makes a decoder with the view as its client and a load operation
// for it: the load runs at once on the main thread when the article is in
// the article cache, else it is queued on the article's server (message
// loads go ahead of waiting downloads), cancelling the pane's previous load.
// The running load's status text follows the engine's door. Above the view
// sits the thread header (subject, thread facts, previous/next/parent, and
// the overview/messages switch). A thread is shown in the thread overview
// or the flat thread view, as "NBFlatThreadViewSelected" says.
//
// Construction: NBMessageViewController(engine, itemList): the engine gives
// the door, the server networks and the application folders; itemList (may
// be null) gives the item list's selection (showSelection()). Main thread;
// the caller owns the controller, the controller owns its widgets.
// Message windows and compose windows open from here; they own themselves.
#pragma once

#include "NBMessageComposerController.h"
#include "NBMessageServices.h"
#include "ObserverToken.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NBEngine;
class NBFlatThreadView;
class NBMessageLoadOperation;
class NBMessageView;
class NBMessageWindowController;
class NBThreadOverviewView;
class QPrinter;
class QScrollArea;
class QStackedWidget;
class NBNetworkOperation;
class NBServer;
class QLabel;
class QToolButton;
class QWidget;
class ZCGradientView;

class NBMessageViewController : public NBMessageServices {
public:
    // Queues an operation on a server (tests replace the engine's queues).
    using OperationQueuer =
        std::function<void(NBServer* server, const std::shared_ptr<NBNetworkOperation>& op)>;

    NBMessageViewController(NBEngine& engine, NBItemListServices* itemList);
    ~NBMessageViewController() override;
    NBMessageViewController(const NBMessageViewController&) = delete;
    NBMessageViewController& operator=(const NBMessageViewController&) = delete;

    void setOperationQueuer(OperationQueuer queuer);
    NBMessageView& messageView() { return *m_messageView; }
    NBThreadOverviewView& threadOverviewView() { return *m_threadOverviewView; }
    NBFlatThreadView& flatThreadView() { return *m_flatThreadView; }
    // The content view shown: the message view, the overview or the flat thread view.
    enum class Content { Message, Overview, FlatThread };
    Content shownContent() const;
    // The overview/messages switch: which segment is selected (-1 none).
    int selectedSwitcherSegment() const;
    void overviewMessagesSwitcherClicked(int segment);
    void showFlatThreadView();
    void showThreadOverview();
    void overviewViewClicked();
    // Prints what is shown (the article, or the whole flat thread) without a panel.
    void print(QPrinter& printer);
    // Sets up the printer as the user chooses; false when cancelled. The
    // print dialog unless the tests answer in its place.
    using PrintDialogRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;
    void setPrintDialogRunner(PrintDialogRunner run) { m_runPrintDialog = std::move(run); }

    // What the item list has selected: exactly one article, thread or text
    // file is shown; anything else shows nothing.
    void showSelection();
    void showMessage(const NBRef<NBMessage>& message, bool withThreadHeader);
    void showMessage(const NBRef<NBMessage>& message, const NBRef<NBMessageThread>& thread);

    const std::shared_ptr<NBMessageLoadOperation>& loadOperation() const { return m_loadOperation; }
    const std::optional<std::string>& loadStatus() const { return m_loadStatus; }
    // Told of every change of loadStatus().
    void setLoadStatusHandler(std::function<void(const std::optional<std::string>&)> handler) {
        m_loadStatusHandler = std::move(handler);
    }
    uint64_t encoding() const { return m_encoding; }
    bool isThreadHeaderVisible() const { return m_threadHeaderVisible; }
    QString threadSubjectText() const;
    QString threadInfoText() const;
    // Segment enabled states of the navigation control: previous, next, parent.
    bool isNavigationEnabled(int segment) const;
    void threadNavigationButtonClicked(int segment);

    // NBMessageServices
    QWidget* messagePaneView() override;
    void setEncoding(uint64_t stringEncoding) override;
    void forceEncoding(uint64_t stringEncoding) override;
    void cancelLoading() override;
    NBRef<NBMessage> currentMessage() const override;
    void setCurrentMessage(const NBRef<NBMessage>& message) override;
    NBRef<NBMessageThread> thread() const override { return m_thread; }
    void setThread(const NBRef<NBMessageThread>& thread) override;
    NBRef<NBMessage> selectedMessage() const override;
    void showMessage(const NBRef<NBMessage>& message) override { showMessage(message, false); }
    void showThread(const NBRef<NBMessageThread>& thread) override;
    void showFile(const NBRef<NBFile>& file) override;
    void readStatusUpdated() override;
    bool canPrint() const override;
    void print() override;
    void unscrambleText() override;
    void setCommands(ResponderChain* chain, QMenu* contextualMenu, ActionItems* items) override;
    bool showRawText() const override;
    void setShowRawText(bool raw) override;
    bool showFullHeaders() const override;
    void setShowFullHeaders(bool full) override;
    std::optional<std::string> replyEmailMessage() const override;
    std::optional<std::string> forwardEmailMessage() const override;
    std::optional<util::NBStyledText> replyText() const override;
    bool spaceKeyPressed(bool shift) override;
    void openMessageWindow(const std::vector<NBRef<NBDatabaseObjectID>>& items, NBItemListServices* itemList,
                           const NBRef<NBDatabaseObjectID>& shown) override;
    void openMessageWindowForMessageID(const std::string& messageID, NBServer* server) override;
    void openMessageWindowForArticleNumber(int64_t number,
                                           const std::shared_ptr<NBNewsgroup>& group) override;
    void openComposer(const NBRef<NBDatabaseObject>& item,
                      const std::vector<std::shared_ptr<NBNewsgroup>>& groups, NBSourceListNodeServices* node,
                      const std::optional<util::NBStyledText>& quotation) override;
    bool confirmQuit() override;

    // What compose windows opened from this pane, its flat thread view and
    // its message windows work with; without it no composer opens.
    void setComposerContext(const NBMessageComposerController::Context& context);
    const std::optional<NBMessageComposerController::Context>& composerContext() const {
        return m_composerContext;
    }

private:
    void wireWindow(NBMessageWindowController& window);
    NBSourceListNodeServices* nodeForGroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups) const;
    void startLoad(const std::shared_ptr<NBMessageLoadOperation>& op, NBServer* server);
    void swapView(QWidget* view);
    void selectSwitcherSegment(int segment);
    void replaceLoadOperation(std::shared_ptr<NBMessageLoadOperation> op);
    void setLoadStatus(std::optional<std::string> status);
    void setThreadHeaderVisible(bool visible);
    void validateThreadNavigationButton();
    int currentIndexInThread() const;

    NBEngine& m_engine;
    NBItemListServices* m_itemList;
    OperationQueuer m_queuer;
    QWidget* m_pane = nullptr;
    ZCGradientView* m_threadHeaderView = nullptr;
    QLabel* m_threadSubjectText = nullptr;
    QLabel* m_threadInfoText = nullptr;
    QToolButton* m_navigation[3] = {nullptr, nullptr, nullptr};
    QToolButton* m_switcher[2] = {nullptr, nullptr};
    QStackedWidget* m_contentPane = nullptr;
    NBMessageView* m_messageView = nullptr;
    QScrollArea* m_overviewScroll = nullptr;
    NBThreadOverviewView* m_threadOverviewView = nullptr;
    QScrollArea* m_flatScroll = nullptr;
    NBFlatThreadView* m_flatThreadView = nullptr;
    NBRef<NBMessageThread> m_thread;
    std::shared_ptr<NBMessageLoadOperation> m_loadOperation;
    std::optional<std::string> m_loadStatus;
    std::function<void(const std::optional<std::string>&)> m_loadStatusHandler;
    uint64_t m_encoding = 0;
    bool m_threadHeaderVisible = false;
    platform::ObserverToken m_doorToken;
    std::optional<NBMessageComposerController::Context> m_composerContext;
    PrintDialogRunner m_runPrintDialog;
};
