// SPDX-License-Identifier: MIT
#include "NimbrelController.h"

#include "CommandTable.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBEngineDoor.h"
#include "NBMainSplit.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBSetupController.h"
#include "NBSpacerToolbarItem.h"
#include "NBSourceListNodeServices.h"
#include "NBUnavailablePane.h"
#include "NimbrelWindow.h"
#include "RunLoop.h"
#include "UserDefaults.h"
#include "WindowFrameKeeper.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds the main window and decides which pane fills its content area. Selection changes in the
// source list arrive through observers and lead to one of the show methods, which creates its pane
// if needed and hands it to showContentsForController; that call swaps the content and footer
// views and moves the focus. Panes own their views, so a view is taken out of the window and not
// deleted with it. The saved split width drives the splitter, the footer gap and the toolbar
// spacer together, through splitViewDidResizeSubviews.
constexpr int kFooterHeight = 32;

template <class Pane> Pane orUnavailable(Pane pane, const QString& name) {
    if (!pane.controller) {
        pane.controller = std::make_unique<NBUnavailablePane>(name);
        pane.services = nullptr;
    }
    return pane;
}

// Puts `view` as the only widget of `area`, taking out the one there before.
void replaceFirstSubview(QWidget* area, QWidget* view) {
    QLayout* layout = area->layout();
    if (QLayoutItem* item = layout->count() > 0 ? layout->itemAt(0) : nullptr) {
        QWidget* old = item->widget();
        // Taking out and adding back the view already there would only hide it and disturb its
        // focus.
        if (old == view)
            return;
        layout->removeWidget(old);
        if (old) {
            // The old view is detached, not deleted: it belongs to its pane and may be shown
            // again. With a null view the area is simply left empty.
            old->hide();
            old->setParent(nullptr);
        }
    }
    if (view) {
        layout->addWidget(view);
        // Gives the view its full size at once instead of waiting for the next layout pass.
        view->setGeometry(area->rect());
        view->show();
    }
}

} // namespace

// The order matters. Panes come first because the window is built around their views, then the
// window, then the saved split width, then the first page. From here on use m_context, as the
// context argument has been moved from.
NimbrelController::NimbrelController(Context context, std::unique_ptr<NBNewsgroupDatabase> database)
    : m_context(std::move(context)), m_database(std::move(database)), m_alive(std::make_shared<bool>(true)) {
    NimbrelPanes& panes = m_context.panes;
    // Made first, since its services are passed to both the source list and the item list.
    m_transfers = orUnavailable(panes.makeTransfers ? panes.makeTransfers(m_context.app)
                                                    : NimbrelPanes::TransfersPane{},
                                QStringLiteral("The transfers pane"));
    if (panes.makeSourceList)
        m_sourceList = panes.makeSourceList(m_context.app, m_transfers.services);
    // Made after the source list, which it receives; that pointer is null when no source list
    // could be made.
    m_itemList = orUnavailable(
        panes.makeItemList ? panes.makeItemList(m_context.app, m_sourceList.get(), m_transfers.services)
                           : NimbrelPanes::ItemListPane{},
        QStringLiteral("The item list"));

    m_doorObservation =
        m_context.door.addObserver([this](const NBEngineEventBatch& batch) { engineEvents(batch); });

    // While this is set, splitViewDidResizeSubviews returns at once, so sizes that arise during
    // building cannot overwrite the saved width.
    m_isLoadingNIB = true;
    buildWindow();
    m_isLoadingNIB = false;

    // Applies the width from the last run, now that all the widgets it touches exist.
    splitViewDidResizeSubviews(m_context.defaults.doubleForKey(platform::NBPrefKeyMainSplitWidth));

    // One server with an address is enough to start with the posts; otherwise the setup page comes
    // up.
    bool anyAddress = false;
    for (NBServer* server : m_context.app.serverList())
        anyAddress = anyAddress || !server->address().empty();
    if (anyAddress)
        showNewsgroupContentsView();
    else
        showSetupView();

    m_window->show();
    m_window->activateWindow();
    // Comes last, so the source list and active server observers do not fire for changes made
    // while the first page is being set up.
    observeSources();
}

NimbrelController::~NimbrelController() {
    *m_alive = false;
    // The observers go first, because their callbacks use the panes and widgets taken apart below.
    m_doorObservation.reset();
    m_observations.clear();
    // Pane views belong to their panes: take them out before the window goes.
    for (QWidget* area : {m_contentPane, m_footerContentView})
        if (area && area->layout() && area->layout()->count() > 0)
            if (QWidget* view = area->layout()->itemAt(0)->widget()) {
                // Without this, deleting the window would also delete the pane's view as its
                // child, while the pane still owns it.
                area->layout()->removeWidget(view);
                view->setParent(nullptr);
            }
    // The sidebar sits directly in the splitter, so it is detached separately from the two areas
    // above.
    if (m_sourceList && m_sourceList->view())
        m_sourceList->view()->setParent(nullptr);
    // Both helpers were built around the window or its responder chain, so they go before the
    // window itself.
    m_focus.reset();
    m_actionItems.reset();
    m_window.reset();
}

// Assembles the toolbar, the split view and the footer. The focus tracking and action items are
// created before the toolbar is filled because the commands need them, and the menus follow once
// the widgets are in place.
void NimbrelController::buildWindow() {
    m_window = std::make_unique<NimbrelWindow>();
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->resize(1000, 640);
    // The size and place the user left it at, from the last run.
    (new WindowFrameKeeper(m_window.get(), m_context.defaults, "main"))->restore();
    m_window->setController(NimbrelWindow::Controller{
        [this](const QMimeData* data, Qt::DropActions offered) { return acceptsFileDrop(data, offered); },
        [this](const QStringList& paths) {
            std::vector<std::string> files;
            for (const QString& path : paths)
                files.push_back(path.toStdString());
            dropFiles(files);
        },
        [this] { return !m_windowShouldClose || m_windowShouldClose(); },
        [this](bool active) {
            // Passes on whether the window is active, so the source list can follow it.
            if (m_sourceList)
                m_sourceList->windowKeyStateChanged(active);
        },
    });
    setTitleForServer(nullptr);

    m_focus = std::make_unique<FocusResponders>(m_window.get(), this);
    m_focus->install(m_chain);
    m_chain.setApplicationResponder(m_context.applicationResponder);
    m_actionItems = std::make_unique<ActionItems>(m_chain);

    auto* toolBar = new QToolBar(QStringLiteral("Toolbar"), m_window.get());
    toolBar->setObjectName(QStringLiteral("mainToolbar"));
    toolBar->setMovable(false);
    m_window->addToolBar(toolBar);
    // Must be the first toolbar item, since its width is what lines up the rest of the toolbar
    // with the content side.
    m_leftToolbarGapItem = new NBSpacerToolbarItem;
    toolBar->addWidget(m_leftToolbarGapItem);
    m_actionPopupButton = new QToolButton;
    m_actionPopupButton->setObjectName(QStringLiteral("actionPopupButton"));
    m_actionPopupButton->setIcon(QIcon::fromTheme(QStringLiteral("emblem-system"),
                                                  QIcon::fromTheme(QStringLiteral("preferences-system"))));
    m_actionPopupButton->setText(QStringLiteral("Actions"));
    m_actionPopupButton->setPopupMode(QToolButton::InstantPopup);
    toolBar->addWidget(m_actionPopupButton);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    CommandTable::fillToolBar(*toolBar, CommandTable::MainWindow, *m_actionItems);
    // An empty expanding widget takes up the spare room and pushes the search field to the right
    // end.
    auto* stretch = new QWidget;
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(stretch);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedWidth(220);
    toolBar->addWidget(m_searchField);
    // textEdited fires only for the user's typing. Calls to setText elsewhere in this class
    // therefore never start a search.
    QObject::connect(m_searchField, &QLineEdit::textEdited, m_searchField,
                     [this](const QString& text) { search(text.toStdString()); });

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_mainSplitView = new NBMainSplit;
    m_mainSplitView->setObjectName(QStringLiteral("mainSplitView"));
    // An empty widget stands in for a missing sidebar, so that the content pane is always the
    // splitter's second part and the two-entry size lists stay right.
    QWidget* sidebar = m_sourceList && m_sourceList->view() ? m_sourceList->view() : new QWidget;
    m_mainSplitView->addWidget(sidebar);
    if (m_sourceList) {
        sidebar->setMinimumWidth(static_cast<int>(m_sourceList->minimumWidth()));
        if (Responder* responder = m_sourceList->responder()) {
            // A responder that already has a successor keeps it; only an open end is linked to
            // this controller.
            if (!responder->nextResponder())
                responder->setNextResponder(this);
            m_focus->setResponder(sidebar, responder);
        }
    }
    m_contentPane = new QWidget;
    m_contentPane->setObjectName(QStringLiteral("contentPane"));
    auto* contentLayout = new QVBoxLayout(m_contentPane);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_mainSplitView->addWidget(m_contentPane);
    // When the window grows, the extra width goes to the content and the sidebar keeps its own.
    m_mainSplitView->setStretchFactor(0, 0);
    m_mainSplitView->setStretchFactor(1, 1);
    column->addWidget(m_mainSplitView, 1);
    // Puts a drag that went too far back to the allowed position, then passes on the corrected
    // width, so the footer, the spacer and the saved setting never see the raw one.
    QObject::connect(m_mainSplitView, &QSplitter::splitterMoved, m_mainSplitView, [this](int position, int) {
        const double allowed = constrainSplitPosition(position);
        if (allowed != position) {
            const int total = m_mainSplitView->width();
            m_mainSplitView->setSizes({static_cast<int>(allowed), total - static_cast<int>(allowed)});
        }
        splitViewDidResizeSubviews(allowed);
    });

    m_footerArea = new QWidget;
    m_footerArea->setObjectName(QStringLiteral("footerArea"));
    m_footerArea->setFixedHeight(kFooterHeight);
    auto* footerRow = new QHBoxLayout(m_footerArea);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(0);
    // An empty widget under the sidebar; its width is set along with the split so that the pane's
    // footer starts where the content does.
    m_footerGap = new QWidget;
    footerRow->addWidget(m_footerGap);
    m_footerContentView = new QWidget;
    m_footerContentView->setObjectName(QStringLiteral("footerContentView"));
    auto* footerLayout = new QHBoxLayout(m_footerContentView);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerRow->addWidget(m_footerContentView, 1);
    column->addWidget(m_footerArea);
    m_window->setCentralWidget(central);

    buildMenus();
    m_actionItems->attachToolBar(toolBar);
}

// Connects outside changes to this controller. The returned observations are kept in
// m_observations, and the destructor clears them to end the callbacks.
void NimbrelController::observeSources() {
    using platform::KeyValueObservingOptions;
    if (m_sourceList) {
        m_observations.push_back(m_sourceList->addObserver(
            NBSourceListServices::kSelectionKey, "SourceListSelectionDidChange",
            KeyValueObservingOptions::New,
            [this](const platform::KeyValueChange&, const std::string&) { sourceListSelectionDidChange(); }));
        m_observations.push_back(m_sourceList->addObserver(
            NBSourceListServices::kSelectedNewsgroupsKey, "SourceListSelectedNewsgroupsDidChange",
            KeyValueObservingOptions::New, [this](const platform::KeyValueChange&, const std::string&) {
                sourceListSelectedNewsgroupsDidChange();
            }));
    }
    // A call posted to the main loop may run after this controller is gone. Locking the weak
    // pointer then fails and the call does nothing.
    std::weak_ptr<bool> alive = m_alive;
    m_observations.push_back(m_context.defaults.observeKey(
        platform::NBPrefKeyActiveServer,
        [this, alive](const std::string&, const platform::Value&, const platform::Value& now) {
            // The setting may change on any thread; the server changes on the main one.
            const int32_t rowid = static_cast<int32_t>(now.toInt64());
            // The row id is captured by value, so a posted call uses the setting as it was when
            // this change was reported.
            auto apply = [this, alive, rowid] {
                if (alive.lock())
                    selectServer(m_database ? m_database->serverAtRowid(rowid) : nullptr);
            };
            // Runs directly when already on the loop's thread, so the server has switched by the
            // time the observer returns.
            if (m_context.loop.isLoopThread())
                apply();
            else
                m_context.loop.post(apply);
        }));
}

void NimbrelController::setTitleForServer(NBServer* server) {
    if (!server)
        m_window->setWindowTitle(QStringLiteral("Nimbrel"));
    else
        // Ending in the program's name, the title is shown as it stands: the
        // window system adds the name only to titles that lack it.
        m_window->setWindowTitle(
            QStringLiteral("%1 \u2014 Nimbrel").arg(QString::fromStdString(server->label())));
}

QString NimbrelController::searchItemLabel() const {
    return m_searchLabel;
}

bool NimbrelController::isSearchItemEnabled() const {
    return m_searchField->isEnabled();
}

// Keeps the label separately as well, so searchItemLabel can report it; the field itself only
// shows it as a placeholder.
void NimbrelController::setSearchItem(const QString& label, bool enabled) {
    m_searchLabel = label;
    m_searchField->setPlaceholderText(label);
    m_searchField->setEnabled(enabled);
}

// Links the pane's responder to this controller if its chain is open, and ties it to the view so
// that focus inside the view leads to it. A null pane or a pane without a responder is left alone.
void NimbrelController::wireResponders(NBContentsController* pane) {
    Responder* responder = pane ? pane->responder() : nullptr;
    if (!responder)
        return;
    if (!responder->nextResponder())
        responder->setNextResponder(this);
    if (QWidget* view = pane->view())
        m_focus->setResponder(view, responder);
}

// The common path for showing any pane. The pane must not be null, and its view must exist. The
// pane has to outlive its time on screen, since only a plain pointer to it is kept in m_shown.
void NimbrelController::showContentsForController(NBContentsController* pane) {
    // Each pane remembers its own search, so the field shows that pane's text, or nothing if it
    // has none.
    m_searchField->setText(QString::fromStdString(pane->activeSearch().value_or(std::string())));
    QWidget* view = pane->view();
    if (!view)
        platform::conditionFailed("controller view is nil");
    QWidget* footer = pane->footerView();
    // The pane is already on screen. Leaving here keeps the focus where it is, but the search text
    // above has been refreshed.
    if (view && view->parentWidget() == m_contentPane)
        return;
    replaceFirstSubview(m_contentPane, view);
    replaceFirstSubview(m_footerContentView, footer);
    m_shown = pane;
    wireResponders(pane);
    // The transfers menu is visible only while the transfers pane is shown.
    if (m_transfersMenu)
        m_transfersMenu->menuAction()->setVisible(pane == m_transfers.controller.get());
    // Comes last, because the view must be in the window and its responder wired before it takes
    // the focus.
    pane->focusList();
}

void NimbrelController::showNewsgroupContentsView() {
    showContentsForController(itemListPane());
    setSearchItem(QStringLiteral("Search Posts"), true);
}

// Must run before the group list is shown: it creates the pane on first use, and it compares the
// pane's present mode with the wanted one before the caller switches it.
void NimbrelController::prepareGroupListPane(bool directory) {
    if (m_server && m_database)
        m_database->loadServerNewsgroups(m_server);
    NBGroupListServices* groups = groupsListController();
    if (groups && groups->directorySelected() != directory) {
        // Changing between the hierarchy and the directory drops the search. Setting the field's
        // text triggers no search, so the item list and the group list are cleared by hand.
        m_searchField->setText(QString());
        if (m_itemList.services)
            m_itemList.services->setSearch("");
        m_groupList.controller->setActiveSearch("");
    }
}

void NimbrelController::showNewsgroupsView() {
    prepareGroupListPane(false);
    showContentsForController(m_groupList.controller.get());
    if (m_groupList.services)
        m_groupList.services->showHierarchy();
    setSearchItem(QStringLiteral("Search Newsgroups"), true);
}

void NimbrelController::showNewsgroupDirectory() {
    prepareGroupListPane(true);
    showContentsForController(m_groupList.controller.get());
    if (m_groupList.services)
        m_groupList.services->showDirectory();
    setSearchItem(QStringLiteral("Search Newsgroups"), true);
}

NBGroupListServices* NimbrelController::groupsListController() {
    if (!m_groupList.controller)
        m_groupList =
            orUnavailable(m_context.panes.makeGroupList ? m_context.panes.makeGroupList(m_context.app)
                                                        : NimbrelPanes::GroupListPane{},
                          QStringLiteral("The newsgroup list"));
    if (m_groupList.services) {
        // Repeated on each call, so a pane made earlier picks up a change of server.
        m_groupList.services->setServer(m_server);
        m_groupList.services->setDatabase(m_database.get());
    }
    return m_groupList.services;
}

void NimbrelController::showTransfersView() {
    showContentsForController(m_transfers.controller.get());
    setSearchItem(QStringLiteral("Search Transfers"), true);
}

void NimbrelController::showDraftsView() {
    if (!m_drafts)
        m_drafts = m_context.panes.makeDrafts ? m_context.panes.makeDrafts(m_context.app) : nullptr;
    if (!m_drafts)
        m_drafts = std::make_unique<NBUnavailablePane>(QStringLiteral("The drafts list"));
    showContentsForController(m_drafts.get());
    setSearchItem(QString(), false);
    // Shown from code (not by a click in the sidebar): the sidebar follows.
    if (m_sourceList && m_sourceList->selection() != Selection::Drafts)
        m_sourceList->selectDrafts();
}

void NimbrelController::showSearchView() {
    if (!m_search)
        m_search = m_context.panes.makeSearch ? m_context.panes.makeSearch(m_context.app) : nullptr;
    if (!m_search)
        m_search = std::make_unique<NBUnavailablePane>(QStringLiteral("Web search"));
    showContentsForController(m_search.get());
    // The field finds its text in the shown page.
    setSearchItem(QStringLiteral("Search"), true);
}

void NimbrelController::showSetupView() {
    // No sidebar entry stands for the setup page, so none is left selected.
    if (m_sourceList)
        m_sourceList->unselectAll();
    // Setup needs a web view; without one the item list is shown instead.
    if (!m_context.panes.makeWebView) {
        showContentsForController(m_itemList.controller.get());
        return;
    }
    auto setup =
        std::make_unique<NBSetupController>(m_context.panes.makeWebView, m_context.app.preferencesServices(),
                                            m_context.alerts, m_context.loop, m_context.defaults);
    // The new page replaces the old one on screen while the old controller is still alive, so the
    // old view is detached before its owner can be destroyed.
    showContentsForController(setup.get());
    // The pane it replaces may still be inside a callback of its web view.
    if (m_setup)
        m_retiredSetups.push_back(std::move(m_setup));
    m_setup = std::move(setup);
    std::weak_ptr<bool> alive = m_alive;
    // A delay of 0 puts the deletion off until the loop has returned from the present callback, by
    // which time the old pane is no longer in use by it.
    m_context.loop.performAfterDelay(0, [this, alive] {
        if (alive.lock())
            m_retiredSetups.clear();
    });
}

// Maps the selection to its pane without creating it. The result can be null for a pane that is
// made on first use and has not been shown yet, and for selections without a case here.
NBContentsController* NimbrelController::selectedContentsController() const {
    if (!m_sourceList)
        return nullptr;
    switch (m_sourceList->selection()) {
    case Selection::AllGroups:
    case Selection::Directory:
        return m_groupList.controller.get();
    case Selection::Newsgroups:
        return m_itemList.controller.get();
    case Selection::Search:
        return m_search.get();
    case Selection::Transfers:
        return m_transfers.controller.get();
    default:
        return nullptr;
    }
}

// Runs only as an observer of the source list, so m_sourceList is set. Selections without a case
// leave the present pane on screen.
void NimbrelController::sourceListSelectionDidChange() {
    switch (m_sourceList->selection()) {
    case Selection::Newsgroups:
        showNewsgroupContentsView();
        break;
    case Selection::Directory:
        showNewsgroupDirectory();
        break;
    case Selection::AllGroups:
        showNewsgroupsView();
        break;
    case Selection::Transfers:
        showTransfersView();
        break;
    case Selection::Drafts:
        showDraftsView();
        break;
    case Selection::Search:
        showSearchView();
        break;
    default:
        break;
    }
}

void NimbrelController::sourceListSelectedNewsgroupsDidChange() {
    const auto nodes = m_sourceList->selectedNewsgroupNodes();
    // Posts are listed only for a single selected node, in that node's encoding. With none or
    // several the list is emptied.
    if (nodes.size() == 1)
        displayNewsgroups(m_sourceList->selectedNewsgroups(), nodes.front()->encoding());
    else
        displayNewsgroups(std::nullopt, 4); // UTF-8
}

void NimbrelController::displayNewsgroups(const std::optional<NewsgroupList>& groups,
                                          uint64_t stringEncoding) {
    showNewsgroupContentsView();
    NBItemListServices* itemList = m_itemList.services;
    if (!itemList)
        return;
    // Set before the comparison below, so a changed encoding takes effect even when the newsgroups
    // are the same.
    itemList->setEncoding(stringEncoding);
    if (itemList->newsgroups() == groups)
        return;
    // The old groups are taken out before the search is cleared, and the new ones go in last, so
    // the list never holds the new groups with the old search.
    itemList->setNewsgroups(std::nullopt);
    m_searchField->setText(QString());
    itemList->setSearch("");
    if (groups)
        itemList->setNewsgroups(groups);
}

void NimbrelController::focusSearchField() {
    m_searchField->setFocus(Qt::OtherFocusReason);
}

// The sidebar's minimum is tested first and wins even in a window too narrow for both limits. The
// other limit leaves 100 points for the content: in a window 1000 wide, a proposed 950 becomes
// 900.
double NimbrelController::constrainSplitPosition(double proposed) const {
    const double minimum = m_sourceList ? m_sourceList->minimumWidth() : 0;
    if (minimum > proposed)
        return minimum;
    const double maximum = m_window->width() - 100.0;
    if (proposed > maximum)
        return maximum;
    return proposed;
}

void NimbrelController::splitViewDidResizeSubviews(double width) {
    if (m_isLoadingNIB)
        return;
    // The larger of the two widths is used because the splitter may not have been laid out yet.
    // With a total of 1000, a width of 200 gives sizes of 200 and 800, a footer gap of 200 and a
    // spacer of 192.
    const int total = std::max(m_mainSplitView->width(), m_window->width());
    m_mainSplitView->setSizes({static_cast<int>(width), std::max(0, total - static_cast<int>(width))});
    // The footer area starts where the content side starts.
    m_footerGap->setFixedWidth(static_cast<int>(width));
    // Stored on each call, so a drag saves the width as it goes and the next launch starts from
    // the last one.
    m_context.defaults.setDouble(width, platform::NBPrefKeyMainSplitWidth);
    m_context.defaults.synchronize();
    m_leftToolbarGapItem->setWidth(width);
    if (m_sourceList)
        m_sourceList->updateInfoWindowPosition();
}
