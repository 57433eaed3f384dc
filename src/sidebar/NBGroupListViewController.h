// SPDX-License-Identifier: MIT
// The newsgroup pane the main window shows for the sidebar's All Groups and
// Directory rows. Its content area shows one view at a time: the All Groups
// hierarchy browser (NBNewsgroupBrowser), the flat list of newsgroups found
// by a name search or by the new-group check, or the Directory. It keeps a
// snapshot of the server's newsgroup list (the search runs over it), shows a
// loading overlay while that list loads (polled every 0.5 s; ended by the
// end of a list load of its own server, never of another server's), gives
// its status text ("No newsgroups", "1 newsgroup", "1,234 newsgroups"),
// handles type-ahead in the browser, drags plain newsgroup names out of its
// lists ("NBNewsgroupListDragType"), and subscribes the selection through
// the sidebar (openSelectedNewsgroups:).
//
// Construction: NBGroupListViewController(engine, application): engine for
// the settings, the main run loop and the door's operation events;
// application for the sidebar (subscriptions) and the search field. Neither
// is owned; both outlive the pane. Then setServer() and setDatabase().
//
// Observable key: "status". Main thread only; owns its views.
#pragma once

#include "NBCategoriesView.h"
#include "NBContentsController.h"
#include "NBGroupListServices.h"
#include "NBNewsgroup.h"
#include "Observable.h"
#include "ObserverToken.h"
#include "Responder.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListHeaderViewClient.h"
#include "ZCSortDescriptor.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBApplicationServices;
class NBEngine;
class NBNewsgroupBrowser;
class QKeyEvent;
class NBCategoriesBackgroundView;
class QLabel;
class QScrollArea;
class QSplitter;
class QStackedLayout;
class QWidget;
class ResponderChain;
class ZCLayerListView;
class ZCListHeaderView;

namespace platform {
class Timer;
class UserDefaults;
} // namespace platform

class NBGroupListViewController : public NBContentsController,
                                  public NBGroupListServices,
                                  public ZCLayerListViewDelegate,
                                  public Responder,
                                  public platform::Observable,
                                  private ZCListHeaderViewClient {
public:
    static constexpr const char* kStatusKey = "status";
    static constexpr const char* kDragType = "NBNewsgroupListDragType";
    enum class VisibleView { Browser, SearchList, Directory };

    NBGroupListViewController(NBEngine& engine, NBApplicationServices& application);
    ~NBGroupListViewController() override;
    NBGroupListViewController(const NBGroupListViewController&) = delete;
    NBGroupListViewController& operator=(const NBGroupListViewController&) = delete;

    // ---- NBContentsController
    void setSearch(const std::string& search) override;
    QWidget* view() override;
    void focusList() override;
    QWidget* footerView() override;
    Responder* responder() override { return this; }

    // ---- NBGroupListServices
    void setServer(NBServer* server) override;
    void setDatabase(NBNewsgroupDatabase* database) override;
    void showHierarchy() override { showHierarchyWithFocus(true); }
    void showDirectory() override { showDirectoryWithFocus(true); }
    bool directorySelected() const override { return m_directorySelected; }
    void showNewNewsgroups(const NewsgroupList& groups) override;
    std::optional<NewsgroupList> selectedNewsgroups() const override;
    void reloadData() override;
    void setLoading(bool loading) override;

    // ---- Views and modes
    NBServer* server() const { return m_server; }
    VisibleView visibleView() const { return m_visible; }
    void showHierarchyWithFocus(bool focus);
    void showDirectoryWithFocus(bool focus);
    void showSearchListView();
    NBNewsgroupBrowser& browser() const { return *m_browser; }
    ZCLayerListView& searchListView() const { return *m_searchList; }
    ZCListHeaderView& searchHeader() const { return *m_searchHeader; }
    QSplitter& directoryView() const { return *m_directory; }
    ZCLayerListView& directoryGroupList() const { return *m_directoryGroupList; }
    NBCategoriesView& categoriesView() const { return *m_categoriesView; }
    NBCategoriesBackgroundView& categoriesBackgroundView() const { return *m_categoriesBackground; }
    QLabel& statusLabel() const { return *m_statusLabel; }

    // ---- The newsgroup list, loading and status
    const NewsgroupList& newsgroupList() const { return m_newsgroupList; }
    // Replaces the snapshot from the server's list (taken under its lock).
    void updateNewsgroupCount();
    bool isLoading() const { return static_cast<bool>(m_loadingOverlay); }
    QWidget* loadingOverlay() const { return m_loadingOverlay.data(); }
    std::string status() const;

    // ---- Search and the flat lists
    const NewsgroupList& searchListData() const { return m_searchListData; }
    // The groups of the snapshot, in its order, whose names hold one of any
    // (none: no such condition), every word of all and no word of exclude,
    // ignoring case; an empty word is held by no name.
    NewsgroupList searchNewsgroups(const std::vector<std::string>& any, const std::vector<std::string>& all,
                                   const std::vector<std::string>& exclude) const;
    NewsgroupList sortSearchResults(NewsgroupList groups) const;
    // Sorts by the descriptor: key "name" by plain name comparison, any other
    // by header count; ties keep their order.
    static void sortNewsgroups(NewsgroupList& groups, const ZCSortDescriptor& descriptor);
    // Splits at every single space: words starting with "-" exclude.
    static void splitSearchWords(const std::string& text, std::vector<std::string>& all,
                                 std::vector<std::string>& exclude);
    // Marks the rows of the shown flat list whose groups were just subscribed.
    void sourceListDidSubscribeNewsgroups(const NewsgroupList& groups);
    // The sidebar's subscribed groups.
    NewsgroupList favoriteNewsgroups() const;
    ZCLayerListView* visibleFlatList() const;

    // ---- Keys and type-ahead (browser only)
    bool keyDown(QKeyEvent& event);
    void selectMatchingGroup(const QString& buffer);
    const QString& typeaheadBuffer() const { return m_typeaheadBuffer; }

    // ---- Actions
    bool validateAction(Action action) const;
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;
    ResponderChain& responderChain() const { return *m_chain; }

    // ---- ZCLayerListViewDelegate (both flat lists)
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView& view, const ZCListItem& item,
                                                         const ZCIndexPath& path) override;
    void layerListViewRowWillBecomeVisible(ZCLayerListView& view, ZCListRow& row) override;
    std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView& view,
                                                                 const ZCIndexPathSet& proposed) override;
    std::optional<bool> layerListViewCanDragRow(ZCLayerListView& view, ZCListRow& row) override;
    ZCIndexPathSet layerListViewIndexPathsForProposedDrag(ZCLayerListView& view,
                                                          const ZCIndexPathSet& proposed,
                                                          ZCListRow& clickedRow) override;
    QVariantMap layerListViewDataForExportDrag(ZCLayerListView& view, const ZCIndexPathSet& paths) override;
    unsigned layerListViewDraggingSourceOperationMaskForLocal(ZCLayerListView& view, bool local) override;
    std::optional<QMenu*> layerListViewMenuForIndexPath(ZCLayerListView& view,
                                                        const std::optional<ZCIndexPath>& path) override;

    platform::Value valueForKey(std::string_view key) const override;

    // ---- The Directory
    // The topics of a "directory.plist" (an XML property-list array of
    // dictionaries with "name", optional "include" and "exclude"); none with
    // error set when the data is not such a list.
    static std::optional<std::vector<NBCategoriesView::Topic>> readDirectory(std::string_view xml,
                                                                             std::string* error);
    // Reads "directory.plist" from the folder when there is one, else the
    // built-in topics; a damaged file is logged and leaves no topics.
    void loadDirectory(const std::string& supportFolder);
    const std::vector<NBCategoriesView::Topic>& directoryList() const { return m_directoryList; }
    // Ignored while the list loads.
    void directoryButtonClicked(const std::string& name);
    void setSelectedButton(std::optional<std::string> name);
    const std::optional<std::string>& selectedButton() const { return m_selectedButton; }
    void buildCategoryList();
    std::optional<NewsgroupList> groupsForCategory(const std::string& name) const;
    void setDirectoryListVisible(bool visible);
    bool isDirectoryListVisible() const;

    // Shows the flat list's rows (after a search, a sort or new groups).
    void setSearchListData(NewsgroupList groups);
    void setDirectoryListData(std::optional<NewsgroupList> groups);
    const std::optional<NewsgroupList>& directoryListData() const { return m_directoryListData; }

private:
    void buildViews();
    void setupSearchView();
    ZCLayerListView* makeFlatList(ZCListHeaderView*& header, const std::string& autosaveName,
                                  const char* sortKey);
    void setVisibleView(VisibleView view);
    void setNewsgroupList(NewsgroupList list);
    void statusWillChange();
    void statusDidChange();
    void updateStatusLabel();
    void listLoadEnded(const std::shared_ptr<class NBNetworkOperation>& operation);
    void stopLoading();
    std::vector<ZCSortDescriptor> storedSort(const char* key) const;
    void storeSort(const char* key, const std::vector<ZCSortDescriptor>& descriptors);
    void columnsDidResize(size_t first, size_t count) override;
    void updateColumnPositions(const std::vector<ZCListColumn*>& columns) override;
    void prepareForColumnDrag(ZCListColumn& column) override { (void)column; }
    void endColumnDrag(ZCListColumn& column) override;
    void arrangeAllGroups(const char* method);
    void openSelectedNewsgroups();

    NBEngine& m_engine;
    NBApplicationServices& m_app;
    platform::UserDefaults& m_defaults;
    std::unique_ptr<ResponderChain> m_chain;
    NBServer* m_server = nullptr;
    NBNewsgroupDatabase* m_database = nullptr;
    NewsgroupList m_newsgroupList;
    NewsgroupList m_searchListData;
    std::optional<NewsgroupList> m_directoryListData;
    bool m_directorySelected = false;
    VisibleView m_visible = VisibleView::Browser;

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_footer;
    QLabel* m_statusLabel = nullptr;
    QStackedLayout* m_stack = nullptr;
    NBNewsgroupBrowser* m_browser = nullptr;
    ZCLayerListView* m_searchList = nullptr;
    ZCListHeaderView* m_searchHeader = nullptr;
    QSplitter* m_directory = nullptr;
    NBCategoriesBackgroundView* m_categoriesBackground = nullptr;
    QScrollArea* m_categoriesScrollView = nullptr;
    NBCategoriesView* m_categoriesView = nullptr;
    std::vector<NBCategoriesView::Topic> m_directoryList;
    std::optional<std::string> m_selectedButton;
    ZCLayerListView* m_directoryGroupList = nullptr;
    ZCListHeaderView* m_directoryHeader = nullptr;
    QPointer<QWidget> m_loadingOverlay;
    std::shared_ptr<platform::Timer> m_pollTimer;
    platform::ObserverToken m_doorToken;
    QString m_typeaheadBuffer;
    double m_typeaheadTime = -1e9;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
