// SPDX-License-Identifier: MIT
#include "NBItemListController.h"

#include "NBMusicPlayer.h"

#include "NBAppPrefKeys.h"

#include "NBItemListFilterView.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBFileGroup.h"
#include "NBListItem.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBApplicationServices.h"
#include "NBDateColumnFormatter.h"
#include "NBEngine.h"
#include "NBEngineDoor.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListFileSubrow.h"
#include "FreedMemory.h"
#include "NBItemListReleaser.h"
#include "NBItemListRow.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBItemListFetchDatabase.h"
#include "NBNewsgroup.h"
#include "NBPrefKeys.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NBStatusTextWithSpinner.h"
#include "NBTransfersServices.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCColumnCellProvider.h"
#include "ZCLayerListView.h"
#include "ZCListColumn.h"
#include "ZCListHeaderView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSplitter>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace {

// Order and length count as well as content: a list that is a prefix of the other is unequal,
// because both ends are given to std::equal. For example {date up} differs from {date up, size
// up}.
bool sameSort(const std::vector<NBSortDescriptor>& a, const std::vector<NBSortDescriptor>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.key == y.key && x.ascending == y.ascending;
    });
}

// The stored settings are found by these exact strings, so changing one makes the value saved
// under the old name unreachable and the code falls back to its defaults.
constexpr const char kSortDescriptorsKey[] = "NBItemListSortDescriptors";
constexpr const char kShowReadKey[] = "NBShowReadItems";
constexpr const char kVisibleTypesKey[] = "NBItemListVisibleTypes";
constexpr const char kAutohideKey[] = "NBAutohideMessageViewer";
constexpr const char kShapesKey[] = "NBUseShapesForStatus";
constexpr const char kDividerKey[] = "NBItemListDividerPosition";
constexpr int kHeaderHeight = 22;
// One line of the status text with a little air.
constexpr int kStatusHeight = 20;

// Return, Space and Delete reach the controller before the list sees them.
class KeyFilter : public QObject {
public:
    explicit KeyFilter(NBItemListController& controller) : m_controller(controller) {}
    // Returning false lets the event go on to the list, so resizes and window changes are only
    // observed here. A key press is swallowed only when the controller's keyDown answers true.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize:
            // Filters run before the list lays itself out at the new size.
            m_controller.listViewBoundsChangedLater();
            return false;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            m_controller.windowKeyStateChanged();
            return false;
        case QEvent::KeyPress:
            break;
        default:
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        // Main and keypad Return both become 13, Delete and Backspace both become 127, so the
        // controller handles one character per pair. Other keys leave through the default case and
        // stay with the list.
        char32_t c = 0;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            c = 13;
            break;
        case Qt::Key_Space:
            c = 32;
            break;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            c = 127;
            break;
        default:
            return false;
        }
        return m_controller.keyDown(c, key->modifiers());
    }

private:
    NBItemListController& m_controller;
};

// Reads stored data leniently: a value that is no array gives an empty result, and an entry
// without a string key is skipped. Callers take an empty result to mean that no sort is stored and
// choose another.
std::vector<NBSortDescriptor> descriptorsFromValue(const platform::Value& value) {
    std::vector<NBSortDescriptor> out;
    if (const auto* array = value.array())
        for (const platform::Value& v : *array)
            if (const auto* d = v.dictionary()) {
                auto key = d->find("key");
                auto ascending = d->find("ascending");
                if (key != d->end() && key->second.string()) {
                    NBSortDescriptor descriptor;
                    descriptor.key = *key->second.string();
                    // A direction that is missing or no boolean counts as ascending; only a stored
                    // false gives descending.
                    descriptor.ascending = ascending == d->end() || !ascending->second.boolValue() ||
                                           *ascending->second.boolValue();
                    out.push_back(descriptor);
                }
            }
    return out;
}

// The counterpart of descriptorsFromValue: the same two dictionary keys in the same order, so a
// stored list reads back as it was. A key renamed here must be renamed there too.
platform::Value valueFromDescriptors(const std::vector<NBSortDescriptor>& descriptors) {
    platform::ValueArray array;
    for (const NBSortDescriptor& d : descriptors) {
        platform::ValueDictionary dict;
        dict["key"] = platform::Value(d.key);
        dict["ascending"] = platform::Value(d.ascending);
        array.emplace_back(std::move(dict));
    }
    return platform::Value(std::move(array));
}

} // namespace

// The fetcher gets a proxy for the main run loop. The releaser gets a test that is true while no
// fetch is under way and a callback that schedules a memory trim. The settings are read before
// buildViews(), which passes the sort order to the header.
NBItemListController::NBItemListController(NBEngine& engine, Services services)
    : m_engine(engine), m_services(services), m_defaults(engine.defaults()),
      m_fetcher(std::make_unique<NBItemListFetcher>(platform::MainThreadProxy(engine.runLoop()))),
      m_releaser(std::make_unique<NBItemListReleaser>(
          engine.runLoop(), [this] { return !m_isFetchingItems; }, [this] { scheduleMemoryTrim(); })) {
    m_sortDescriptors = descriptorsFromValue(m_defaults.objectForKey(kSortDescriptorsKey));
    if (m_sortDescriptors.empty())
        m_sortDescriptors = {{"date", true}};
    // A missing value means that read items are shown, so absence is tested before the boolean is
    // asked for.
    m_showRead = m_defaults.objectForKey(kShowReadKey).isNull() ? true : m_defaults.boolForKey(kShowReadKey);
    m_visibleTypes = int(m_defaults.integerForKey(kVisibleTypesKey));
    NBItemListRow::setUseShapesForStatus(m_defaults.boolForKey(kShapesKey));
    // Zero or a negative number, as when nothing is stored, leaves the member's initial thumbnail
    // size in place.
    if (const double size = m_defaults.doubleForKey(platform::NBPrefKeyThumbnailSize); size > 0)
        m_thumbnailSize = size;
    m_undoStack = std::make_unique<QUndoStack>();
    buildViews();
    observeSettings();
    m_tokens.push_back(
        engine.door().addObserver([this](const NBEngineEventBatch& batch) { handleEngineEvents(batch); }));
    m_tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        NBMessageServices::kMessageReadNotification, nullptr,
        [this, alive = std::weak_ptr<bool>(m_alive)](const platform::Notification& n) {
            auto* message = static_cast<NBMessage*>(const_cast<void*>(n.object()));
            if (!message)
                return;
            // The posted closure carries its own reference to the message, since the notification
            // only lends a raw pointer. The weak token is tested when the closure runs, because
            // the controller may have been destroyed in between.
            NBRef<NBMessage> ref(message);
            platform::MainThreadProxy(m_engine.runLoop()).post([this, alive, ref] {
                if (alive.lock())
                    messageWasRead(ref);
            });
        }));
}

NBItemListController::~NBItemListController() {
    // Goes first, so that closures already posted to the run loop find the token expired and leave
    // the half-destroyed controller alone.
    m_alive.reset();
    // Cancelled before the joins below, since the thread that runs the opener is one of those
    // waited for.
    if (m_opener)
        m_opener->cancel();
    // Players paused for our music play again when the pane goes.
    if (m_musicPlayer)
        m_musicPlayer->stop();
    m_tokens.clear();
    m_groupRowTokens.clear();
    if (m_headerLoadStatusUpdate)
        m_headerLoadStatusUpdate->invalidate();
    if (m_downloadRowsUpdate)
        m_downloadRowsUpdate->invalidate();
    if (m_memoryTrim)
        m_memoryTrim->invalidate();
    // The fetcher and the releaser were given closures that use this controller, so they go while
    // its other members still exist.
    m_fetcher.reset();
    m_releaser.reset();
    // A std::thread that is destroyed while still joinable ends the program, so every purge thread
    // is waited for here, however long its work takes.
    for (PurgeThread& p : m_purgeThreads)
        if (p.thread.joinable())
            p.thread.join();
    // The list, its event filter and the header are detached first, because deleting the widgets
    // below could otherwise call back into a controller that is being taken apart.
    m_listView->setDelegate(nullptr);
    m_listView->removeEventFilter(m_keyFilter.get());
    m_header->setListView(nullptr);
    // The message pane belongs to the message library, not to this view.
    for (QWidget* child : m_bottomView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setParent(nullptr);
    // Qt deletes child widgets with their parent, so the filter view, the splitter and what they
    // contain go along. The footer was created outside this tree and is deleted separately.
    delete m_view;
    delete m_footer;
}

// Stacks the filter view over a splitter that holds the list and the message pane's container; the
// footer stays a separate widget. The header is filled before the list gets it, and the message
// pane's height is set last, as that needs the finished splitter.
void NBItemListController::buildViews() {
    m_view = new QWidget();
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_filterView = new NBItemListFilterView(m_view);
    m_filterView->hide();
    // Scope and file type matter only together with search terms: without terms filter() returns
    // nothing, so a reload would fetch the same rows again.
    m_filterView->setChangeHandler([this] {
        if (m_searchTerms)
            reloadItems();
    });
    layout->addWidget(m_filterView);
    m_splitView = new QSplitter(Qt::Vertical, m_view);
    m_splitView->setChildrenCollapsible(true);
    layout->addWidget(m_splitView);
    m_listView = new ZCLayerListView();
    m_splitView->addWidget(m_listView);
    m_bottomView = new QWidget();
    auto* bottomLayout = new QVBoxLayout(m_bottomView);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_splitView->addWidget(m_bottomView);
    m_splitView->setStretchFactor(0, 1);
    m_splitView->setStretchFactor(1, 0);

    m_header = new ZCListHeaderView(nullptr, &m_defaults);
    // Columns take the header's height when they are added; a header left at
    // the default widget size would place their titles far below its 22 points.
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setFrame(QRect(0, 0, 900, kHeaderHeight));
    ZCListColumn& icon = m_header->addColumn(QString(), "icon");
    icon.setWidth(65);
    icon.setIsResizable(false);
    icon.setIsSelectable(false);
    icon.setIsDraggable(false);
    m_header->addColumn(QString::fromStdString(platform::localizedString("Subject")), "name")
        .setMinimumWidth(250);
    m_header->addColumn(QString::fromStdString(platform::localizedString("From")), "from").setWidth(160);
    m_header->addColumn(QString::fromStdString(platform::localizedString("Date")), "date").setWidth(130);
    ZCListColumn& size =
        m_header->addColumn(QString::fromStdString(platform::localizedString("Size")), "size");
    size.setWidth(90);
    size.setTextAlignment(2);
    m_header->setFlexibleColumn("name");
    m_header->setAutosaveName("itemlist");
    m_header->setListView(this);
    // The header has a descriptor type of its own, so the list is converted. It is set before the
    // handler below is bound, so showing the stored order cannot pass for a choice by the user.
    std::vector<ZCSortDescriptor> headerSort;
    for (const NBSortDescriptor& d : m_sortDescriptors)
        headerSort.push_back({d.key, d.ascending});
    m_header->setSortDescriptors(headerSort);
    m_header->bindSortDescriptors([this](const std::vector<ZCSortDescriptor>& descriptors) {
        std::vector<NBSortDescriptor> next;
        for (const ZCSortDescriptor& d : descriptors)
            next.push_back({d.key, d.ascending});
        // A copy is needed: listSortDescriptorsChanged() assigns m_sortDescriptors while it still
        // reads the old value through a reference. Passing the member itself would make old and
        // new equal, and a mere change of direction would go unnoticed.
        const std::vector<NBSortDescriptor> old = m_sortDescriptors;
        m_header->setSortDescriptors(descriptors);
        listSortDescriptorsChanged(old, next);
    });
    m_listView->setHeaderView(m_header);

    m_dateFormatter = std::make_unique<NBDateColumnFormatter>();
    QFont dateFont;
    dateFont.setPixelSize(int(NBItemListRow::kFontSize));
    m_dateFormatter->setFont(dateFont);
    // The formatter gets the column's width less 8, the same margin that columnsDidResize() uses.
    // A column 130 wide leaves 122 for the text.
    if (ZCListColumn* date = m_header->columnWithIdentifier("date"))
        m_dateFormatter->setWidth(date->width() - 8);

    m_keyFilter = std::make_unique<KeyFilter>(*this);
    m_listView->installEventFilter(m_keyFilter.get());
    m_listView->setDelegate(this);
    m_listView->setBackgroundColor(Qt::white);
    m_listView->setExpandedRowsKeepHeader(true);
    m_listView->setAllowsMultipleSelection(true);
    m_listView->setAllowsEmptySelection(true);
    m_listView->setSublistsHaveShadows(true);
    m_listView->setRemoveSelectsNextItem(true);
    m_listView->setAutosaveName(QStringLiteral("itemlist"));
    // The observation tokens are collected in m_tokens, which the destructor clears before it
    // takes the list apart.
    m_tokens.push_back(m_listView->addObserver(
        ZCLayerListViewVisibleRowPathsName, "visibleRowPaths", platform::KeyValueObservingOptions::New,
        [this](const platform::KeyValueChange&, const std::string&) { visibleRowPathsChanged(); }));
    // The focus arrives after the window's activation: the rows look again then.
    m_tokens.push_back(m_listView->addObserver(
        "isFirstResponder", "isFirstResponder", platform::KeyValueObservingOptions::New,
        [this](const platform::KeyValueChange&, const std::string&) { windowKeyStateChanged(); }));
    m_tokens.push_back(m_listView->addObserver(
        ZCLayerListViewLastSelectionName, "lastSelection", platform::KeyValueObservingOptions::New,
        [this](const platform::KeyValueChange&, const std::string&) { updateSelectedRow(); }));
    m_tokens.push_back(m_listView->addObserver(
        ZCLayerListViewSelectedObjectsName, "ListViewSelectionChanged",
        platform::KeyValueObservingOptions::New,
        [this](const platform::KeyValueChange&, const std::string&) { selectionDidChange(); }));

    // Has no parent, so it is not part of view(). It is handed out through footerView() and
    // deleted by the destructor.
    m_footer = new QWidget();
    auto* footerLayout = new QHBoxLayout(m_footer);
    footerLayout->setContentsMargins(4, 0, 4, 0);
    m_statusView = new NBStatusTextWithSpinner(m_footer);
    // The status view has no size of its own: without a height it would get
    // none in a layout that hands out space by size hints.
    m_statusView->setMinimumHeight(kStatusHeight);
    footerLayout->addWidget(m_statusView);

    // The stored setting says whether to hide the pane, hence the negation: with nothing stored
    // the pane starts visible.
    setMessageViewVisible(!m_defaults.boolForKey(kAutohideKey), false);
    installMouseHandling();
}

// Both handlers do their work in a closure posted to the main run loop, which first checks that
// the controller still exists. They touch rows and start fetches, which must happen on the main
// thread.
void NBItemListController::observeSettings() {
    m_tokens.push_back(m_defaults.observeKey(
        kShapesKey, [this, alive = std::weak_ptr<bool>(m_alive)](const std::string&, const platform::Value&,
                                                                 const platform::Value& value) {
            // The new value is reduced to a plain bool before posting; a value that is removed or
            // no boolean switches the shapes off.
            platform::MainThreadProxy(m_engine.runLoop())
                .post([this, alive, on = value.boolValue() && *value.boolValue()] {
                    if (!alive.lock())
                        return;
                    NBItemListRow::setUseShapesForStatus(on);
                    refreshVisibleRows();
                });
        }));
    m_tokens.push_back(
        m_defaults.observeKey(platform::NBPrefKeySortThreadsByMostRecentPost,
                              [this, alive = std::weak_ptr<bool>(m_alive)](
                                  const std::string&, const platform::Value&, const platform::Value&) {
                                  // The new value is not passed along, because makeSnapshot()
                                  // reads this setting from the defaults for each fetch.
                                  platform::MainThreadProxy(m_engine.runLoop()).post([this, alive] {
                                      if (alive.lock())
                                          reloadItems();
                                  });
                              }));
}

QWidget* NBItemListController::view() {
    return m_view;
}

QWidget* NBItemListController::footerView() {
    return m_footer;
}

void NBItemListController::focusList() {
    m_listView->setFocus();
}

// A service given directly wins over the application's. The result is null when there is neither,
// so callers must test it.
NBSourceListServices* NBItemListController::sourceList() const {
    if (m_services.sourceList)
        return m_services.sourceList;
    return m_services.application ? m_services.application->sourceListServices() : nullptr;
}

// Follows the same order as sourceList() and may likewise return null.
NBMessageServices* NBItemListController::messageServices() const {
    if (m_services.message)
        return m_services.message;
    return m_services.application ? m_services.application->messageServices() : nullptr;
}

// Runs work on a thread of its own and keeps the thread until it can be joined. There is no pool
// and no order between threads: two pieces of work started one after the other may overlap or
// finish in reverse.
void NBItemListController::startPurgeThread(std::function<void()> work) {
    // Threads that have finished are joined at the next start, which hardly waits because their
    // flag is the last thing they set. Those still running stay in the list.
    std::erase_if(m_purgeThreads, [](PurgeThread& p) {
        if (!p.done->load(std::memory_order_acquire))
            return false;
        p.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done]() mutable {
        work();
        // Destroys the captures on this thread and before the flag is set. They are often the very
        // objects to be freed, and scheduleMemoryTrim() relies on a set flag meaning that the
        // freeing is over.
        work = nullptr;
        done->store(true, std::memory_order_release);
    });
    m_purgeThreads.push_back({std::move(thread), std::move(done)});
}

// Each call restarts the delay, so a run of releases leads to one trim after the last of them.
// When the delay ends while something is still being freed or fetched, the wait starts over.
void NBItemListController::scheduleMemoryTrim() {
    if (m_memoryTrim)
        m_memoryTrim->invalidate();
    m_memoryTrim =
        m_engine.runLoop().performAfterDelay(kMemoryTrimDelay, [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (!alive.lock())
                return;
            m_memoryTrim.reset();
            // Frees still under way would leave their pages behind: wait for them.
            const bool purging =
                std::any_of(m_purgeThreads.begin(), m_purgeThreads.end(),
                            [](const PurgeThread& p) { return !p.done->load(std::memory_order_acquire); });
            if (purging || m_isFetchingItems || m_releaser->pendingCount() > 0) {
                scheduleMemoryTrim();
                return;
            }
            // The thread takes its own handle on the counter and nothing else of the controller.
            // The count goes up only after the memory has been returned.
            startPurgeThread([trims = m_memoryTrims] {
                util::returnFreedMemory();
                trims->fetch_add(1, std::memory_order_release);
            });
        });
}

// ---- Newsgroups

void NBItemListController::adoptOpenedDatabases() const {
    if (!m_opener)
        return;
    // Takes over what has been opened so far; more may follow. A group whose database could not be
    // opened arrives as null and gets no entry, so databaseForNewsgroup() answers null for it.
    // emplace() leaves an entry that is already there untouched.
    for (auto& [group, db] : m_opener->takeOpened()) {
        if (db)
            m_databases.emplace(group.get(), std::move(db));
    }
    // The opener is dropped once nothing is pending, so a null m_opener means that no connection
    // is on its way.
    if (!m_opener->isPending())
        m_opener.reset();
}

void NBItemListController::finishOpeningDatabases() const {
    if (!m_opener)
        return;
    // Blocks the calling thread until the last connection is open.
    m_opener->waitForAll();
    adoptOpenedDatabases();
}

// May block: when the group's connection is still being opened, it waits for that one but not for
// the others. The pointer is borrowed from m_databases and must not be kept across setNewsgroups()
// or flushDeletedItems(), which drop entries.
NBMessageDatabase*
NBItemListController::databaseForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const {
    if (m_opener && m_opener->isPending(group.get())) {
        m_opener->waitFor(group.get());
        adoptOpenedDatabases();
    }
    auto it = m_databases.find(group.get());
    return it == m_databases.end() ? nullptr : it->second.get();
}

// Switches the list to other newsgroups. Work for the old groups is stopped first, then databases
// are sorted into kept, dropped and still to open, the new groups' settings are applied, state
// about old rows is cleared, and one fetch is started at the end. Slow opening, closing and
// expiring goes to purge threads.
void NBItemListController::setNewsgroups(std::optional<NewsgroupList> groups) {
    if (NBMessageServices* message = messageServices())
        message->cancelLoading();
    cancelThumbnailLoads();
    // Deletions of the groups shown until now can no longer be undone.
    m_undoStack->clear();
    m_pendingSelection.reset();
    // Connections still opening for the groups shown until now: those that
    // arrived are taken over (a group shown again keeps its own); the others
    // are closed on the opening thread.
    if (m_opener) {
        m_opener->cancel();
        adoptOpenedDatabases();
        m_opener.reset();
    }
    // No value and an empty list are treated alike in most of what follows; the difference is kept
    // in m_newsgroups.
    const NewsgroupList list = groups.value_or(NewsgroupList());
    std::set<NBNewsgroup*> wanted;
    for (const auto& g : list)
        wanted.insert(g.get());
    std::vector<std::shared_ptr<NBMessageDatabase>> dropped;
    // Changing from groups A and B to B and C drops A, keeps B's open connection and leaves C to
    // be opened below. The dropped list holds a reference before the entry is erased, so erasing
    // does not close the connection on this thread.
    for (auto it = m_databases.begin(); it != m_databases.end();) {
        if (!wanted.count(it->first)) {
            dropped.push_back(it->second);
            it = m_databases.erase(it);
        } else {
            ++it;
        }
    }
    // The fetch side's connections go with the old query database; they
    // are closed on a purge thread, not here (closing ten takes a while).
    // Cancelled also while the fetch thread is still opening them.
    if (m_fetchDatabase)
        m_fetchDatabase->cancel();
    std::shared_ptr<NBItemListFetchDatabase> oldFetchDatabase = std::move(m_fetchDatabase);
    m_fetchDatabase.reset();
    if (!dropped.empty())
        startPurgeThread([dropped = std::move(dropped)]() mutable {
            // Items marked as deleted go for good here. The undo stack was cleared above, so no
            // undo command is left that could want them back.
            for (const auto& db : dropped)
                db->deleteMarkedItems();
            dropped.clear();
        });
    // Empties the list at once, so rows of the former groups are not shown while the new ones are
    // opened and fetched.
    setItems({});

    if (!list.empty()) {
        // Both are on unless the sidebar node of the first group says otherwise. With several
        // groups only the first one's node is asked, for the sort order too.
        m_groupFiles = true;
        m_threadMessages = true;
        std::optional<std::vector<NBSortDescriptor>> nodeSort;
        if (NBSourceListServices* sidebar = sourceList())
            if (NBSourceListNodeServices* node = sidebar->selectedNodeForNewsgroup(list.front())) {
                const platform::Value files = node->inheritedValueForKey("groupFiles");
                if (files.boolValue())
                    m_groupFiles = *files.boolValue();
                const platform::Value threads = node->inheritedValueForKey("threadMessages");
                if (threads.boolValue())
                    m_threadMessages = *threads.boolValue();
                std::vector<NBSortDescriptor> sort =
                    descriptorsFromValue(node->inheritedValueForKey("sortDescriptors"));
                if (!sort.empty())
                    nodeSort = sort;
            }
        // The node's order comes first, then the one in the defaults. When both are empty the
        // current order stays.
        std::vector<NBSortDescriptor> sort =
            nodeSort.value_or(descriptorsFromValue(m_defaults.objectForKey(kSortDescriptorsKey)));
        if (!sort.empty() && !sameSort(sort, m_sortDescriptors)) {
            const auto old = m_sortDescriptors;
            std::vector<ZCSortDescriptor> headerSort;
            for (const NBSortDescriptor& d : sort)
                headerSort.push_back({d.key, d.ascending});
            // Set directly and not through listSortDescriptorsChanged(): an order that merely
            // comes with a group must not be written to the defaults, and the fetch at the end of
            // this method uses it anyway.
            m_header->setSortDescriptors(headerSort);
            m_sortDescriptors = sort;
            (void)old;
        }
        // The list is captured by value, so the group objects outlive another change of selection
        // while this thread works through them.
        startPurgeThread([list] {
            for (const auto& group : list)
                if (auto db = NBMessageDatabase::databaseForNewsgroup(group)) {
                    db->setExpirationTime(group->expirationTime());
                    db->deleteExpiredData();
                }
        });
    }

    NewsgroupList toOpen;
    for (const auto& group : list) {
        auto it = m_databases.find(group.get());
        if (it == m_databases.end()) {
            toOpen.push_back(group);
        } else {
            // A group kept from the last selection reads its load state again,
            // as one just opened does. Here, not on the fetch thread: the
            // group object is the main thread's.
            it->second->fetchLoadedRanges();
            it->second->fetchLastLoadedRowids();
        }
    }
    // No value and an empty list stay distinct: with no value didFetchItems() drops whatever
    // arrives and the list is not focused below, while an empty list does take the focus.
    m_newsgroups = groups && !groups->empty() ? groups : std::nullopt;
    if (groups && groups->empty())
        m_newsgroups = NewsgroupList();
    // Opening ten files holds a thread for tens of milliseconds: the list's
    // own connections open on a purge thread and are taken over as they come.
    if (!toOpen.empty()) {
        // Shared by the controller, the opening thread and the fetch database's closure, so it
        // lives until the last of them is done, even after another selection has replaced
        // m_opener.
        auto opener = std::make_shared<NBItemListDatabaseOpener>(toOpen, m_willOpenDatabase);
        m_opener = opener;
        startPurgeThread([this, opener, proxy = platform::MainThreadProxy(m_engine.runLoop()),
                          alive = std::weak_ptr<bool>(m_alive)] {
            // The thread itself never uses the controller; only the closure posted to the main run
            // loop does, after testing that it still exists. Comparing the openers discards a late
            // post from an earlier selection, whose connections must not enter the current map.
            opener->run([&] {
                proxy.post([this, opener, alive] {
                    if (alive.lock() && m_opener == opener)
                        adoptOpenedDatabases();
                });
            });
        });
    }
    // The fetch thread reads through connections of its own, which it opens
    // before its first query, each after the list's own to the same file.
    if (!list.empty())
        m_fetchDatabase = std::make_shared<NBItemListFetchDatabase>(
            list, [opener = m_opener](const std::shared_ptr<NBNewsgroup>& group) {
                if (opener)
                    opener->waitFor(group.get());
            });
    // The rows of the groups shown until now go a slice at a time.
    std::vector<std::shared_ptr<void>> rows;
    // The row holders are moved out of the map, so clearing it frees nothing here. They are passed
    // as shared_ptr<void>, which still destroys each row by its real type.
    rows.reserve(m_layersByObjectid.size());
    for (auto& [item, row] : m_layersByObjectid)
        rows.push_back(std::move(row));
    m_layersByObjectid.clear();
    // Notes about open rows and the selection belong to the old list. Left in place, finishFetch()
    // would try to restore them in the new one.
    m_openBeforePlacing.clear();
    m_keptSelection.reset();
    m_selectionDisplayHeld = false;
    // These maps are keyed by object address, and an address may be used again by a thread or file
    // group of the new newsgroups, which would then seem to have been read already.
    m_threadsRead.clear();
    m_fileGroupsRead.clear();
    m_releaser->release(std::move(rows));
    m_groupRowTokens.clear();
    m_visibleRowPaths.reset();
    if (groups)
        focusList();
    if (NBMessageServices* message = messageServices()) {
        message->setCurrentMessage(nullptr);
        message->setThread(nullptr);
    }
    updateLoadUpdateTimer();
    // Taken before reloadItems() puts a new snapshot in its place. The old one also holds the old
    // fetch database, and keeping both until the purge thread runs makes that thread the one to
    // let go of them.
    std::shared_ptr<const NBItemListFetcher::Snapshot> oldSnapshot = m_fetcher->snapshot();
    reloadItems();
    if (oldFetchDatabase)
        startPurgeThread(
            [database = std::move(oldFetchDatabase), snapshot = std::move(oldSnapshot)]() mutable {
                snapshot.reset();
                database.reset();
            });
}

// Zero means no encoding and is ignored. This only notes the encoding and passes it to the message
// pane; setTextEncoding() also records it for the selected newsgroups, redraws the rows and forces
// it on the message shown.
void NBItemListController::setEncoding(uint64_t stringEncoding) {
    if (stringEncoding == 0)
        return;
    m_encoding = stringEncoding;
    if (NBMessageServices* message = messageServices())
        message->setEncoding(stringEncoding);
}

void NBItemListController::setTextEncoding(uint64_t stringEncoding) {
    if (stringEncoding == 0)
        return;
    m_encoding = stringEncoding;
    if (NBSourceListServices* sidebar = sourceList())
        sidebar->setEncodingForSelectedNewsgroups(stringEncoding);
    refreshVisibleRows();
    if (NBMessageServices* message = messageServices())
        message->forceEncoding(stringEncoding);
}

void NBItemListController::setSearch(const std::string& search) {
    // Neither repeating the current search nor clearing one that was never set starts a fetch.
    if (activeSearch() && *activeSearch() == search)
        return;
    if (!activeSearch() && search.empty() && !m_searchTerms)
        return;
    NBContentsController::setSearch(search);
    // m_searchTerms decides whether filter() yields a filter, so it is set or cleared before the
    // reload takes its snapshot.
    if (search.empty()) {
        setFilterViewVisible(false);
        m_searchTerms.reset();
    } else {
        setFilterViewVisible(true);
        m_searchTerms = termsForSearchString(search);
    }
    reloadItems();
}

// Cuts a search into terms: phrases in double quotes stay whole and keep their quotes, the rest is
// split at every single space. The text a "b c" d passes "a " to split, then takes the phrase,
// then passes " d"; the spaces next to the phrase yield empty terms, so the result is a, empty, "b
// c", empty, d.
std::vector<std::string> NBItemListController::termsForSearchString(const std::string& text) {
    std::vector<std::string> terms;
    auto split = [&terms](std::string_view part) {
        size_t start = 0;
        while (true) {
            const size_t space = part.find(' ', start);
            terms.emplace_back(
                part.substr(start, space == std::string_view::npos ? part.npos : space - start));
            if (space == std::string_view::npos)
                break;
            start = space + 1;
        }
    };
    size_t position = 0;
    while (true) {
        const size_t open = text.find('"', position);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('"', open + 1);
        // A quote without a partner opens no phrase: the remaining text is split as plain words,
        // the quote included. So a "b gives the two terms a and "b.
        if (close == std::string::npos)
            break;
        if (open > position)
            split(std::string_view(text).substr(position, open - position));
        terms.push_back(text.substr(open, close - open + 1));
        position = close + 1;
    }
    if (position < text.size())
        split(std::string_view(text).substr(position));
    return terms;
}

bool NBItemListController::isFilterViewVisible() const {
    return !m_filterView->isHidden();
}

void NBItemListController::setFilterViewVisible(bool visible) {
    m_filterView->setVisible(visible);
}

// Does nothing without a transfers service. The sidebar is optional: without it the sheet gets no
// favourites and no preselected node.
void NBItemListController::uploadFiles(const std::vector<std::string>& paths) {
    NBTransfersServices* transfers =
        m_services.transfers
            ? m_services.transfers
            : (m_services.application ? m_services.application->transfersServices() : nullptr);
    NBSourceListServices* sidebar = sourceList();
    if (!transfers)
        return;
    transfers->runUploadSheet(
        paths, sidebar ? sidebar->favoriteNodes() : std::vector<NBSourceListNodeServices*>(),
        sidebar ? sidebar->lastSelectedNode() : nullptr, personalityIndexOfFirstGroup());
}

// Connections still being opened are waited for first; otherwise one could arrive after the map
// was cleared and stay open. Afterwards databaseForNewsgroup() finds nothing until setNewsgroups()
// opens the databases again.
void NBItemListController::flushDeletedItems() {
    finishOpeningDatabases();
    for (auto& [group, db] : m_databases) {
        db->deleteMarkedItems();
        db->close();
    }
    m_databases.clear();
}

// 0 shows messages and files, 1 files only, 2 messages only, as makeSnapshot() reads it.
void NBItemListController::setVisibleTypes(int types) {
    m_visibleTypes = types;
    m_defaults.setInteger(types, kVisibleTypesKey);
    reloadItems();
}

void NBItemListController::setShowRead(bool show) {
    m_showRead = show;
    m_defaults.setBool(show, kShowReadKey);
    reloadItems();
}

std::vector<NBSortDescriptor> NBItemListController::sortDescriptors() const {
    return m_sortDescriptors;
}

// ---- Fetching

std::optional<NBItemFilter> NBItemListController::filter() const {
    if (!m_searchTerms)
        return std::nullopt;
    // The terms come from the last setSearch(), but scope and type are read from the filter view
    // at this moment, so each fetch uses what the view then shows.
    NBItemFilter f;
    f.scope = m_filterView->filterScope();
    f.fileType = m_filterView->filterType();
    f.terms = *m_searchTerms;
    return f;
}

std::shared_ptr<const NBItemListFetcher::Snapshot> NBItemListController::makeSnapshot() const {
    // Gathers all that a fetch needs in one object, so the fetch thread does not read members that
    // the main thread may change meanwhile. A later change reaches a fetch only through another
    // snapshot, which is why the setters call reloadItems().
    auto snapshot = std::make_shared<NBItemListFetcher::Snapshot>();
    NBItemListFetcher::Parameters& p = snapshot->parameters;
    p.showMessages = m_visibleTypes == 0 || m_visibleTypes == 2;
    p.showFiles = m_visibleTypes == 0 || m_visibleTypes == 1;
    p.threaded = m_threadMessages;
    p.showRead = m_showRead;
    p.groupFiles = m_groupFiles;
    p.showIncompleteFiles = m_showIncompleteFiles;
    p.sortDescriptors = m_sortDescriptors;
    p.filter = filter();
    // A file type can only match files, so choosing one excludes messages whatever the visible
    // types say.
    if (p.filter && p.filter->fileType)
        p.showMessages = false;
    p.contentsSearch = p.filter && p.filter->scope == std::string(NBSearchScopeContents);
    p.encoding = m_encoding;
    p.sortThreadsByMostRecentPost = m_defaults.boolForKey(platform::NBPrefKeySortThreadsByMostRecentPost);
    snapshot->database = m_fetchDatabase;
    return snapshot;
}

void NBItemListController::reloadItems() {
    // Rows of an older result still being placed give way to the new fetch.
    cancelArranging();
    // Numbers this fetch. Threads and file groups read from now on are noted with this number or a
    // higher one, and finishFetch() uses it to tell them from those read earlier.
    m_fetchGeneration = ++m_readGeneration;
    m_fetcher->setSnapshot(makeSnapshot());
    // Only one fetch is under way at a time. A further request replaces the snapshot and tells the
    // fetcher; the callback of the first request then finds needsReload() set and starts again, so
    // several quick changes share one more fetch.
    if (m_isFetchingItems) {
        m_fetcher->reload({});
        return;
    }
    if (m_newsgroups && !m_newsgroups->empty()) {
        m_isFetchingItems = true;
        m_fetcher->reload([this, alive = std::weak_ptr<bool>(m_alive)](NBItemListFetcher::Result result) {
            if (alive.lock())
                didFetchItems(std::move(result));
        });
    } else {
        // Without newsgroups there is nothing to ask the fetcher for, so the list is emptied here.
        m_isFetchingItems = false;
        setItems({});
    }
    announceStatus();
}

// Refetches as if nothing had been read: row layers are given up, contents of threads and file
// groups count as outdated at once, and open rows are not opened again.
void NBItemListController::clearCacheAndReloadItems() {
    // The rows go a slice at a time once the fetch has ended: the list's
    // first rows replacing the last of their holders would free them all at once.
    std::vector<std::shared_ptr<void>> rows;
    rows.reserve(m_layersByObjectid.size());
    for (auto& [item, row] : m_layersByObjectid)
        rows.push_back(std::move(row));
    m_layersByObjectid.clear();
    m_releaser->release(std::move(rows));
    // Every thread and file group read until now lets go of what it holds
    // when it is next needed, as after a refetch but from this moment:
    // letting go of all of them here held the main thread once tens of
    // thousands had been read.
    m_currentGeneration = ++m_readGeneration;
    // The selected and open ones are looked at as they stand before their
    // rows are read again (the kept selection, the thread commands; an open
    // group's sublist is read again, but not its discussions): they let go now.
    const auto dropContents = [this](const ZCListItem& item) {
        const NBItemListEntry* entry = NBItemListEntry::from(item);
        // An entry whose object was never loaded holds no contents to drop, and asking for the
        // object could load it just to empty it.
        if (!entry || !entry->id() || !entry->id()->hasObject())
            return;
        if (entry->type() == NBDatabaseObjectID::Thread) {
            if (NBRef<NBMessageThread> thread = refCast<NBMessageThread>(entry->object()))
                dropMessagesReadBefore(*thread);
        } else if (entry->type() == NBDatabaseObjectID::FileGroup) {
            if (NBRef<NBFileGroup> group = refCast<NBFileGroup>(entry->object()))
                dropFilesReadBefore(*group);
        }
    };
    for (const ZCListItem& item : m_listView->selectedObjects())
        dropContents(item);
    for (const ZCIndexPath& path : m_listView->indexPathsOfExpandedRows())
        dropContents(m_listView->itemAtIndexPath(path));
    m_listView->clearCachedRows();
    m_openBeforePlacing.clear();
    // Keeps noteOpenRows() from recording anything until reopenRows() has run for the coming
    // fetch.
    m_forgetOpenRows = true;
    reloadItems();
}

// For a list that does not come from a fetch. Parts of an older result still waiting are cancelled
// first, or they would be appended to the new rows.
void NBItemListController::setItems(ZCListItems items) {
    cancelArranging();
    placeItems(std::move(items));
}

size_t NBItemListController::countSeparators(ZCListItems::const_iterator begin,
                                             ZCListItems::const_iterator end) {
    return size_t(std::count_if(begin, end, [](const ZCListItem& item) {
        const NBItemListEntry* entry = NBItemListEntry::from(item);
        return entry && entry->kind() == NBItemListEntry::Kind::Separator;
    }));
}

// Puts a new list in place and resets what was derived from the old one. m_items and the list
// view's contents must hold the same rows in the same order, as later parts are appended to both.
void NBItemListController::placeItems(ZCListItems items) {
    ZCListItems replaced = std::exchange(m_items, std::move(items));
    m_separatorCount = countSeparators(m_items.begin(), m_items.end());
    m_selectedRow.reset();
    m_visibleRowPaths.reset();
    // didFetchItems() sets this again right after placing first rows. Any other placement leaves
    // it at 0, so a final result is not taken for the continuation of rows that are no longer
    // shown.
    m_partialPass = 0;
    // The playing row's position has to be looked up before the contents change. Afterwards the
    // same row object must still stand there, or the music stops.
    std::optional<ZCIndexPath> playingPath;
    if (m_playingRow)
        playingPath = m_listView->indexPathOfContentItem(m_playingRow->item());
    m_listView->setArrangedContents(m_items);
    // The music plays on only while its row stays where it was.
    if (std::shared_ptr<NBItemListFileSubrow> playing = m_playingRow;
        playing && (!playingPath || m_listView->rowAtIndexPath(*playingPath) != playing))
        setMusicPlaying(false, playing);
    m_listView->updateVisibleRowPaths();
    // Freeing a long list at once would hold the main thread for tens of milliseconds.
    if (replaced.size() >= kReleaseInSlicesRows)
        m_releaser->release(std::move(replaced));
    replaced = {};
}

// Stops placing the rest of a fetched list. Raising the generation turns a part that is already
// posted into a no-op.
void NBItemListController::cancelArranging() {
    if (!m_arranging)
        return;
    m_arranging.reset();
    ++m_arrangeGeneration;
    // The fetching flag stays set while parts are being placed, although the fetcher itself is
    // done. If it were left set here, reloadItems() would wait for a callback that is not coming.
    if (m_isFetchingItems && !m_fetcher->isFetching()) {
        m_isFetchingItems = false;
        announceStatus();
    }
}

// Called for the first rows of a pass and again for its full result. A full result is either
// replaced by another fetch, dropped because no newsgroups are chosen, or placed, if long in parts
// with a turn of the run loop between them.
void NBItemListController::didFetchItems(NBItemListFetcher::Result result) {
    if (result.partial) {
        // First rows of the running pass: shown at once, unless a reload has
        // overtaken that pass or the list was cleared meanwhile.
        if (m_fetcher->needsReload() || result.pass != m_fetcher->currentPass() || !m_newsgroups ||
            !m_isFetchingItems)
            return;
        ++m_partialFetches;
        // The rows that come into view are filled as they are made, once and
        // without animation, as a refresh would fill them again.
        m_placingFirstRows = true;
        placeFetchedItems(std::move(result.items));
        m_placingFirstRows = false;
        // Has to follow the placing, which resets it to 0.
        m_partialPass = result.pass;
        if (!m_visibleRowPaths)
            refreshVisibleRows(false);
        return;
    }
    // The settings changed while this pass ran, so its result is thrown away. The flag must be
    // cleared before reloadItems(), which would otherwise only queue another request behind a
    // fetch that has already ended.
    if (m_fetcher->needsReload()) {
        m_fetcher->clearNeedsReload();
        m_isFetchingItems = false;
        reloadItems();
        return;
    }
    if (!m_newsgroups) {
        m_isFetchingItems = false;
        announceStatus();
        return;
    }
    ++m_appliedFetches;
    // The first rows of this pass stay when the result begins with them.
    size_t placed = 0;
    const ZCListItems& rows = result.items;
    if (m_partialPass == result.pass && m_items.size() <= rows.size() &&
        std::equal(m_items.begin(), m_items.end(), rows.begin(), ZCListObject::Equal()))
        placed = m_items.size();
    // If 200 first rows are shown and the result starts with the same 200, they stay and only the
    // rest is appended. When the start differs, or the whole result fits into one part, the list
    // is replaced instead.
    if (placed == 0 || rows.size() <= kArrangeRows) {
        placed = std::min(rows.size(), kArrangeRows);
        placeFetchedItems(placed == rows.size()
                              ? std::move(result.items)
                              : ZCListItems(rows.begin(), rows.begin() + ptrdiff_t(placed)));
    }
    // After the whole list has been moved into place result.items is empty, so this test fails and
    // the fetch is finished at once.
    if (placed < result.items.size()) {
        // Room for the whole list at once: growing it per part would move every row placed so far.
        m_items.reserve(result.items.size());
        m_listView->reserveArrangedContents(result.items.size());
        // The fetching flag stays set until the last part is placed. The generation given here is
        // the one the posted closure must still find when it runs.
        m_arranging = Arranging{std::move(result), placed, ++m_arrangeGeneration};
        m_engine.runLoop().post(
            [this, alive = std::weak_ptr<bool>(m_alive), generation = m_arrangeGeneration] {
                if (alive.lock())
                    arrangeMoreItems(generation);
            });
        return;
    }
    finishFetch(std::move(result.expandGroups));
}

// Places one part and posts the next, so input and drawing get their turn in between. With parts
// of 1000, a list of 2500 would go in as 1000, 1000 and 500.
void NBItemListController::arrangeMoreItems(uint64_t generation) {
    if (!m_arranging || m_arranging->generation != generation)
        return;
    Arranging& a = *m_arranging;
    ZCListItems& rows = a.result.items;
    const size_t end = std::min(rows.size(), a.next + kArrangeRows);
    // Moved, not copied: a quarter of a million entries let go of at once
    // at the end would hold the main thread as long as a part.
    ZCListItems more(std::make_move_iterator(rows.begin() + ptrdiff_t(a.next)),
                     std::make_move_iterator(rows.begin() + ptrdiff_t(end)));
    a.next = end;
    // The controller's copy, the separator count and the list view grow together, so they agree
    // whenever other code runs between two parts.
    m_items.insert(m_items.end(), more.begin(), more.end());
    m_separatorCount += countSeparators(more.begin(), more.end());
    m_listView->appendArrangedContents(more);
    if (end < rows.size()) {
        m_engine.runLoop().post([this, alive = std::weak_ptr<bool>(m_alive), generation] {
            if (alive.lock())
                arrangeMoreItems(generation);
        });
        return;
    }
    std::vector<NBRef<NBDatabaseObjectID>> expandGroups = std::move(a.result.expandGroups);
    // The emptied result's buffer was made on the fetch thread; freeing so
    // large a block here was measured at tens of milliseconds of this
    // thread's time once lists had been replaced, so a purge thread does it.
    // Only the buffer goes: the first rows, kept from the partial result, are let go of here.
    for (ZCListItem& item : a.result.items) {
        // Entries moved out by the parts are null, those at the start that were already shown are
        // not. The first null therefore marks the end of what is left to let go of.
        if (!item)
            break;
        item.reset();
    }
    startPurgeThread([items = std::move(a.result.items)]() mutable { items = {}; });
    m_arranging.reset();
    finishFetch(std::move(expandGroups));
}

// Runs once the complete list is in place. Sublists are read and opened before the selection is
// restored, because a selected row may lie in a sublist and is only found there while that is
// open.
void NBItemListController::finishFetch(std::vector<NBRef<NBDatabaseObjectID>> expandGroups) {
    m_isFetchingItems = false;
    announceStatus();
    std::optional<KeptSelection> kept = std::exchange(m_keptSelection, std::nullopt);
    // A choice the user made since the last part was placed stands.
    if (kept && !ZCListObject::arraysEqual(m_listView->selectedObjects(), kept->left))
        kept.reset();
    // Threads read before this fetch began read their messages anew when next
    // needed; an open thread's sublist is read again below anyway.
    m_currentGeneration = m_fetchGeneration;
    loadUnloadedItemIDs(expandGroups);
    for (const ZCIndexPath& path : m_listView->indexPathsOfExpandedRows())
        loadSubrowContentsAtPath(path, true);
    reopenRows();
    ZCIndexPathSet expand, collapse;
    // Puts the groups opened for the last search together with those of this one. If A and B were
    // opened before and B and C are wanted now, A closes while B and C are open. Groups the user
    // opened are in neither list and are left alone.
    std::vector<NBRef<NBDatabaseObjectID>> ids = m_groupidsExpandedForSearch;
    ids.insert(ids.end(), expandGroups.begin(), expandGroups.end());
    for (const auto& id : ids) {
        auto path = m_listView->indexPathOfContentItem(NBItemListEntry::item(id));
        if (!path)
            continue;
        NBRef<NBDatabaseObject> object = id->object();
        const bool wanted = std::any_of(expandGroups.begin(), expandGroups.end(),
                                        [&](const auto& g) { return NBDatabaseObjectID::RefEqual()(g, id); });
        // A group with a single file stays closed even when the search asks for it.
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get()); group && group->fileCount() == 1)
            collapse.insert(*path);
        else
            (wanted ? expand : collapse).insert(*path);
    }
    if (!expand.empty())
        m_listView->expandSublistsAtIndexPaths(expand);
    if (!collapse.empty())
        m_listView->collapseSublistsAtIndexPaths(collapse);
    // A selection requested explicitly goes before the one kept from the replaced list.
    if (m_pendingSelection) {
        m_listView->setSelectedObjects(*m_pendingSelection);
        m_pendingSelection.reset();
    } else if (kept) {
        restoreSelection(*kept);
    }
    // A selection change held back while rows were being replaced is handled now, when the final
    // selection is known.
    if (m_selectionDisplayHeld)
        selectionDidChange();
    // Only a single selected row is scrolled to; with several there is no one place to go.
    if (m_listView->selectionIndexPaths().size() == 1)
        m_listView->scrollToRowAtIndexPath(*m_listView->selectionIndexPaths().begin());
    // Remembered only while a search is active, so the next fetch can close the groups that were
    // opened for it.
    if (activeSearch() && !activeSearch()->empty())
        m_groupidsExpandedForSearch = expandGroups;
    else
        m_groupidsExpandedForSearch.clear();
    refreshVisibleRows();
}

void NBItemListController::noteOpenRows() {
    if (m_forgetOpenRows)
        return;
    // Only top-level rows are noted. A fetch may place its rows twice, so the list is added to and
    // not replaced: a row noted before the first rows came, but not among them, is still known
    // when the rest arrives. Equal items are noted once.
    for (const ZCIndexPath& path : m_listView->indexPathsOfExpandedRows()) {
        if (path.length() != 1)
            continue;
        ZCListItem item = m_listView->itemAtIndexPath(path);
        if (std::none_of(m_openBeforePlacing.begin(), m_openBeforePlacing.end(),
                         [&](const ZCListItem& open) { return ZCListObject::itemsEqual(open, item); }))
            m_openBeforePlacing.push_back(std::move(item));
    }
}

void NBItemListController::reopenRows() {
    // Noting open rows is allowed again, whether or not there is anything to reopen now.
    m_forgetOpenRows = false;
    std::vector<ZCIndexPath> closed;
    // Items the new list no longer contains are skipped, as are rows that are open already.
    for (const ZCListItem& item : std::exchange(m_openBeforePlacing, {}))
        if (auto path = m_listView->indexPathOfContentItem(item);
            path && !m_listView->rowAtIndexPathIsExpanded(*path))
            closed.push_back(*path);
    if (!closed.empty())
        m_listView->expandSublistsAtIndexPaths(ZCIndexPathSet(std::move(closed)));
}

// What is open and selected must be recorded before the contents change. Changes of the selection
// caused by the replacement itself are held back, but only if there is a selection to restore.
void NBItemListController::placeFetchedItems(ZCListItems items) {
    noteOpenRows();
    noteSelection();
    m_holdSelectionDisplay = m_keptSelection.has_value();
    placeItems(std::move(items));
    m_holdSelectionDisplay = false;
    // What the replacement left selected. Any difference from this later on means that the user
    // has chosen something else, and that choice is respected.
    if (m_keptSelection)
        m_keptSelection->left = m_listView->selectedObjects();
}

void NBItemListController::noteSelection() {
    // If row X is selected but not among the first rows, placing them leaves nothing selected. At
    // the next placement the selection still equals what was left, so the note about X is kept and
    // not overwritten by an empty one.
    ZCListItems selected = m_listView->selectedObjects();
    if (m_keptSelection && ZCListObject::arraysEqual(selected, m_keptSelection->left))
        return;
    m_keptSelection.reset();
    const ZCIndexPathSet& paths = m_listView->selectionIndexPaths();
    if (paths.empty())
        return;
    // The row whose message is shown is the last one selected, if it still belongs to the
    // selection; otherwise the last path of the selection stands in.
    const std::optional<ZCIndexPath>& last = m_listView->lastSelection();
    const ZCIndexPath shown = last && paths.contains(*last) ? *last : paths.back();
    KeptSelection kept;
    kept.selected = std::move(selected);
    kept.shown = m_listView->itemAtIndexPath(shown);
    // The position is kept only if some of the row is in view: a row at -10 with a height of 18
    // still shows 8 and counts. For a row out of view the scroll position is not adjusted later.
    const QRectF rect = m_listView->rectOfRowAtIndexPath(shown);
    if (rect.y() + rect.height() > 0 && rect.y() < m_listView->contentViewHeight())
        kept.y = rect.y();
    noteThreadsStandingForMessages(kept);
    m_keptSelection = std::move(kept);
}

void NBItemListController::restoreSelection(KeptSelection& kept) {
    followMessagesIntoThreads(kept);
    // Set only if it differs, and with the display held, so that restoring the old selection is
    // not handled as a new choice.
    if (!ZCListObject::arraysEqual(m_listView->selectedObjects(), kept.selected)) {
        m_holdSelectionDisplay = true;
        m_listView->setSelectionIndexPaths(indexPathsOfItems(kept.selected));
        m_holdSelectionDisplay = false;
    }
    std::optional<ZCIndexPath> shown;
    for (const ZCIndexPath& path : m_listView->selectionIndexPaths())
        if (ZCListObject::itemsEqual(m_listView->itemAtIndexPath(path), kept.shown))
            shown = path;
    if (!shown)
        return;
    if (!m_listView->lastSelection())
        m_listView->setLastSelection(shown);
    // Moves the contents by the old position less the new one, so the row stands where the user
    // last saw it. A row kept at 40 and now at 140 changes the offset by -100.
    if (kept.y)
        m_listView->setScrollOffset(m_listView->scrollOffset() + *kept.y -
                                    m_listView->rectOfRowAtIndexPath(*shown).y());
}

// Finds many items in one pass by hashing them, instead of searching the list for each. Each hit
// is taken out of the set, so an item counts only at its first place and the search ends when none
// is left. Rows in closed sublists are not found.
ZCIndexPathSet NBItemListController::indexPathsOfItems(const ZCListItems& items) const {
    std::unordered_set<ZCListItem, ZCListObject::Hash, ZCListObject::Equal> wanted(items.begin(),
                                                                                   items.end());
    std::vector<ZCIndexPath> paths;
    auto take = [&](const ZCLayerListLayer& level, const ZCIndexPath& parent) {
        for (ZCLayerListLayer::RowIndex i = 0; i < level.rowCount() && !wanted.empty(); ++i)
            if (wanted.erase(level.itemAt(i)))
                paths.push_back(parent.indexPathByAddingIndex(uint64_t(i)));
    };
    take(*m_listView->rootLayer(), ZCIndexPath());
    for (const ZCIndexPath& open : m_listView->indexPathsOfExpandedRows())
        if (const ZCLayerListLayer* sublist = m_listView->sublistAtIndexPath(open);
            sublist && !wanted.empty())
            take(*sublist, open);
    return ZCIndexPathSet(std::move(paths));
}

// Must be called whenever a thread's messages have been read; without the note they count as
// outdated.
void NBItemListController::noteThreadRead(const NBMessageThread& thread) {
    m_threadsRead.insert_or_assign(&thread, m_readGeneration);
}

// A thread that was never noted, or was noted before the current generation, has to be read again.
bool NBItemListController::holdsCurrentMessages(const NBMessageThread& thread) const {
    auto it = m_threadsRead.find(&thread);
    return it != m_threadsRead.end() && it->second >= m_currentGeneration;
}

// Outdated messages are let go of one thread at a time, when that thread is next needed, and not
// for the whole list at once. Current messages stay.
void NBItemListController::dropMessagesReadBefore(NBMessageThread& thread) {
    if (holdsCurrentMessages(thread))
        return;
    m_threadsRead.erase(&thread);
    thread.setMessages({});
}

void NBItemListController::noteFileGroupRead(const NBFileGroup& group) {
    m_fileGroupsRead.insert_or_assign(&group, m_readGeneration);
}

bool NBItemListController::holdsCurrentFiles(const NBFileGroup& group) const {
    auto it = m_fileGroupsRead.find(&group);
    return it != m_fileGroupsRead.end() && it->second >= m_currentGeneration;
}

void NBItemListController::dropFilesReadBefore(NBFileGroup& group) {
    // A group that holds neither files nor discussions has nothing to drop, so it is left as it
    // is.
    if (holdsCurrentFiles(group) || (group.files().empty() && !group.discussions()))
        return;
    m_fileGroupsRead.erase(&group);
    // Discussions too: a read that finds none leaves the old ones in place.
    group.setFiles(std::nullopt);
    group.setDiscussions(std::nullopt);
}

// Stores the new order as the general default and in the sidebar node of each shown newsgroup,
// then brings the list into that order, by turning it round if that is enough and by a fetch
// otherwise.
void NBItemListController::listSortDescriptorsChanged(const std::vector<NBSortDescriptor>& oldValue,
                                                      const std::vector<NBSortDescriptor>& newValue) {
    m_sortDescriptors = newValue;
    m_defaults.setObject(valueFromDescriptors(newValue), kSortDescriptorsKey);
    if (NBSourceListServices* sidebar = sourceList(); sidebar && m_newsgroups) {
        bool stored = false;
        for (const auto& group : *m_newsgroups)
            if (NBSourceListNodeServices* node = sidebar->selectedNodeForNewsgroup(group)) {
                node->setValueForProperty(valueFromDescriptors(newValue), "sortDescriptors");
                stored = true;
            }
        // The nodes' settings live in the saved sidebar tree.
        if (stored)
            sidebar->saveListToDefaults();
    }
    // Turning round needs the same first key with the opposite direction, and a complete list. The
    // fetching flag also covers a result still being placed in parts, when m_items holds only the
    // beginning of the rows.
    if (!oldValue.empty() && !newValue.empty() && oldValue.front().key == newValue.front().key &&
        oldValue.front().ascending != newValue.front().ascending && !m_isFetchingItems) {
        ZCListItems reversed(m_items.rbegin(), m_items.rend());
        setItems(std::move(reversed));
        refreshVisibleRows();
        return;
    }
    reloadItems();
}

// ---- Message pane

bool NBItemListController::isMessageViewVisible() const {
    // The pane counts as visible when the splitter gives it any height, so one dragged shut by the
    // user is reported as hidden.
    const QList<int> sizes = m_splitView->sizes();
    return sizes.size() > 1 && sizes[1] > 0;
}

void NBItemListController::setMessageViewVisible(bool visible, bool animate) {
    (void)animate;
    if (visible) {
        if (NBMessageServices* message = messageServices()) {
            QWidget* pane = message->messagePaneView();
            // The pane is taken in when it is first shown, or when another parent has had it
            // since. It is then given the encoding chosen here, as it may not know it yet.
            if (pane && pane->parentWidget() != m_bottomView) {
                m_bottomView->layout()->addWidget(pane);
                message->setEncoding(m_encoding);
            }
        }
    }
    // The stored divider height is used, or 120 when none is stored, but never more than the
    // splitter has to give: with 595 free, a stored 700 becomes 595. Hiding means a height of 0.
    double height = visible ? m_defaults.doubleForKey(kDividerKey) : 0;
    if (visible && height == 0)
        height = 120;
    const int total = std::max(0, m_splitView->height() - m_splitView->handleWidth());
    if (visible && total > 0 && height > total)
        height = total;
    const QList<int> sizes = m_splitView->sizes();
    // Leaves the splitter alone when the pane already has the wanted height.
    if (sizes.size() > 1 && sizes[1] == int(height) && (visible || sizes[1] == 0))
        return;
    // Before the first layout the list takes what the pane leaves.
    const int whole = m_splitView->isVisible() && total > int(height) ? total : 10000;
    // With 595 to share and a pane of 120, the list gets 475.
    m_splitView->setSizes({whole - int(height), int(height)});
}

// ---- Header columns

void NBItemListController::positionRowCells(ZCListRow& row) {
    ZCColumnCellProvider::positionRow(row, m_header->columns());
}

void NBItemListController::columnsDidResize(size_t, size_t) {
    // All rows get new cell positions, whichever column changed, so the two arguments are not
    // used. Date texts are made again only for visible rows, and only if the date column's width
    // really changed; the half point absorbs rounding.
    for (const auto& row : m_listView->allRows())
        positionRowCells(*row);
    if (ZCListColumn* date = m_header->columnWithIdentifier("date")) {
        if (std::abs(m_dateFormatter->width() - (date->width() - 8)) > 0.5) {
            m_dateFormatter->setWidth(date->width() - 8);
            for (const auto& row : m_listView->visibleRows())
                if (auto* r = dynamic_cast<NBItemListRow*>(row.get()); r && r->listItem())
                    if (auto date = r->listItem()->postDate())
                        r->setDateString(m_dateFormatter->stringForDate(*date));
        }
    }
}

void NBItemListController::updateColumnPositions(const std::vector<ZCListColumn*>&) {
    // A column that has moved needs the same work as one that was resized; the indexes are
    // placeholders that columnsDidResize() ignores.
    columnsDidResize(0, 0);
}

void NBItemListController::prepareForColumnDrag(ZCListColumn&) {}

void NBItemListController::endColumnDrag(ZCListColumn&) {
    columnsDidResize(0, 0);
}

// ---- Row controls

std::string NBItemListController::stringForSecondsPast(double seconds) {
    using platform::formatString;
    using platform::localizedString;
    // Each step tries the next larger unit, and anything below two units counts as one: 90 seconds
    // are 1.5 minutes and give "1 minute". From two on the number is rounded, so 170 seconds,
    // about 2.83 minutes, give "3 minutes", and 7200 seconds pass the minutes as 120 and end as "2
    // hours". Negative input gives "1 second".
    if (std::floor(seconds) <= 1)
        return localizedString("1 second");
    if (seconds < 60)
        return formatString(localizedString("%.0f seconds").c_str(), seconds);
    const float m = float(seconds / 60);
    if (std::floor(m) <= 1)
        return localizedString("1 minute");
    if (m < 60)
        return formatString(localizedString("%.0f minutes").c_str(), double(m));
    const float h = m / 60;
    if (std::floor(h) <= 1)
        return localizedString("1 hour");
    if (h < 24)
        return formatString(localizedString("%.0f hours").c_str(), double(h));
    const float d = h / 24;
    if (std::floor(d) <= 1)
        return localizedString("1 day");
    if (d < 365.25f)
        return formatString(localizedString("%.0f days").c_str(), double(d));
    const float y = d / 365.25f;
    if (std::floor(y) <= 1)
        return localizedString("1 year");
    return formatString(localizedString("%.0f years").c_str(), double(y));
}

// ---- Services that belong to other parts of the list

void NBItemListController::newMessage() {
    NBMessageServices* message = messageServices();
    if (!message)
        return;
    // A message can be started without any newsgroup chosen: the composer then gets an empty list
    // and no node. With several groups the first one's node is used.
    NewsgroupList groups = m_newsgroups.value_or(NewsgroupList());
    NBSourceListServices* sidebar = sourceList();
    NBSourceListNodeServices* node =
        sidebar && !groups.empty() ? sidebar->selectedNodeForNewsgroup(groups.front()) : nullptr;
    message->openComposer(nullptr, groups, node, std::nullopt);
}

void NBItemListController::replyToMessage() {
    reply(false);
}

void NBItemListController::replyToAllGroups() {
    reply(true);
}

// Answers only the first selected item. Replying to all groups adds the newsgroups the article was
// crossposted to, which needs a message with an id, its group's database and the application
// service; without one of these the reply goes to the item's own group.
void NBItemListController::reply(bool allGroups) {
    NBMessageServices* message = messageServices();
    if (!message)
        return;
    ObjectList selected = selectedObjects();
    if (selected.empty())
        return;
    NBRef<NBDatabaseObject> item = selected.front();
    // A thread is no single article, so the message now selected in the message pane is answered.
    // If there is none, the cast below fails on null and nothing is opened.
    if (dynamic_cast<NBMessageThread*>(item.get()))
        item = message->selectedMessage();
    // A message, or a file (or group of files) the follow-up is about.
    if (!dynamic_cast<NBListItem*>(item.get()) || !item->newsgroup())
        return;
    // The item's own newsgroup always comes first, since the composer's node is taken from the
    // front of this list.
    NewsgroupList groups{item->newsgroup()};
    auto* msg = dynamic_cast<NBMessage*>(item.get());
    // The other newsgroups the article was posted to, as this group's headers list them.
    if (NBMessageDatabase* db = msg ? databaseForNewsgroup(msg->newsgroup()) : nullptr;
        allGroups && db && msg->objectid() && m_services.application)
        if (auto crossposts = db->crosspostsForMessages({msg->objectid()})) {
            // Only the row ids of the other groups are needed here; the application turns them
            // into newsgroup objects. Groups already in the list are skipped, also when another
            // object stands for the same group.
            std::vector<int32_t> rowids;
            for (const auto& [rowid, indexes] : *crossposts)
                rowids.push_back(rowid);
            for (const auto& other : m_services.application->newsgroupsForRowids(rowids))
                if (other && std::none_of(groups.begin(), groups.end(), [&](const auto& g) {
                        return g == other || (g && g->isEqual(*other));
                    }))
                    groups.push_back(other);
        }
    NBSourceListServices* sidebar = sourceList();
    message->openComposer(item, groups, sidebar ? sidebar->selectedNodeForNewsgroup(groups.front()) : nullptr,
                          message->replyText());
}

const QImage* NBItemListController::iconForFileType(const std::optional<std::string>& fileType, int height) {
    // Each icon is made once per type and height and kept for the life of the program. No type and
    // an empty type share an entry. The returned pointer stays valid because map entries do not
    // move and nothing is removed. The map has no lock, so calls must stay on one thread.
    static std::map<std::pair<std::string, int>, QImage> cache;
    auto key = std::make_pair(fileType.value_or(""), height);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, NBItemListRow::iconForFileType(key.first, height)).first;
    return &it->second;
}
