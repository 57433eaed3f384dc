// SPDX-License-Identifier: MIT
// The newsgroup pane's search, the flat lists' rows, sorting and drags, the
// browser's keys and type-ahead, and the pane's actions.
#include "NBGroupListViewController.h"

#include "NBGroupListImages.h"
#include "LocalizedStrings.h"
#include "NBApplicationServices.h"
#include "NBEngine.h"
#include "NBNewsgroupBrowser.h"
#include "NBNewsgroupBrowserModel.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupListItem.h"
#include "NBNewsgroupSearchRow.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "ResponderChain.h"
#include "RunLoop.h"
#include "UserDefaults.h"
#include "ZCColumnCellProvider.h"
#include "ZCLayerListView.h"
#include "ZCListHeaderView.h"
#include "ZCListRowUpdating.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

// QString::contains() is true for an empty string, hence the first test. Without it a lone "-" in
// the search, which becomes an empty exclude word, would drop every group.
bool containsIgnoringCase(const QString& name, const std::string& word) {
    return !word.empty() && name.contains(QString::fromStdString(word), Qt::CaseInsensitive);
}

// Item order follows group order, so the lists show groups as sortNewsgroups() left them.
ZCListItems itemsOf(const NBGroupListServices::NewsgroupList& groups) {
    ZCListItems items;
    items.reserve(groups.size());
    for (const auto& group : groups)
        items.push_back(NBNewsgroupListItem::item(group));
    return items;
}

// Rows send this action and implements() and perform() compare against it, so all three share one
// value, built on first use.
const Action& openSelectedAction() {
    static const Action action = Action::named("openSelectedNewsgroups:");
    return action;
}

} // namespace

// ---- Search

void NBGroupListViewController::splitSearchWords(const std::string& text, std::vector<std::string>& all,
                                                 std::vector<std::string>& exclude) {
    // Cuts the text at each space. In "linux -binaries" the first space is at 5, so "linux" goes
    // to all, start becomes 6, and the rest goes to exclude as "binaries". Words are added to the
    // lists without clearing them, which groupsForCategory() needs to keep the topic's own exclude
    // words.
    size_t start = 0;
    while (true) {
        const size_t space = text.find(' ', start);
        std::string part = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!part.empty() && part[0] == '-')
            exclude.push_back(part.substr(1));
        else
            all.push_back(std::move(part));
        // Must come before the step to the next word: npos + 1 wraps to 0, and the loop would
        // start over without end.
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
}

// A group needs at least one word of any, every word of all and no word of exclude, wherever they
// stand in its name. An empty any sets no condition. With any {linux, gnu} and exclude {binaries},
// "comp.os.linux.misc" stays and "alt.binaries.linux" goes. The result keeps the order of
// m_newsgroupList.
NBGroupListServices::NewsgroupList
NBGroupListViewController::searchNewsgroups(const std::vector<std::string>& any,
                                            const std::vector<std::string>& all,
                                            const std::vector<std::string>& exclude) const {
    NewsgroupList result;
    for (const auto& group : m_newsgroupList) {
        const QString name = QString::fromStdString(group->name());
        if (!any.empty() && std::none_of(any.begin(), any.end(),
                                         [&](const auto& w) { return containsIgnoringCase(name, w); }))
            continue;
        if (!std::all_of(all.begin(), all.end(),
                         [&](const auto& w) { return containsIgnoringCase(name, w); }))
            continue;
        if (std::any_of(exclude.begin(), exclude.end(),
                        [&](const auto& w) { return containsIgnoringCase(name, w); }))
            continue;
        result.push_back(group);
    }
    return result;
}

// A key other than "name" sorts by header count. Each sort key is read once per group and stored
// beside the pointer, so the comparisons don't call into the groups again. The sort is stable:
// groups with equal keys keep the order they came in.
void NBGroupListViewController::sortNewsgroups(NewsgroupList& groups, const ZCSortDescriptor& descriptor) {
    const bool ascending = descriptor.ascending;
    if (descriptor.key == "name") {
        std::vector<std::pair<std::string, std::shared_ptr<NBNewsgroup>>> keyed;
        keyed.reserve(groups.size());
        // The pointers move into keyed, leaving nulls in groups until the loop after the sort
        // refills it. std::move(g) is only a cast, and the pair takes the name before the pointer,
        // so g is still valid when its name is read.
        for (auto& g : groups)
            keyed.emplace_back(g->name(), std::move(g));
        // Names compare byte by byte, so capitals sort before small letters. Descending order
        // swaps the operands; negating the ascending test would make equal keys count as less than
        // each other, which std::stable_sort doesn't allow.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a.first < b.first : b.first < a.first;
        });
        for (size_t i = 0; i < groups.size(); ++i)
            groups[i] = std::move(keyed[i].second);
        return;
    }
    std::vector<std::pair<int64_t, std::shared_ptr<NBNewsgroup>>> keyed;
    keyed.reserve(groups.size());
    for (auto& g : groups)
        keyed.emplace_back(g->headerCount(), std::move(g));
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i] = std::move(keyed[i].second);
}

NBGroupListServices::NewsgroupList NBGroupListViewController::sortSearchResults(NewsgroupList groups) const {
    // A group whose headers an earlier run loaded has not read its stored
    // ranges yet: without them its count adds the loaded headers to all the
    // server's. Only such groups are asked, so a long result costs no queries.
    if (m_database)
        for (const auto& group : groups)
            if (group->loadedHeaderCount() > 0 && !group->loadedRanges())
                m_database->fetchLoadedRangesForNewsgroup(*group);
    // The ranges have to be fetched before this point, because sortNewsgroups() reads each header
    // count just once. Without a sort column the largest groups come first.
    const auto& descriptors = m_searchHeader->sortDescriptors();
    sortNewsgroups(groups, descriptors.empty() ? ZCSortDescriptor{"count", false} : descriptors.front());
    return groups;
}

// The status calls bracket the whole change, so the member and the rows are both new by the time
// statusDidChange() runs. The rows are built from the member after the move, since groups is empty
// by then.
void NBGroupListViewController::setSearchListData(NewsgroupList groups) {
    statusWillChange();
    m_searchListData = std::move(groups);
    m_searchList->setArrangedContents(itemsOf(m_searchListData));
    statusDidChange();
}

// No value and an empty list look the same on screen, but the member keeps them apart: no value
// means that no known topic is selected.
void NBGroupListViewController::setDirectoryListData(std::optional<NewsgroupList> groups) {
    statusWillChange();
    m_directoryListData = std::move(groups);
    m_directoryGroupList->setArrangedContents(m_directoryListData ? itemsOf(*m_directoryListData)
                                                                  : ZCListItems{});
    statusDidChange();
}

// Chooses the view as well as the rows. An empty text goes back to the directory or the hierarchy,
// a text with a topic open narrows that topic, and otherwise the whole group list is searched into
// the flat search list. buildCategoryList() takes no text from here; it reads the search through
// activeSearch().
void NBGroupListViewController::setSearch(const std::string& search) {
    NBContentsController::setSearch(search);
    if (search.empty()) {
        if (m_directorySelected) {
            showDirectoryWithFocus(false);
            buildCategoryList();
        } else {
            showHierarchyWithFocus(false);
        }
        return;
    }
    // All three must hold. A topic that is still selected while another view shows doesn't limit
    // the search.
    if (m_directorySelected && m_selectedButton && m_visible == VisibleView::Directory) {
        buildCategoryList();
        return;
    }
    std::vector<std::string> all, exclude;
    splitSearchWords(search, all, exclude);
    // The empty first list means no topic words, so the search text alone decides.
    NewsgroupList found = searchNewsgroups({}, all, exclude);
    showSearchListView();
    setSearchListData(sortSearchResults(std::move(found)));
}

// Shows the given groups without filtering them by the search text, in the order set by the search
// list's header.
void NBGroupListViewController::showNewNewsgroups(const NewsgroupList& groups) {
    showSearchListView();
    setSearchListData(sortSearchResults(groups));
}

NBGroupListServices::NewsgroupList NBGroupListViewController::favoriteNewsgroups() const {
    NewsgroupList groups;
    if (NBSourceListServices* sidebar = m_app.sourceListServices())
        for (NBSourceListNodeServices* node : sidebar->favoriteNodes())
            for (auto& group : node->newsgroups())
                groups.push_back(std::move(group));
    return groups;
}

// Null while the browser shows, so callers have to test the result.
ZCLayerListView* NBGroupListViewController::visibleFlatList() const {
    if (m_visible == VisibleView::SearchList)
        return m_searchList;
    if (m_visible == VisibleView::Directory)
        return m_directoryGroupList;
    return nullptr;
}

// Groups are compared with isEqual(), not by pointer, so a row is marked even if the sidebar holds
// another object for the same group. Rows that appear later get their mark in
// layerListViewRowWillBecomeVisible().
void NBGroupListViewController::sourceListDidSubscribeNewsgroups(const NewsgroupList& groups) {
    ZCLayerListView* list = m_visible == VisibleView::SearchList ? m_searchList : m_directoryGroupList;
    for (const auto& row : list->allRows())
        if (auto* search = dynamic_cast<NBNewsgroupSearchRow*>(row.get()))
            for (const auto& group : groups)
                if (search->newsgroup() && search->newsgroup()->isEqual(*group))
                    search->setSubscribed();
}

// ---- Flat-list delegate

std::shared_ptr<ZCListRow> NBGroupListViewController::layerListViewLayerForItem(ZCLayerListView& view,
                                                                                const ZCListItem& item,
                                                                                const ZCIndexPath& path) {
    (void)view, (void)path;
    auto* entry = dynamic_cast<NBNewsgroupListItem*>(item.get());
    if (!entry)
        return nullptr;
    auto row = NBNewsgroupSearchRow::rowForNewsgroup(entry->newsgroup());
    row->setAction(openSelectedAction());
    row->setResponderChain(m_chain.get());
    return row;
}

void NBGroupListViewController::layerListViewRowWillBecomeVisible(ZCLayerListView& view, ZCListRow& row) {
    auto* search = dynamic_cast<NBNewsgroupSearchRow*>(&row);
    if (!search)
        return;
    // Looked up as the row comes into view, so a long result doesn't check each group up front. A
    // row already marked skips the walk through the favorites, and this step only ever sets the
    // mark.
    if (!search->isSubscribed() && search->newsgroup()) {
        for (const auto& group : favoriteNewsgroups())
            if (group && group->isEqual(*search->newsgroup())) {
                search->setIsSubscribed(true);
                break;
            }
    }
    search->buildLayers();
    // Placed from the header's current columns, so a row that scrolls in after a resize lines up
    // with the others.
    if (auto* header = dynamic_cast<ZCListHeaderView*>(view.headerView()))
        ZCColumnCellProvider::positionRow(row, header->columns());
}

std::optional<ZCIndexPathSet>
NBGroupListViewController::layerListViewValidateSelection(ZCLayerListView& view,
                                                          const ZCIndexPathSet& proposed) {
    // Called for its effect on the rows' gradients; no selection of its own is returned.
    ZCListRowUpdating::updateSelectionGradients(view, proposed);
    return std::nullopt;
}

std::optional<bool> NBGroupListViewController::layerListViewCanDragRow(ZCLayerListView& view,
                                                                       ZCListRow& row) {
    (void)view, (void)row;
    return true;
}

ZCIndexPathSet NBGroupListViewController::layerListViewIndexPathsForProposedDrag(
    ZCLayerListView& view, const ZCIndexPathSet& proposed, ZCListRow& clickedRow) {
    (void)clickedRow;
    // Stays empty when several rows are dragged; the image then has only their number to go by.
    QString name;
    if (proposed.size() == 1)
        if (auto* entry = dynamic_cast<NBNewsgroupListItem*>(view.itemAtIndexPath(proposed.front()).get()))
            name = QString::fromStdString(entry->newsgroup()->name());
    auto [image, offset] = NBGroupListImages::dragImage(proposed.size(), name);
    view.setDragImage(image, offset);
    return proposed;
}

unsigned NBGroupListViewController::layerListViewDraggingSourceOperationMaskForLocal(ZCLayerListView& view,
                                                                                     bool local) {
    (void)view, (void)local;
    return 1; // copy
}

std::optional<QMenu*>
NBGroupListViewController::layerListViewMenuForIndexPath(ZCLayerListView& view,
                                                         const std::optional<ZCIndexPath>& path) {
    (void)view, (void)path;
    // This is an optional that holds a null menu, which is not the same as returning nullopt.
    return nullptr;
}

QVariantMap NBGroupListViewController::layerListViewDataForExportDrag(ZCLayerListView& view,
                                                                      const ZCIndexPathSet& paths) {
    // Sorted so that the names leave in list order, whatever order the set holds the paths in.
    std::vector<ZCIndexPath> sorted(paths.begin(), paths.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    for (const ZCListItem& item : view.itemsAtIndexPaths(sorted))
        if (auto* entry = dynamic_cast<NBNewsgroupListItem*>(item.get()))
            names << QString::fromStdString(entry->newsgroup()->name());
    // Plain names only: the sidebar reads them as text, never as an archive.
    return QVariantMap{{QString::fromLatin1(kDragType), names}};
}

// ---- Header client: the rows' cells follow the columns

void NBGroupListViewController::columnsDidResize(size_t, size_t) {
    // Covers both flat lists, including the one not showing, and each follows its own header. The
    // arguments are unused because changing one column also shifts those after it.
    for (ZCLayerListView* list : {m_searchList, m_directoryGroupList})
        if (auto* header = dynamic_cast<ZCListHeaderView*>(list->headerView()))
            for (const auto& row : list->allRows())
                ZCColumnCellProvider::positionRow(*row, header->columns());
}

void NBGroupListViewController::updateColumnPositions(const std::vector<ZCListColumn*>&) {
    columnsDidResize(0, 0);
}

void NBGroupListViewController::endColumnDrag(ZCListColumn&) {
    columnsDidResize(0, 0);
}

// ---- Keys and type-ahead

bool NBGroupListViewController::keyDown(QKeyEvent& event) {
    // In the flat lists the key is reported as not handled. The order of the tests below matters:
    // Command-Return and the period must be caught before type-ahead, which would otherwise take
    // the period as punctuation.
    if (m_visible != VisibleView::Browser)
        return false;
    const QString text = event.text();
    // Qt reports the Command key as ControlModifier on macOS.
    const bool command = event.modifiers() & Qt::ControlModifier;
    if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && command) {
        openSelectedNewsgroups();
        return true;
    }
    // Steps down one level of the hierarchy: typing "comp.lang" finds "comp", enters its column
    // and then matches "lang" with a fresh buffer. Without a current item the parent index is
    // invalid, which stands for the top level. The key counts as handled even when there is
    // nothing below.
    if (text == QStringLiteral(".")) {
        m_typeaheadBuffer.clear();
        QModelIndex current = m_browser->currentIndex();
        QModelIndex first = m_browser->browserModel().index(0, 0, current);
        if (first.isValid())
            m_browser->selectIndex(first);
        return true;
    }
    // Keys such as Shift alone carry no text. Leaving here keeps front() off an empty string and
    // doesn't touch the type-ahead clock.
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    const double now = m_engine.runLoop().now();
    // A gap of more than 1.0 starts a new word. Keys at 10.0, 10.8 and 11.7 build one word, with
    // gaps of 0.8 and 0.9; a key at 12.9 comes 1.2 later and begins again.
    if (now - m_typeaheadTime > 1.0)
        m_typeaheadBuffer.clear();
    // Set before the character is tested, so a key that type-ahead turns down, such as Backspace,
    // still restarts the interval.
    m_typeaheadTime = now;
    if (c.isLetterOrNumber() || c.isPunct() || c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
        m_typeaheadBuffer += c;
        selectMatchingGroup(m_typeaheadBuffer);
        return true;
    }
    return false;
}

// Selects the title sharing the longest beginning with the buffer, ignoring case. For "mac",
// "mail" scores 2 and "macintosh" 3; a later "machines" also scores 3 but doesn't replace it, as
// only a longer match does. The whole buffer need not match, so a typing slip keeps the nearest
// title.
void NBGroupListViewController::selectMatchingGroup(const QString& buffer) {
    if (m_browser->selectedColumn() < 0)
        return;
    QModelIndex candidate;
    qsizetype best = 0;
    for (const QModelIndex& index : m_browser->rowsOfSelectedColumn()) {
        const QString title = index.data(Qt::DisplayRole).toString();
        qsizetype common = 0;
        while (common < title.size() && common < buffer.size() &&
               title.at(common).toCaseFolded() == buffer.at(common).toCaseFolded())
            ++common;
        if (common > best) {
            best = common;
            candidate = index;
        } else if (common == 0 && !candidate.isValid() && !title.isEmpty() &&
                   QString::compare(title.left(1), buffer, Qt::CaseInsensitive) <= 0) {
            // A fallback for when no title shares a first letter so far. best stays 0, so a later
            // title with even one letter in common takes its place.
            candidate = index;
        }
    }
    if (candidate.isValid())
        m_browser->selectIndex(candidate);
}

// ---- Actions

void NBGroupListViewController::openSelectedNewsgroups() {
    // Used by both Command-Return in the browser and the rows' action. The groups are opened
    // first, and then their rows are marked as subscribed without waiting for a redraw.
    NBSourceListServices* sidebar = m_app.sourceListServices();
    auto selected = selectedNewsgroups();
    if (!sidebar || !selected || selected->empty())
        return;
    sidebar->openNewsgroups(*selected);
    sourceListDidSubscribeNewsgroups(*selected);
}

// method must be "Name" or "Count" exactly as validate() spells them, since the stored string
// decides which menu item is checked. The browser is reloaded from its first column because the
// new source changes the order there.
void NBGroupListViewController::arrangeAllGroups(const char* method) {
    m_defaults.setString(method, "NBAllGroupsSortMethod");
    m_browser->browserModel().setSource(m_database, m_server, method);
    m_browser->loadColumnZero();
}

// Restricts "openNewsgroup:" alone, which needs exactly one group. In the browser one selected
// entry isn't enough: selectedNewsgroups() must also come to a single group. The directory's list
// always gets false here.
bool NBGroupListViewController::validateAction(Action action) const {
    if (action != Action::named("openNewsgroup:"))
        return true;
    auto selected = selectedNewsgroups();
    if (m_visible == VisibleView::Browser)
        return m_browser->selectionModel() && m_browser->selectionModel()->selectedIndexes().size() == 1 &&
               selected && selected->size() == 1;
    if (m_visible == VisibleView::SearchList)
        return m_searchList->selectionIndexPaths().size() == 1;
    return false;
}

// Has to list the same actions as perform(): one missing here would be reported as not implemented
// although perform() handles it.
bool NBGroupListViewController::implements(Action action) const {
    return action == openSelectedAction() || action == Action::named("arrangeAllGroupsByName:") ||
           action == Action::named("arrangeAllGroupsByArticleCount:") ||
           action == Action::named("focusFindField:");
}

bool NBGroupListViewController::validate(Action action, ActionValidation& item) {
    // "Count" stands in until a method has been stored. Any other stored text leaves both arrange
    // items off.
    const std::string method = m_defaults.stringForKey("NBAllGroupsSortMethod").value_or("Count");
    if (action == Action::named("arrangeAllGroupsByName:") ||
        action == Action::named("arrangeAllGroupsByArticleCount:")) {
        const bool byName = action == Action::named("arrangeAllGroupsByName:");
        item.state = (byName ? method == "Name" : method == "Count") ? ActionValidation::State::On
                                                                     : ActionValidation::State::Off;
        // The check mark is set in each view, but the items can be used only while the browser
        // shows.
        return m_visible == VisibleView::Browser;
    }
    if (action == Action::named("focusFindField:")) {
        item.title = QString::fromStdString(platform::localizedString("Search Newsgroups"));
        return true;
    }
    return validateAction(action);
}

// An action not listed here is ignored without a report.
void NBGroupListViewController::perform(Action action, void* sender) {
    (void)sender;
    if (action == openSelectedAction())
        openSelectedNewsgroups();
    else if (action == Action::named("arrangeAllGroupsByName:"))
        arrangeAllGroups("Name");
    else if (action == Action::named("arrangeAllGroupsByArticleCount:"))
        arrangeAllGroups("Count");
    else if (action == Action::named("focusFindField:"))
        m_app.focusSearchField();
}
