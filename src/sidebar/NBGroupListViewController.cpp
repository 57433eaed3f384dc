// SPDX-License-Identifier: MIT
#include "NBGroupListViewController.h"

#include "AppFolders.h"
#include "LocalizedStrings.h"
#include "LayerHostWidget.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBCategoriesBackgroundView.h"
#include "NBEngine.h"
#include "NBEngineDoor.h"
#include "NBFormatter.h"
#include "NBGroupListCategoryCell.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupBrowser.h"
#include "NBNewsgroupBrowserModel.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupListItem.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "RunLoop.h"
#include "ResponderChain.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"
#include "ZCListHeaderView.h"
#include "ZCSpinnerLayer.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Builds the newsgroup pane and switches it between the hierarchy browser, the search list and the
// Directory. setServer() and setDatabase() feed the browser's model, and the server also supplies
// the snapshot that the status text counts. m_visible decides which view answers for the
// selection, the status and a reload, while m_directorySelected remembers whether a search was
// started from the Directory or the hierarchy. During a list load an overlay covers the topics, a
// timer refreshes the snapshot and a door observer waits for the end. Delayed callbacks check
// m_alive before they touch the controller.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Black at half opacity over the Directory's topics with a rounded box in
// its centre: a turning spinner and "Loading Newsgroups..." in white.
class LoadingOverlay : public QWidget {
public:
    explicit LoadingOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // Runs before m_spinnerHost exists. Qt holds back the resize event of a hidden widget
        // until it is shown, so resizeEvent() does not reach placeSpinner() with a null host here.
        setGeometry(parent->rect());
        // The overlay is not in the parent's layout, so it follows the parent's size by watching
        // its resize events.
        parent->installEventFilter(this);
        m_spinnerHost = new LayerHostWidget(this);
        m_spinnerHost->setObjectName(QStringLiteral("loadingSpinner"));
        // Inside the box's black left end.
        m_spinnerHost->setBackgroundColor(Qt::black);
        m_spinnerHost->resize(kSpinnerSide, kSpinnerSide);
        m_spinner = ZCSpinnerLayer::create();
        m_spinner->setBounds(QRectF(0, 0, kSpinnerSide, kSpinnerSide));
        m_spinner->setPosition(QPointF(kSpinnerSide / 2.0, kSpinnerSide / 2.0));
        m_spinner->setColor(Qt::white);
        m_spinnerHost->rootLayer().addSublayer(m_spinner);
        placeSpinner();
        m_spinner->start();
        raise();
    }
    ~LoadingOverlay() override { m_spinner->stop(); }

    ZCSpinnerLayer& spinner() { return *m_spinner; }

protected:
    static constexpr int kSpinnerSide = 20;

    // Both box() and paintEvent() use this font; measuring with another one would make the box too
    // narrow or too wide for its text.
    QFont textFont() const {
        QFont font = this->font();
        font.setPixelSize(26);
        font.setWeight(QFont::Light);
        return font;
    }
    // Leaves 40 pixels for the spinner before the text and 16 after it. A text 244 wide gives a
    // box 300 wide; in an 800 x 600 overlay it starts at x 250, y 280.
    QRectF box() const {
        const double textWidth =
            std::ceil(QFontMetricsF(textFont()).horizontalAdvance(localized("Loading Newsgroups...")));
        return QRectF(std::floor(width() / 2.0 - (40 + textWidth + 16) / 2), std::floor(height() / 2.0 - 20),
                      40 + textWidth + 16, 40);
    }
    // The spinner sits in the box's left end, where the text leaves room for it.
    void placeSpinner() {
        // With a spinner side of 20 in a box 40 high, an inset of 10 centres it vertically and
        // leaves 10 pixels before the text.
        const QRectF b = box();
        m_spinnerHost->move(static_cast<int>(b.left() + 10), static_cast<int>(b.top() + 10));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Returning false lets the parent handle its own events as usual.
        return false;
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeSpinner();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
        const QString text = localized("Loading Newsgroups...");
        const QRectF b = box();
        QPainterPath path;
        path.addRoundedRect(b, 20, 20);
        p.fillPath(path, Qt::black);
        p.setPen(Qt::white);
        p.setFont(textFont());
        // The width less 52 is the text's width plus 4, a little slack so that rounding does not
        // clip the last letter.
        p.drawText(QRectF(b.left() + 40, b.top(), b.width() - 52, b.height()), Qt::AlignVCenter, text);
    }

private:
    LayerHostWidget* m_spinnerHost = nullptr;
    std::shared_ptr<ZCSpinnerLayer> m_spinner;
};

} // namespace

NBGroupListViewController::NBGroupListViewController(NBEngine& engine, NBApplicationServices& application)
    : m_engine(engine), m_app(application), m_defaults(engine.defaults()),
      m_chain(std::make_unique<ResponderChain>([this]() -> Responder* { return this; })) {
    buildViews();
}

// m_alive goes first, so callbacks holding a weak copy find it expired. The timer, the door token
// and the delayed requests follow, then the lists and headers lose their pointers to this object,
// all before the widgets are deleted.
NBGroupListViewController::~NBGroupListViewController() {
    m_alive.reset();
    if (m_pollTimer)
        m_pollTimer->invalidate();
    m_doorToken = {};
    m_engine.runLoop().cancelPreviousPerformRequests(this);
    if (m_searchList)
        m_searchList->setDelegate(nullptr);
    if (m_directoryGroupList)
        m_directoryGroupList->setDelegate(nullptr);
    if (m_searchHeader)
        m_searchHeader->setListView(nullptr);
    if (m_directoryHeader)
        m_directoryHeader->setListView(nullptr);
    // The stacked views are Qt children of m_view and go with it, as does a loading overlay on the
    // topics. The footer is a separate widget and needs its own delete.
    delete m_view.data();
    delete m_footer.data();
}

// Reads the array of dictionaries that storeSort() writes. Entries without a string "key" are
// skipped, and a missing or non-boolean "ascending" counts as true, so {key: "name"} alone sorts
// by name ascending. When nothing usable is left, the result is header count, largest first.
std::vector<ZCSortDescriptor> NBGroupListViewController::storedSort(const char* key) const {
    std::vector<ZCSortDescriptor> out;
    const platform::Value stored = m_defaults.objectForKey(key);
    if (const auto* array = stored.array())
        for (const platform::Value& v : *array)
            if (const platform::Value* k = v.find("key"); k && k->string()) {
                const platform::Value* a = v.find("ascending");
                out.push_back({*k->string(), !a || !a->boolValue() || *a->boolValue()});
            }
    if (out.empty())
        out.push_back({"count", false});
    return out;
}

// An empty list is stored as an empty array, which storedSort() turns back into the default order.
void NBGroupListViewController::storeSort(const char* key, const std::vector<ZCSortDescriptor>& descriptors) {
    platform::ValueArray array;
    for (const ZCSortDescriptor& d : descriptors)
        array.emplace_back(platform::ValueDictionary{{"key", platform::Value(d.key)},
                                                     {"ascending", platform::Value(d.ascending)}});
    m_defaults.setObject(platform::Value(std::move(array)), key);
}

// Makes a flat list together with its header, which is returned through the reference. The sort
// callback keeps sortKey as a bare pointer, so it must stay valid as long as the header does;
// callers pass string literals.
ZCLayerListView* NBGroupListViewController::makeFlatList(ZCListHeaderView*& header,
                                                         const std::string& autosaveName,
                                                         const char* sortKey) {
    auto* list = new ZCLayerListView();
    header = new ZCListHeaderView(nullptr, &m_defaults);
    ZCListColumn& count = header->addColumn(localized("Header Count"), "count");
    count.setWidth(160);
    count.setTextAlignment(2);
    header->addColumn(localized("Name"), "name");
    header->setFlexibleColumn("name");
    header->setAutosaveName(autosaveName);
    // The header's client is this controller and not the list, so column changes arrive at
    // columnsDidResize() and its sister methods.
    header->setListView(this);
    header->setSortDescriptors(storedSort(sortKey));
    ZCListHeaderView* h = header;
    // A new sort order is saved, shown in the header and applied to the rows already held, without
    // a new search. The comparison with m_searchList has to happen when the callback runs, because
    // that member is assigned only after this function has returned.
    header->bindSortDescriptors([this, h, sortKey, list](const std::vector<ZCSortDescriptor>& descriptors) {
        storeSort(sortKey, descriptors);
        h->setSortDescriptors(descriptors);
        if (list == m_searchList)
            setSearchListData(sortSearchResults(m_searchListData));
        else if (m_directoryListData)
            setDirectoryListData(sortSearchResults(*m_directoryListData));
    });
    header->setFixedHeight(22);
    list->setHeaderView(header);
    list->setDelegate(this);
    list->setBackgroundColor(Qt::white);
    list->setAllowsMultipleSelection(true);
    list->setAllowsEmptySelection(true);
    list->setVerticalMotionCanBeginDrag(false);
    list->setAutosaveName(QString::fromStdString(autosaveName));
    return list;
}

// Runs once, from the constructor. The widgets are created without a parent and get one when they
// are added to the stack, the splitter or the scroll area; the footer stays outside m_view because
// the host asks for it separately.
void NBGroupListViewController::buildViews() {
    m_view = new QWidget();
    m_view->setObjectName(QStringLiteral("groupListView"));
    m_stack = new QStackedLayout(m_view);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_browser = new NBNewsgroupBrowser();
    m_browser->setKeyHandler([this](QKeyEvent& event) { return keyDown(event); });
    m_browser->preview().setOpenHandler([this] { openSelectedNewsgroups(); });
    QObject::connect(m_browser, &QAbstractItemView::doubleClicked, m_browser,
                     [this](const QModelIndex& index) {
                         // Hierarchy levels have no newsgroup of their own, so a double click on
                         // one subscribes nothing.
                         if (m_browser->browserModel().newsgroupAt(index))
                             openSelectedNewsgroups();
                     });
    m_stack->addWidget(m_browser);

    setupSearchView();
    m_stack->addWidget(m_searchList);

    m_directory = new QSplitter(Qt::Vertical);
    m_categoriesBackground = new NBCategoriesBackgroundView();
    // A click on the empty background drops the chosen topic, as the topic handler does when it is
    // given no name.
    m_categoriesBackground->setClickHandler([this] { setSelectedButton(std::nullopt); });
    auto* backgroundLayout = new QVBoxLayout(m_categoriesBackground);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    m_categoriesScrollView = new QScrollArea();
    m_categoriesScrollView->setFrameShape(QFrame::NoFrame);
    m_categoriesScrollView->setWidgetResizable(true);
    m_categoriesScrollView->setAttribute(Qt::WA_TranslucentBackground);
    m_categoriesScrollView->viewport()->setAutoFillBackground(false);
    m_categoriesView = new NBCategoriesView();
    m_categoriesView->setTopicHandler([this](const std::optional<std::string>& name) {
        if (name)
            directoryButtonClicked(*name);
        else
            setSelectedButton(std::nullopt);
    });
    m_categoriesScrollView->setWidget(m_categoriesView);
    // The scroll area makes its widget fill its background, which this
    // translucent view never paints: Qt would then take the topics as opaque
    // and never repaint the panel beneath them, leaving whatever was drawn
    // there before (the loading box, the previous pane) behind the topics.
    m_categoriesView->setAutoFillBackground(false);
    backgroundLayout->addWidget(m_categoriesScrollView);
    m_directory->addWidget(m_categoriesBackground);
    m_directoryGroupList = makeFlatList(m_directoryHeader, "directorylist", "NBCategoryListSortDescriptors");
    m_directory->addWidget(m_directoryGroupList);
    m_directory->setChildrenCollapsible(true);
    m_stack->addWidget(m_directory);
    setDirectoryListVisible(false);
    // An empty path stands for a support folder that could not be had.
    if (auto support = m_engine.folders().applicationSupportFolder(); support.ok())
        loadDirectory(support.path);
    else
        loadDirectory({});
    // Set directly and not through setVisibleView(), so it must agree with the initial value of
    // m_visible: status() and selectedNewsgroups() go by that field, not by the stack.
    m_stack->setCurrentWidget(m_browser);

    m_footer = new QWidget();
    auto* footerLayout = new QVBoxLayout(m_footer);
    footerLayout->setContentsMargins(8, 2, 8, 2);
    m_statusLabel = new QLabel();
    m_statusLabel->setAlignment(Qt::AlignCenter);
    footerLayout->addWidget(m_statusLabel);
    updateStatusLabel();
}

void NBGroupListViewController::setupSearchView() {
    m_searchList = makeFlatList(m_searchHeader, "newsgroupsearch", "NBNewsgroupSearchSortDescriptors");
}

QWidget* NBGroupListViewController::view() {
    return m_view;
}

QWidget* NBGroupListViewController::footerView() {
    return m_footer;
}

void NBGroupListViewController::focusList() {
    m_browser->setFocus(Qt::OtherFocusReason);
}

// ---- Server, database and the newsgroup list

void NBGroupListViewController::setServer(NBServer* server) {
    if (server == m_server)
        return;
    // The order matters: the model needs the new server before column zero is loaded, and the
    // snapshot is replaced before reloadData(), which may run a search over it. A null server
    // leaves an empty snapshot.
    m_server = server;
    m_browser->browserModel().setSource(m_database, m_server,
                                        m_defaults.stringForKey("NBAllGroupsSortMethod").value_or("Count"));
    m_browser->loadColumnZero();
    updateNewsgroupCount();
    reloadData();
}

void NBGroupListViewController::setDatabase(NBNewsgroupDatabase* database) {
    if (database == m_database)
        return;
    // The snapshot is left alone, since it comes from the server and not from the database.
    m_database = database;
    m_browser->browserModel().setSource(m_database, m_server,
                                        m_defaults.stringForKey("NBAllGroupsSortMethod").value_or("Count"));
    m_browser->loadColumnZero();
}

void NBGroupListViewController::updateNewsgroupCount() {
    // NBServer::newsgroups() copies the array under the server's lock.
    setNewsgroupList(m_server ? m_server->newsgroups() : NewsgroupList{});
}

void NBGroupListViewController::setNewsgroupList(NewsgroupList list) {
    statusWillChange();
    m_newsgroupList = std::move(list);
    statusDidChange();
}

// The status is computed and not stored, so changes to the fields it reads are bracketed by this
// call and statusDidChange(). Changing a field before this call would let observers read the new
// text as the old value.
void NBGroupListViewController::statusWillChange() {
    willChangeValue(kStatusKey);
}

void NBGroupListViewController::statusDidChange() {
    didChangeValue(kStatusKey);
    updateStatusLabel();
}

void NBGroupListViewController::updateStatusLabel() {
    // The label is made near the end of buildViews() and is null until then.
    if (m_statusLabel)
        m_statusLabel->setText(QString::fromStdString(status()));
}

// Counts what the shown view holds. In the Directory that is the chosen topic's groups, or the
// whole snapshot while no topic is chosen: a topic with 12 groups reads "12 newsgroups". A search
// that found nothing reads "No newsgroups" even when the snapshot is full.
std::string NBGroupListViewController::status() const {
    size_t count = m_newsgroupList.size();
    if (m_visible == VisibleView::Directory && m_directoryListData)
        count = m_directoryListData->size();
    else if (m_visible == VisibleView::SearchList)
        count = m_searchListData.size();
    if (count == 0)
        return "No newsgroups";
    if (count == 1)
        return "1 newsgroup";
    std::string format = platform::localizedString("%@ newsgroups");
    const std::string number = util::NBFormatter::formattedNumber(static_cast<int64_t>(count));
    // A translation without the placeholder is shown as it stands, with no number.
    if (size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, number);
    return format;
}

platform::Value NBGroupListViewController::valueForKey(std::string_view key) const {
    if (key == kStatusKey)
        return platform::Value(status());
    return platform::Observable::valueForKey(key);
}

// ---- Switching views

void NBGroupListViewController::setVisibleView(VisibleView view) {
    statusWillChange();
    m_visible = view;
    switch (view) {
    case VisibleView::Browser:
        m_stack->setCurrentWidget(m_browser);
        break;
    case VisibleView::SearchList:
        m_stack->setCurrentWidget(m_searchList);
        break;
    case VisibleView::Directory:
        m_stack->setCurrentWidget(m_directory);
        break;
    }
    statusDidChange();
}

// What happens depends on the search text and on m_directorySelected. Without text, a browser
// already shown only takes the focus. With text, a search begun from the hierarchy is run again
// and stays on screen, while one begun from the Directory is cleared before the browser appears.
// So "linux" typed in the Directory is gone after a change to All Groups.
void NBGroupListViewController::showHierarchyWithFocus(bool focus) {
    const std::string search = activeSearch().value_or("");
    if (search.empty()) {
        if (m_visible == VisibleView::Browser) {
            if (focus) {
                std::weak_ptr<bool> alive = m_alive;
                // The request is registered under this, which lets the destructor cancel it by
                // that key; the weak flag stops a call that still gets through.
                m_engine.runLoop().performAfterDelay(
                    0.1,
                    [this, alive] {
                        if (alive.lock())
                            m_browser->setFocus(Qt::OtherFocusReason);
                    },
                    this);
            }
            return;
        }
    } else {
        if (!m_directorySelected) {
            setSearch(search);
            return;
        }
        setSearch("");
    }
    std::optional<std::string> remembered;
    // Must be read before the view changes, because selectedNewsgroups() asks the view named by
    // m_visible. Only a single selected group is followed into the browser; with several there is
    // no one path to open.
    if (auto selected = selectedNewsgroups(); selected && selected->size() == 1)
        remembered = selected->front()->name();
    setVisibleView(VisibleView::Browser);
    // A browser that has rows and a current one is left alone, so its open path survives a visit
    // to another view.
    if (!m_browser->currentIndex().isValid() || m_browser->browserModel().rowCount() == 0)
        m_browser->loadColumnZero();
    if (remembered)
        m_browser->setPathToNewsgroup(*remembered);
    m_directorySelected = false;
    if (focus)
        m_browser->setFocus(Qt::OtherFocusReason);
}

// The mirror of showHierarchyWithFocus(): text searched from the Directory is searched again, text
// from the hierarchy is cleared first. When the Directory is already shown without a search, it
// returns without moving the focus.
void NBGroupListViewController::showDirectoryWithFocus(bool focus) {
    const std::string search = activeSearch().value_or("");
    if (search.empty()) {
        if (m_visible == VisibleView::Directory)
            return;
    } else {
        if (m_directorySelected) {
            setSearch(search);
            return;
        }
        setSearch("");
    }
    setVisibleView(VisibleView::Directory);
    m_directorySelected = true;
    if (focus)
        m_directory->setFocus(Qt::OtherFocusReason);
}

void NBGroupListViewController::showSearchListView() {
    setVisibleView(VisibleView::SearchList);
}

void NBGroupListViewController::reloadData() {
    // Does nothing while the pane is not on screen, so a caller cannot rely on it to bring a
    // hidden view up to date.
    if (!m_view || !m_view->window() || !m_view->isVisible())
        return;
    switch (m_visible) {
    case VisibleView::Browser:
        m_browser->reloadKeepingSelection();
        break;
    case VisibleView::Directory:
        buildCategoryList();
        break;
    case VisibleView::SearchList:
        setSearch(activeSearch().value_or(""));
        break;
    }
}

std::optional<NBGroupListServices::NewsgroupList> NBGroupListViewController::selectedNewsgroups() const {
    // Rows that are not newsgroup items are left out, so the result can be shorter than the list's
    // selection.
    auto objects = [](const ZCLayerListView& list) {
        NewsgroupList groups;
        for (const ZCListItem& item : list.selectedObjects())
            if (auto* i = dynamic_cast<NBNewsgroupListItem*>(item.get()))
                groups.push_back(i->newsgroup());
        return groups;
    };
    switch (m_visible) {
    case VisibleView::Browser:
        return m_browser->selectedNewsgroups();
    case VisibleView::Directory:
        return objects(*m_directoryGroupList);
    case VisibleView::SearchList:
        return objects(*m_searchList);
    }
    // Reached only when m_visible holds none of the three values.
    platform::conditionFailed("no view selected");
    return std::nullopt;
}

// ---- Loading

void NBGroupListViewController::setLoading(bool loading) {
    // The overlay's existence is the loading state. Ignoring a repeated call keeps it to one
    // overlay, one timer and one observer at a time.
    if (loading == isLoading())
        return;
    if (!loading) {
        stopLoading();
        return;
    }
    m_loadingOverlay = new LoadingOverlay(m_categoriesBackground);
    m_loadingOverlay->show();
    std::weak_ptr<bool> alive = m_alive;
    // Replacing the snapshot twice a second lets the status text follow the server's list while it
    // grows.
    m_pollTimer = m_engine.runLoop().scheduledTimer(0.5, true, [this, alive](platform::Timer&) {
        if (alive.lock())
            updateNewsgroupCount();
    });
    m_doorToken = m_engine.door().addObserver([this, alive](const NBEngineEventBatch& batch) {
        for (const NBEngineEvent& event : batch) {
            // Tested again for each event, since listLoadEnded() can end the loading in the middle
            // of a batch; the remaining events are then dropped.
            if (!alive.lock() || !isLoading())
                return;
            const auto* op = std::get_if<NBOperationEvent>(&event);
            // Events without endings report an operation that is still under way, and other kinds
            // of operation do not concern the loading.
            if (op && !op->endings.empty() &&
                std::dynamic_pointer_cast<NBNewsgroupListLoadOperation>(op->operation))
                listLoadEnded(op->operation);
        }
    });
}

void NBGroupListViewController::listLoadEnded(const std::shared_ptr<NBNetworkOperation>& operation) {
    if (!m_server)
        return;
    // A list load of another server leaves this pane loading: the loading
    // ends only when no list load of this pane's server is waiting or running.
    auto queue = m_engine.networkOf(m_server).operationQueue();
    if (queue) {
        // The ended operation may still be in the queue, so it is not counted as pending. With two
        // list loads waiting, the end of the first finds the second and returns; the end of the
        // second finds no other and stops the loading. Without a queue nothing counts as pending.
        for (const auto& pending : queue->operationsOfType<NBNewsgroupListLoadOperation>())
            if (pending != operation)
                return;
    }
    stopLoading();
    // Fetches the list once more, as groups may have arrived since the last tick of the timer.
    updateNewsgroupCount();
}

void NBGroupListViewController::stopLoading() {
    if (m_pollTimer)
        m_pollTimer->invalidate();
    m_pollTimer.reset();
    m_doorToken = {};
    // Deleting the overlay clears the QPointer, which is what turns isLoading() false. With no
    // overlay the delete does nothing.
    delete m_loadingOverlay.data();
}
