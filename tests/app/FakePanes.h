// SPDX-License-Identifier: MIT
// Small panes for the main window's tests: a sidebar, an item list, a
// transfers pane, a newsgroup-list pane and a web view that record what the
// window asks of them, and a responder whose actions and enabled states a
// test sets.
#pragma once

#include "NBContentsController.h"
#include "NBGroupListServices.h"
#include "NBItemListServices.h"
#include "NBMessageServices.h"
#include "NBNewsgroup.h"
#include "NBPreferencesServices.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NullTransfersServices.h"
#include "NimbrelPanes.h"
#include "Responder.h"
#include "WebView.h"

#include <QFile>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace apptest {

// Implements the actions it is given; records what it performed.
class FakeResponder : public Responder {
public:
    // An action counts as implemented once it has been added, even with a false state: after
    // add("copy:", false) this answers true while validate answers false. That lets a test tell a
    // disabled action from an unknown one.
    bool implements(Action action) const override { return m_enabled.count(action.name()) > 0; }
    bool validate(Action action, ActionValidation&) override {
        // Recorded before the lookup, so the request is kept even when the lookup fails.
        validated.push_back(action.name());
        // at() throws std::out_of_range for an action that was not added, so callers have to ask
        // implements first.
        return m_enabled.at(action.name());
    }
    // Records the name without looking at the enabled state; a test that finds a disabled action
    // here knows its caller skipped validation.
    void perform(Action action, void*) override { performed.push_back(action.name()); }
    // Adding a name again replaces its state, which is how a test enables or disables an action
    // between two validations.
    void add(const std::string& action, bool enabled) { m_enabled[action] = enabled; }

    std::vector<std::string> validated;
    std::vector<std::string> performed;

private:
    std::map<std::string, bool> m_enabled;
};

// A pane whose view is a labelled panel.
class FakePane : public NBContentsController {
public:
    explicit FakePane(const QString& name, bool withFooter = false) : m_view(new QWidget) {
        m_view->setObjectName(name);
        m_view->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(m_view);
        // The label becomes a child of the view and is deleted with it, so the destructor doesn't
        // mention it.
        m_label = new QLabel(name, m_view);
        layout->addWidget(m_label);
        if (withFooter) {
            // The footer gets no parent and stays out of the view's layout, because footerView
            // hands it out as a widget of its own. The destructor therefore deletes it separately.
            m_footer = new QLabel(name + QStringLiteral(" footer"));
            m_footer->setObjectName(name + QStringLiteral("Footer"));
        }
    }
    ~FakePane() override {
        // The pane owns its view even after a window has placed it in a layout. Deleting a child
        // widget takes it out of its parent, so the pane has to go before that parent does; the
        // other order would delete the view twice.
        delete m_view;
        // Null for a pane made without a footer, and deleting null does nothing.
        delete m_footer;
    }
    QWidget* view() override { return m_view; }
    void focusList() override { ++focusCount; }
    QWidget* footerView() override { return m_footer; }
    void setSearch(const std::string& search) override {
        // The base class keeps its own handling of the search; the list below adds the history,
        // including repeated and empty searches.
        NBContentsController::setSearch(search);
        searches.push_back(search);
    }
    // Points into the pane itself, so the responder must not be used after the pane is gone.
    Responder* responder() override { return &actions; }

    QLabel* label() const { return m_label; }
    FakeResponder actions;
    int focusCount = 0;
    std::vector<std::string> searches;

private:
    QWidget* m_view;
    QLabel* m_label = nullptr;
    QLabel* m_footer = nullptr;
};

// A sidebar node over a fixed list of newsgroups. One group makes it a newsgroup node; none or
// several make it act as a folder, with no single newsgroup to offer.
class FakeNode : public NBSourceListNodeServices {
public:
    FakeNode(std::vector<std::shared_ptr<NBNewsgroup>> groups, uint64_t encoding)
        : m_groups(std::move(groups)), m_encoding(encoding) {}
    std::shared_ptr<NBNewsgroup> newsgroup() const override {
        // With groups {a} this is a; with {} or {a, b} it is null, and callers have to use
        // newsgroups instead.
        return m_groups.size() == 1 ? m_groups[0] : nullptr;
    }
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const override { return m_groups; }
    std::vector<NBSourceListNodeServices*> childNodes() const override { return {}; }
    // With several groups the name is that of the first, although newsgroup answers null for such
    // a node. The first entry must not be null.
    std::string name() const override { return m_groups.empty() ? "folder" : m_groups[0]->name(); }
    uint64_t encoding() const override { return m_encoding; }
    std::optional<std::string> selectedPersonality() const override { return std::nullopt; }
    void setSelectedPersonality(std::optional<std::string>) override {}

private:
    std::vector<std::shared_ptr<NBNewsgroup>> m_groups;
    uint64_t m_encoding;
};

// A sidebar without rows. The test plays the user through select and selectNodes, which notify
// observers of the selection keys, while requests coming from the window are appended to the
// public lists.
class FakeSourceList : public NBSourceListServices {
public:
    FakeSourceList() : m_view(new QLabel(QStringLiteral("Sidebar"))) {
        m_view->setObjectName(QStringLiteral("sidebar"));
        m_view->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    }
    ~FakeSourceList() override { delete m_view; }

    // Keeps the server and ignores the database, so a test can check which servers the window
    // started the list with, and in which order.
    void startWithDatabase(NBNewsgroupDatabase*, NBServer* server) override { started.push_back(server); }
    void setSelectedServer(NBServer* server) override { selectedServers.push_back(server); }
    Selection selection() const override { return m_selection; }
    // The pointers are borrowed from the shared nodes held here. After selectNodes or unselectAll
    // replaces that list, they stay valid just as long as the test holds the nodes itself.
    std::vector<NBSourceListNodeServices*> selectedNewsgroupNodes() const override {
        std::vector<NBSourceListNodeServices*> nodes;
        for (const auto& node : m_nodes)
            nodes.push_back(node.get());
        return nodes;
    }
    // Flattens the nodes in selection order without removing duplicates: nodes {a} and {a, b} give
    // a, a, b.
    NewsgroupList selectedNewsgroups() const override {
        NewsgroupList groups;
        for (const auto& node : m_nodes)
            for (const auto& group : node->newsgroups())
                groups.push_back(group);
        return groups;
    }
    NBSourceListNodeServices* selectedNodeForNewsgroup(const std::shared_ptr<NBNewsgroup>&) const override {
        return nullptr;
    }
    std::vector<NBSourceListNodeServices*> favoriteNodes() const override { return {}; }
    NBSourceListNodeServices* lastSelectedNode() const override { return nullptr; }
    void openNewsgroups(const NewsgroupList& groups) override { opened.push_back(groups); }
    // Changes the kind of selection and notifies its observers; the node list stays as it was.
    void selectDirectory() override { select(Selection::Directory); }
    void selectAllGroups() override { select(Selection::AllGroups); }
    void selectDrafts() override { select(Selection::Drafts); }
    void unselectAll() override {
        ++unselectCount;
        // Emptied before the selection changes, so an observer told of Selection::None already
        // finds no selected newsgroups. No separate notice goes out for the newsgroups key.
        m_nodes.clear();
        select(Selection::None);
    }
    // The three header requests share one list, so a test can check their order as well as their
    // kind, for example "new" followed by "all".
    void getNewHeadersForSelectedNewsgroups() override { headerLoads.push_back("new"); }
    void getMoreHeadersForSelectedNewsgroups() override { headerLoads.push_back("more"); }
    void getAllHeadersForSelectedNewsgroups() override { headerLoads.push_back("all"); }
    void setEncodingForSelectedNewsgroups(uint64_t) override {}
    void setBoolForPropertyInSelectedNodes(bool, const std::string&) override {}
    void saveListToDefaults() override {}
    QWidget* view() override { return m_view; }
    double minimumWidth() const override { return 120; }
    Responder* responder() override { return &actions; }
    void updateInfoWindowPosition() override {}
    void windowKeyStateChanged(bool active) override { keyStates.push_back(active); }

    // What a click in the sidebar does: the selection, then the nodes.
    void select(Selection selection) { setValueNotifying(kSelectionKey, m_selection, selection); }
    void selectNodes(std::vector<std::shared_ptr<FakeNode>> nodes) {
        // Observers of this first change still read the previous nodes; the new ones are in place
        // when the second key is announced.
        select(Selection::Newsgroups);
        // The two calls have to enclose the assignment: what observers read after didChangeValue
        // must already be the new nodes. Moving the assignment outside the pair would announce a
        // change that has not happened yet or is already over.
        willChangeValue(kSelectedNewsgroupsKey);
        m_nodes = std::move(nodes);
        didChangeValue(kSelectedNewsgroupsKey);
    }

    FakeResponder actions;
    std::vector<NBServer*> started;
    std::vector<NBServer*> selectedServers;
    std::vector<NewsgroupList> opened;
    std::vector<std::string> headerLoads;
    std::vector<bool> keyStates;
    int unselectCount = 0;

private:
    QLabel* m_view;
    Selection m_selection = Selection::None;
    // Shared ownership keeps the nodes alive while raw pointers to them are handed out, even if
    // the test drops its own references.
    std::vector<std::shared_ptr<FakeNode>> m_nodes;
};

// Both the pane the window shows and the service it talks to, in one object. The newsgroups it was
// given appear as text in the label, so they can also be seen in a screenshot.
class FakeItemList : public FakePane, public NBItemListServices {
public:
    FakeItemList() : FakePane(QStringLiteral("itemList"), true) {}
    std::optional<NewsgroupList> newsgroups() const override { return m_groups; }
    void setNewsgroups(std::optional<NewsgroupList> groups) override {
        // No list and an empty list stay distinct in newsgroups, although the label shows the same
        // text for both.
        m_groups = std::move(groups);
        // Counts each call, even one with an unchanged list, so a test can notice needless
        // reloads.
        ++setNewsgroupsCount;
        QString names;
        if (m_groups)
            for (const auto& group : *m_groups)
                names += QString::fromStdString(group->name()) + u'\n';
        // Each name ends in a line break: groups a and b give "a", "b" on two lines. An empty
        // string therefore means there was no group to show.
        label()->setText(names.isEmpty() ? QStringLiteral("(no newsgroups)") : names);
    }
    void setEncoding(uint64_t encoding) override { encodings.push_back(encoding); }
    // The qualified name is needed: a plain setSearch would call this override again without end.
    void setSearch(const std::string& search) override { FakePane::setSearch(search); }
    void uploadFiles(const std::vector<std::string>& paths) override { uploads.push_back(paths); }
    void flushDeletedItems() override { ++flushCount; }
    void loadItemIDs(const ObjectIDList&) override {}
    void loadUnloadedItemIDs(const ObjectIDList&) override {}
    void loadItemChildren(const NBRef<NBDatabaseObject>&) override {}
    void loadFileParts(const ObjectList&) override {}
    ObjectList selectedObjects() override { return {}; }
    void newMessage() override {}
    void replyToMessage() override {}
    void replyToAllGroups() override {}
    const QImage* iconForFileType(const std::optional<std::string>&, int) override { return nullptr; }

    std::vector<uint64_t> encodings;
    std::vector<std::vector<std::string>> uploads;
    int setNewsgroupsCount = 0;
    int flushCount = 0;

private:
    std::optional<NewsgroupList> m_groups;
};

// A transfers pane that moves no data. Calls it does not override fall through to
// NullTransfersServices; those overridden here are counted or stored, and the test sets the
// answers in the public fields.
class FakeTransfers : public FakePane, public NullTransfersServices {
public:
    FakeTransfers() : FakePane(QStringLiteral("transfers"), true) {}
    void downloadItems(const std::vector<std::shared_ptr<NBTransferObject>>& items,
                       const std::optional<std::string>&, bool) override {
        // Keeps one entry per call, not per item, so two downloads of one item each differ from
        // one download of two. The folder and the flag are not recorded.
        downloads.push_back(items);
    }
    void uploadSet(std::shared_ptr<NBUploadSet> set) override { uploadSets.push_back(std::move(set)); }
    bool isPaused() const override { return paused; }
    void setPaused(bool value) override { paused = value; }
    void restoreTransfers() override { ++restoreCount; }
    bool confirmQuit() override {
        ++confirmCount;
        // Set quitAllowed to false to play a user who refuses to quit; confirmCount shows whether
        // the question was asked at all.
        return quitAllowed;
    }
    void updateDockIcon() override { ++dockUpdates; }
    void resetDockIcon() override { ++dockResets; }

    bool quitAllowed = true;
    bool paused = false;
    int confirmCount = 0;
    int restoreCount = 0;
    int dockUpdates = 0;
    int dockResets = 0;
    std::vector<std::vector<std::shared_ptr<NBTransferObject>>> downloads;
    std::vector<std::shared_ptr<NBUploadSet>> uploadSets;
};

// A newsgroup-list pane, made without a footer, so footerView answers null. It remembers which of
// its two modes was shown last and logs the switches; the test fills in selection to play the
// user's choice.
class FakeGroupList : public FakePane, public NBGroupListServices {
public:
    FakeGroupList() : FakePane(QStringLiteral("groupList")) {}
    void setServer(NBServer* server) override { m_server = server; }
    void setDatabase(NBNewsgroupDatabase* database) override { m_database = database; }
    void showHierarchy() override {
        // The flag holds the current mode for directorySelected, while shows keeps the history,
        // repeated calls included.
        m_directory = false;
        shows.push_back("hierarchy");
    }
    void showDirectory() override {
        m_directory = true;
        shows.push_back("directory");
    }
    bool directorySelected() const override { return m_directory; }
    // Replaces the groups of an earlier call and leaves the mode alone.
    void showNewNewsgroups(const NewsgroupList& groups) override { newGroups = groups; }
    // Starts as no value, which is distinct from an empty list; a test can set either.
    std::optional<NewsgroupList> selectedNewsgroups() const override { return selection; }
    void reloadData() override { ++reloads; }
    // Keeps the sequence rather than the last state, so a test can see that true was followed by
    // false.
    void setLoading(bool loading) override { loadingStates.push_back(loading); }

    NBServer* server() const { return m_server; }
    std::optional<NewsgroupList> selection;
    NewsgroupList newGroups;
    std::vector<std::string> shows;
    std::vector<bool> loadingStates;
    int reloads = 0;

private:
    NBServer* m_server = nullptr;
    NBNewsgroupDatabase* m_database = nullptr;
    bool m_directory = false;
};

// Message services with no message, thread or composer behind them. Requests to open a window by
// message ID or article number are recorded with their server or group; most other calls do
// nothing or answer empty.
class FakeMessageServices : public NBMessageServices {
public:
    QWidget* messagePaneView() override { return nullptr; }
    void setEncoding(uint64_t) override {}
    void forceEncoding(uint64_t) override {}
    void cancelLoading() override {}
    NBRef<NBMessage> currentMessage() const override { return {}; }
    void setCurrentMessage(const NBRef<NBMessage>&) override {}
    NBRef<NBMessageThread> thread() const override { return {}; }
    void setThread(const NBRef<NBMessageThread>&) override {}
    NBRef<NBMessage> selectedMessage() const override { return {}; }
    void showMessage(const NBRef<NBMessage>&) override {}
    void showThread(const NBRef<NBMessageThread>&) override {}
    void showFile(const NBRef<NBFile>&) override {}
    void readStatusUpdated() override {}
    bool canPrint() const override { return false; }
    void print() override {}
    bool showRawText() const override { return false; }
    void setShowRawText(bool) override {}
    bool showFullHeaders() const override { return false; }
    void setShowFullHeaders(bool) override {}
    std::optional<std::string> replyEmailMessage() const override { return std::nullopt; }
    std::optional<std::string> forwardEmailMessage() const override { return std::nullopt; }
    std::optional<util::NBStyledText> replyText() const override { return std::nullopt; }
    bool spaceKeyPressed(bool) override { return false; }
    void openMessageWindow(const std::vector<NBRef<NBDatabaseObjectID>>&, NBItemListServices*,
                           const NBRef<NBDatabaseObjectID>&) override {}
    void openMessageWindowForMessageID(const std::string& id, NBServer* server) override {
        messageIDs.emplace_back(id, server);
    }
    void openMessageWindowForArticleNumber(int64_t number,
                                           const std::shared_ptr<NBNewsgroup>& group) override {
        // Sharing the group keeps it alive for the test's later comparison.
        articles.emplace_back(number, group);
    }
    void openComposer(const NBRef<NBDatabaseObject>&, const std::vector<std::shared_ptr<NBNewsgroup>>&,
                      NBSourceListNodeServices*, const std::optional<util::NBStyledText>&) override {}
    bool confirmQuit() override {
        ++confirmCount;
        // Messages do not hold up quitting here, so a refusal in a test has to come from
        // elsewhere, such as FakeTransfers with quitAllowed false.
        return true;
    }
    int confirmCount = 0;
    std::vector<std::pair<std::string, NBServer*>> messageIDs;
    std::vector<std::pair<int64_t, std::shared_ptr<NBNewsgroup>>> articles;
};

// Logs the names of most calls in one shared list, so their order across methods can be checked.
// The rules calls do nothing and leave no entry.
class FakePreferences : public NBPreferencesServices {
public:
    void showWindow() override { calls.push_back("showWindow"); }
    void showServersPane() override { calls.push_back("showServersPane"); }
    void showServersAddingIfNeeded() override { calls.push_back("showServersAddingIfNeeded"); }
    void showRulesPane() override {}
    void commitChanges() override { calls.push_back("commitChanges"); }
    void addKillRuleForAddress(const std::string&) override {}
    std::vector<std::string> calls;
};

// A web view that shows local pages as rich text and lets the test finish
// or fail loads.
class FakeWebView : public WebView {
public:
    // With link opening off, a click does not make the text browser navigate by itself, and the
    // content stays what load put there.
    FakeWebView() : m_browser(new QTextBrowser) { m_browser->setOpenLinks(false); }
    ~FakeWebView() override {
        // Once the browser has been placed in another widget, that parent deletes it; here it is
        // deleted just when it has none.
        if (!m_browser->parent())
            delete m_browser;
    }
    QWidget* widget() override { return m_browser; }
    void setDelegate(Delegate delegate) override { m_delegate = std::move(delegate); }
    // Records the request and returns without reporting a result. The delegate hears nothing until
    // the test calls finishLoad or failLoad, so a test can inspect the state while a load is
    // pending.
    void load(const QUrl& url, int timeoutSeconds, bool ignoreCache) override {
        // Set at once, so url answers the requested address even before the load finishes or after
        // it fails.
        m_url = url;
        loads.push_back({url, timeoutSeconds, ignoreCache});
        // Pages from the program's resources are really shown; for other schemes nothing is
        // fetched and the previous content stays.
        if (url.scheme() == QLatin1String("qrc")) {
            // QFile reaches resources through a leading colon: qrc:/pages/start.html becomes
            // :/pages/start.html. If the page can't be opened, the browser keeps its earlier
            // content.
            QFile page(QLatin1Char(':') + url.path());
            if (page.open(QIODevice::ReadOnly))
                m_browser->setHtml(QString::fromUtf8(page.readAll()));
        }
    }
    QUrl url() const override { return m_url; }
    void runScript(const QString& script) override { scripts.push_back(script); }
    void setScriptObject(const QString& name, const QStringList& methods,
                         std::function<void(const QString&)> call) override {
        // One script object is held at a time; a second call replaces the name, the methods and
        // the callback together.
        scriptObjectName = name;
        scriptMethods = methods;
        m_call = std::move(call);
    }
    // The page calls a method of its script object; false when it has none of that name.
    bool callFromScript(const QString& method) {
        // The callback is tested first because calling an empty std::function throws. The method
        // list is matched exactly, including case.
        if (!m_call || !scriptMethods.contains(method))
            return false;
        m_call(method);
        return true;
    }
    // Runs the delegate's callback directly, before returning, with the address of the latest
    // load; setDelegate has to come first.
    void finishLoad() { m_delegate.didFinishLoad(this, m_url); }
    void failLoad() { m_delegate.didFailLoad(this); }
    void alert(const QString& message) { m_delegate.runAlert(this, message); }

    // The arguments of one load call, kept so that tests can check the timeout and the cache flag
    // too.
    struct Load {
        QUrl url;
        int timeout;
        bool ignoreCache;
    };
    std::vector<Load> loads;
    std::vector<QString> scripts;
    QString scriptObjectName;
    QStringList scriptMethods;

private:
    QTextBrowser* m_browser;
    Delegate m_delegate;
    QUrl m_url;
    std::function<void(const QString&)> m_call;
};

// Panes made by the fakes above; the pointers stay valid while the window lives.
struct FakePaneSet {
    // Not owned. Each pointer is null until the window has called the matching factory, and a
    // second call makes it point to the newer pane.
    FakeSourceList* sourceList = nullptr;
    FakeItemList* itemList = nullptr;
    FakeTransfers* transfers = nullptr;
    FakeGroupList* groupList = nullptr;
    FakePane* drafts = nullptr;
    FakePane* search = nullptr;
    FakeMessageServices* message = nullptr;
    FakePreferences* preferences = nullptr;
    // A list, since more than one web view may be asked for; they stand in the order they were
    // made, and views already destroyed are not removed.
    std::vector<FakeWebView*> webViews;

    // The factories capture this set by address, so it must stay in place and outlive their use.
    // Launch declares its set before the delegate, so the set is destroyed after it.
    NimbrelPanes panes() {
        NimbrelPanes panes;
        panes.makeSourceList = [this](NBApplicationServices&, NBTransfersServices*) {
            auto pane = std::make_unique<FakeSourceList>();
            // The plain pointer is taken while the unique_ptr still owns the pane. In the
            // factories that move it on, get() would answer null afterwards.
            sourceList = pane.get();
            return pane;
        };
        panes.makeItemList = [this](NBApplicationServices&, NBSourceListServices*, NBTransfersServices*) {
            auto pane = std::make_unique<FakeItemList>();
            itemList = pane.get();
            // Handed over as the concrete type, which is both a pane and an item list service.
            return NimbrelPanes::ItemListPane::of(std::move(pane));
        };
        panes.makeTransfers = [this](NBApplicationServices&) {
            auto pane = std::make_unique<FakeTransfers>();
            transfers = pane.get();
            return NimbrelPanes::TransfersPane::of(std::move(pane));
        };
        panes.makeGroupList = [this](NBApplicationServices&) {
            auto pane = std::make_unique<FakeGroupList>();
            groupList = pane.get();
            return NimbrelPanes::GroupListPane::of(std::move(pane));
        };
        panes.makeDrafts = [this](NBApplicationServices&) {
            auto pane = std::make_unique<FakePane>(QStringLiteral("drafts"));
            drafts = pane.get();
            return NimbrelPanes::PlainPane(std::move(pane));
        };
        panes.makeSearch = [this](NBApplicationServices&) {
            auto pane = std::make_unique<FakePane>(QStringLiteral("webSearch"));
            search = pane.get();
            return NimbrelPanes::PlainPane(std::move(pane));
        };
        panes.makeMessageServices = [this](NBApplicationServices&) {
            auto services = std::make_unique<FakeMessageServices>();
            message = services.get();
            // The explicit conversion makes the lambda return the interface type; ownership passes
            // to the caller while message still points to the fake.
            return std::unique_ptr<NBMessageServices>(std::move(services));
        };
        panes.makePreferences = [this](NBApplicationServices&) {
            auto services = std::make_unique<FakePreferences>();
            preferences = services.get();
            return std::unique_ptr<NBPreferencesServices>(std::move(services));
        };
        panes.makeWebView = [this] {
            auto view = std::make_unique<FakeWebView>();
            webViews.push_back(view.get());
            return std::unique_ptr<WebView>(std::move(view));
        };
        return panes;
    }
};

} // namespace apptest
