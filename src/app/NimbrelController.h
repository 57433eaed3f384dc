// SPDX-License-Identifier: MIT
// The controller of the main window: builds the window (toolbar with the
// sidebar spacer, the action menu and the search field; the sidebar left of
// the split view; the content pane and the footer area), shows the pane the
// sidebar's selection calls for, dispatches menu and toolbar actions (the
// sidebar first, then the shown pane, then its own), and keeps the active
// server: newsgroup-list loads, new-newsgroup checks, the go-to-newsgroup
// sheet, the newsgroup services the panes call, error sheets and the quit
// check.
//
// Threads: main thread; handleError() may be called from any thread. Sees
// the engine only through its door's events and main-thread-safe calls.
// Owns the window, every pane it made and the application database
// connection; the application services, door, loop, settings and alert
// presenter outlive it.
#pragma once

#include "ActionItems.h"
#include "AlertPresenter.h"
#include "Error.h"
#include "FocusResponders.h"
#include "NBEngineEvent.h"
#include "NimbrelPanes.h"
#include "ObserverToken.h"
#include "Responder.h"
#include "ResponderChain.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class NBApplicationServices;
class NBEngineDoor;
class NBMainSplit;
class NBNetworkOperation;
class NBNewsgroup;
class NBNewsgroupDatabase;
class NBServer;
class NBSetupController;
class NBSpacerToolbarItem;
class NimbrelWindow;
class QMenu;
class QComboBox;
class QDialog;
class QLineEdit;
class QMimeData;
class QPushButton;
class QToolButton;
class QWidget;

namespace platform {
class RunLoop;
class UserDefaults;
} // namespace platform

class NimbrelController : public Responder {
public:
    using Selection = NBSourceListServices::Selection;
    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;

    struct Context {
        NBApplicationServices& app;
        NBEngineDoor& door;
        platform::RunLoop& loop;
        platform::UserDefaults& defaults;
        AlertPresenter& alerts;
        NimbrelPanes panes;
        // Asked after the window for actions nobody in it implements (quit).
        Responder* applicationResponder = nullptr;
    };

    // Builds the window with the database connection and shows it.
    NimbrelController(Context context, std::unique_ptr<NBNewsgroupDatabase> database);
    ~NimbrelController() override;

    NimbrelWindow* window() const { return m_window.get(); }
    NBNewsgroupDatabase* database() const { return m_database.get(); }
    NBServer* server() const { return m_server; }
    NBSourceListServices* sourceListController() const { return m_sourceList.get(); }
    NBItemListServices* itemListController() const { return m_itemList.services; }
    NBTransfersServices* transfersController() const { return m_transfers.services; }
    // The newsgroup-list pane, made on first use, given the current server and database.
    NBGroupListServices* groupsListController();
    // The same pane when it was made, without making it.
    NBGroupListServices* groupListServices() const { return m_groupList.services; }
    NBSetupController* setupController() const { return m_setup.get(); }
    ResponderChain& responderChain() { return m_chain; }
    ActionItems& actionItems() { return *m_actionItems; }
    QLineEdit* searchField() const { return m_searchField; }
    QWidget* contentPane() const { return m_contentPane; }
    QWidget* footerContentView() const { return m_footerContentView; }
    NBMainSplit* mainSplitView() const { return m_mainSplitView; }
    NBSpacerToolbarItem* leftToolbarGapItem() const { return m_leftToolbarGapItem; }
    QDialog* groupConnectPanel() const { return m_groupConnectPanel; }
    QComboBox* groupConnectComboBox() const { return m_groupConnectComboBox; }
    QPushButton* groupConnectButton() const { return m_groupConnectButton; }
    QString searchItemLabel() const;
    bool isSearchItemEnabled() const;

    // Panes.
    void showNewsgroupContentsView();
    void showNewsgroupsView();
    void showNewsgroupDirectory();
    void showTransfersView();
    void showDraftsView();
    void showSearchView();
    void showSetupView();
    void showContentsForController(NBContentsController* pane);
    // The pane of the sidebar's selection (the search field acts on it).
    NBContentsController* selectedContentsController() const;
    // The pane whose view is in the content pane now.
    NBContentsController* shownContentsController() const { return m_shown; }
    void displayNewsgroups(const std::optional<NewsgroupList>& groups, uint64_t stringEncoding);
    void focusSearchField();
    // The sidebar's selection changed.
    void sourceListSelectionDidChange();
    void sourceListSelectedNewsgroupsDidChange();
    // The divider moved to `width`: footer area, stored width, toolbar spacer.
    void splitViewDidResizeSubviews(double width);
    // The divider position the split view allows for a proposed one.
    double constrainSplitPosition(double proposed) const;

    // Actions (Responder): the sidebar first, the shown pane second, then these.
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;
    bool validateAction(Action action) const;
    void search(const std::string& text);

    // Servers and newsgroups.
    void selectServer(NBServer* server);
    void serversUpdated(const std::vector<NBServer*>& servers);
    void loadNewsgroupsIfNeeded();
    NBServer* serverAtRowid(int32_t rowid) const;
    void reloadNewsgroupList();
    void checkForNewNewsgroups();
    void listLoadOperationFinished();
    void appDidLoadNewsgroupsList();
    void foundNewNewsgroups(const std::vector<std::string>& lines, NBServer* server);
    void openSelectedNewsgroups();
    void connectToGroup();
    // The sheet ended with that button (1 connect).
    void connectToGroupEndSheet(int tag);
    // Opens the server's newsgroup of that name in the sidebar: a name no
    // newsgroup can have is refused at once, one the server's list lacks is
    // asked of the server first, and refused in the server's words when it
    // does not carry it. Nothing is subscribed before that.
    void openNewsgroupNamed(NBServer* server, const std::string& name);
    // Why a name typed or handed in cannot be a newsgroup's, or nothing.
    static std::optional<std::string> newsgroupNameProblem(const std::string& name);
    // The alert on the main window naming the group and the reason.
    void refuseNewsgroup(const std::string& name, const std::string& reason);
    void setNewsgroupsOpened(const NewsgroupList& groups);
    void removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache);
    void removeStoredInfoForNewsgroup(const std::shared_ptr<NBNewsgroup>& group, bool includingCache);
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids);
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>& rowids);
    std::shared_ptr<NBNewsgroup> newsgroupForRowid(int32_t rowid);
    std::shared_ptr<NBNewsgroup> newsgroupNamed(const std::string& name);

    // Errors: any thread; shown in a sheet on the main thread. An error whose
    // sheet is still open (same description) is not shown a second time.
    void handleError(const platform::Error& error);
    void runErrorSheet(const platform::Error& error);
    // Whether the application may quit now (transfers, then deleted items purged).
    bool confirmQuit();

    // File drops on the window.
    bool acceptsFileDrop(const QMimeData* data, Qt::DropActions offered) const;
    void dropFiles(const std::vector<std::string>& paths);

    // Called when the window asks to close; answers whether it may.
    void setWindowShouldClose(std::function<bool()> handler) { m_windowShouldClose = std::move(handler); }
    // Whether the transfer queue was restored in this run.
    static bool transfersRestored();
    static void resetTransfersRestoredForTesting();

    // Whether the path lies strictly inside the application-support or the
    // cache folder (symbolic links and ".." resolved): what may be deleted.
    static bool isInsideApplicationFolders(const std::string& path);

    // The domain suffix of the news service's own servers.
    static constexpr const char* kServiceDomainSuffix = ".news.example.com";

private:
    void buildWindow();
    void buildMenus();
    // The text view the find commands act on: the focused one, else the shown article.
    QWidget* findTarget() const;
    void observeSources();
    void engineEvents(const NBEngineEventBatch& batch);
    void wireResponders(NBContentsController* pane);
    void setSearchItem(const QString& label, bool enabled);
    void setTitleForServer(NBServer* server);
    void showSecureImageFor(const NBServer& server);
    void setServer(NBServer* server);
    NBContentsController* itemListPane() const { return m_itemList.controller.get(); }
    void prepareGroupListPane(bool directory);
    bool queueHasListLoad(NBServer* server) const;
    void queueOperation(NBServer* server, std::shared_ptr<NBNetworkOperation> operation);

    Context m_context;
    std::unique_ptr<NBNewsgroupDatabase> m_database;
    NBServer* m_server = nullptr;
    std::unique_ptr<NimbrelWindow> m_window;
    QLineEdit* m_searchField = nullptr;
    QString m_searchLabel;
    NBSpacerToolbarItem* m_leftToolbarGapItem = nullptr;
    QMenu* m_transfersMenu = nullptr;
    QToolButton* m_actionPopupButton = nullptr;
    NBMainSplit* m_mainSplitView = nullptr;
    QWidget* m_contentPane = nullptr;
    QWidget* m_footerArea = nullptr;
    QWidget* m_footerGap = nullptr;
    QWidget* m_footerContentView = nullptr;
    QDialog* m_groupConnectPanel = nullptr;
    QComboBox* m_groupConnectComboBox = nullptr;
    QPushButton* m_groupConnectButton = nullptr;
    bool m_isLoadingNIB = false;

    std::unique_ptr<NBSourceListServices> m_sourceList;
    NimbrelPanes::ItemListPane m_itemList;
    NimbrelPanes::TransfersPane m_transfers;
    NimbrelPanes::GroupListPane m_groupList;
    NimbrelPanes::PlainPane m_drafts;
    NimbrelPanes::PlainPane m_search;
    std::unique_ptr<NBSetupController> m_setup;
    std::vector<std::unique_ptr<NBSetupController>> m_retiredSetups;
    NBContentsController* m_shown = nullptr;

    ResponderChain m_chain;
    std::unique_ptr<FocusResponders> m_focus;
    std::unique_ptr<ActionItems> m_actionItems;
    std::function<bool()> m_windowShouldClose;
    // The list loads and new-newsgroup checks started here, held until their
    // final event: the door holds operations weakly, and one that nobody
    // holds could end unseen.
    std::vector<std::shared_ptr<NBNetworkOperation>> m_startedOperations;
    // Newsgroups asked of a server before they are opened.
    std::vector<std::shared_ptr<NBNetworkOperation>> m_groupChecks;
    void groupCheckEnded(const std::shared_ptr<NBNetworkOperation>& operation, bool finished);
    std::vector<platform::ObserverToken> m_observations;
    platform::ObserverToken m_doorObservation;
    std::shared_ptr<bool> m_alive;
    // Descriptions of the error sheets still open.
    std::set<std::string> m_openErrorSheets;
};
