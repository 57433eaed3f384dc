// SPDX-License-Identifier: MIT
// One item (article, thread, text file or file group) in a window of its
// own: the message pane as its content and a status line with a spinner.
// Opened from the item list, the window keeps a snapshot of the list's rows
// and steps through them (previous, next, next unread, parent); opened for a
// news URL it has no list and its navigation does nothing. It also carries
// the article commands (replies, forward, raw text, full headers, encoding,
// saving the raw article). Its toolbar, menu bar and keys send their
// actions to the window through its own responder chain (Escape and Ctrl+W
// close it; Space in the article pages and then moves on).
//
// Main thread. The window owns itself: the opener shows it and closing it
// cancels the pane's load and deletes it. The pane's late loads never fill
// it after it moved on (the pane matches each load to its article).
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBMessage.h"
#include "NBPoster.h"
#include "NBRef.h"
#include "NBStyledText.h"
#include "Responder.h"
#include "ResponderChain.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ActionItems;
class NBEngine;
class NBItemListServices;
class NBMessageCacheManager;
class NBMessageViewController;
class NBNetworkOperation;
class NBNewsgroup;
class NBServer;
class NBStatusTextWithSpinner;
class QToolBar;

namespace platform {
class Timer;
}

class NBMessageWindowController : public QMainWindow, public Responder {
public:
    // A row of the list, or child j of row i (a thread's articles, a group's files).
    using Position = std::vector<int64_t>;
    enum class Action {
        PreviousMessage,
        NextMessage,
        ParentMessage,
        ToggleRawText,
        ToggleFullHeadersShown,
        ReplyToSender,
        ReplyToMessage,
        ReplyToAllGroups,
        ForwardMessage,
        DownloadTo
    };
    // Opens a composer replying to an article in those groups (the article's
    // own first; with replyToAllGroups the groups it was cross-posted to too).
    using ComposerOpener = std::function<void(const NBRef<NBMessage>& message,
                                              const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                              const std::optional<util::NBStyledText>& quotation)>;
    using URLOpener = std::function<bool(const std::string& url)>;
    // Stores an encoding for the newsgroups selected in the main window.
    using EncodingStorer = std::function<void(uint64_t encoding)>;

    static constexpr double kSpinnerDelay = 0.1;

    // From the item list: its top-level rows; the opener then calls showItemid().
    // queuer: where the pane queues its loads (the engine's server queues
    // when none is given).
    using OperationQueuer =
        std::function<void(NBServer* server, const std::shared_ptr<NBNetworkOperation>& op)>;
    static NBMessageWindowController* messageViewerWithItemList(NBEngine& engine,
                                                                std::vector<NBRef<NBDatabaseObjectID>> list,
                                                                NBItemListServices* itemList,
                                                                OperationQueuer queuer = {});
    // From a news URL: an article by Message-ID (without brackets) on a server,
    // or by number in a newsgroup.
    static NBMessageWindowController* messageViewerForMessageID(NBEngine& engine,
                                                                const std::string& messageID,
                                                                NBServer* server,
                                                                OperationQueuer queuer = {});
    static NBMessageWindowController* messageViewerForArticleNumber(NBEngine& engine, int64_t number,
                                                                    const std::shared_ptr<NBNewsgroup>& group,
                                                                    OperationQueuer queuer = {});

    ~NBMessageWindowController() override;

    NBMessageViewController& pane() { return *m_pane; }
    void showItemid(const NBRef<NBDatabaseObjectID>& itemid);
    const NBRef<NBDatabaseObjectID>& currentItemid() const { return m_currentItemid; }
    std::optional<Position> indexPathOfCurrentItem();
    NBRef<NBDatabaseObjectID> objectidOfPreviousMessage();
    NBRef<NBDatabaseObjectID> objectidOfNextMessage();
    NBRef<NBDatabaseObjectID> objectidOfNextUnreadMessage();

    // Actions of the menus and the toolbar.
    void previousMessage();
    void nextMessage();
    void parentMessage();
    // The space bar: page the text, else move on (next unread as the setting
    // says, inverted by Option).
    void spacePressed(bool shift, bool option);
    void setTextEncoding(uint64_t encoding);
    void toggleRawText();
    void toggleFullHeadersShown();
    void replyToSender();
    void forwardMessage();
    void replyToMessage();
    void replyToAllGroups();
    // Writes the shown article's raw text from the article cache to the path.
    bool downloadTo(const std::string& path);
    // The article cache holding the shown article's raw text, or none (not
    // an article, or one opened by its Message-ID).
    std::shared_ptr<NBMessageCacheManager> articleCache() const;
    // An article opened by its Message-ID knows only that id until it has
    // loaded: its subject, date and poster are taken from its headers, and
    // the newsgroups named there (on `server`) are answered.
    std::vector<std::shared_ptr<NBNewsgroup>> takeDetailsFromHeaders(NBMessage& message, NBServer* server);
    bool validateAction(Action action);
    // The menu title of an action that changes with the state ("Hide Raw Text").
    QString menuTitle(Action action) const;

    void setComposerOpener(ComposerOpener opener) { m_composerOpener = std::move(opener); }
    void setURLOpener(URLOpener opener) { m_urlOpener = std::move(opener); }
    void setEncodingStorer(EncodingStorer storer) { m_encodingStorer = std::move(storer); }

    NBStatusTextWithSpinner& statusLine() { return *m_status; }
    // The pane's load status changed: the text at once, the spinner 0.1 s later.
    void setLoadStatus(const std::optional<std::string>& status);

    // Asks where to save the raw article (none: a save dialog); nullopt cancels.
    using SavePathChooser = std::function<std::optional<std::string>(QWidget* parent)>;
    void setSavePathChooser(SavePathChooser chooser) { m_savePathChooser = std::move(chooser); }
    // Shows the next unread item after the current one, when there is one.
    void nextUnreadMessage();
    // Runs the save dialog and writes the raw article there.
    void saveRawArticle();

    // Responder: the window's toolbar, menus and keys.
    bool implements(::Action action) const override;
    bool validate(::Action action, ActionValidation& item) override;
    void perform(::Action action, void* sender) override;
    ResponderChain& responderChain() { return m_chain; }
    ActionItems& actionItems() { return *m_actionItems; }
    QToolBar* toolBar() const { return m_toolBar; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    NBMessageWindowController(NBEngine& engine, NBItemListServices* itemList, OperationQueuer queuer);
    void buildCommands();
    void replyTo(bool allGroups);
    NBRef<NBDatabaseObject> loadedObject(const NBRef<NBDatabaseObjectID>& id);
    std::vector<NBRef<NBDatabaseObjectID>> childrenOf(const NBRef<NBDatabaseObjectID>& row, bool load);
    bool isContainer(const NBRef<NBDatabaseObjectID>& row) const;
    std::optional<int64_t> rowOf(const NBRef<NBDatabaseObjectID>& id) const;

    NBEngine& m_engine;
    std::unique_ptr<NBMessageViewController> m_pane;
    NBStatusTextWithSpinner* m_status = nullptr;
    NBItemListServices* m_itemList = nullptr;
    std::optional<std::vector<NBRef<NBDatabaseObjectID>>> m_list;
    Position m_lastIndexPath;
    NBRef<NBDatabaseObjectID> m_currentItemid;
    std::shared_ptr<platform::Timer> m_spinnerStart;
    ComposerOpener m_composerOpener;
    // The poster read from the headers of an article opened by its Message-ID
    // (its identifier only points at it).
    NBRef<NBPoster> m_headerPoster;
    URLOpener m_urlOpener;
    EncodingStorer m_encodingStorer;
    SavePathChooser m_savePathChooser;
    ResponderChain m_chain;
    ActionItems* m_actionItems = nullptr;
    QToolBar* m_toolBar = nullptr;
};
