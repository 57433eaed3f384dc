// SPDX-License-Identifier: MIT
// Lazy loading: rows for entries, objects loaded as rows come into view (one
// database call per newsgroup), sublists of threads and file groups, row
// refreshes and the selection shown in the message pane.
#include "NBItemListController.h"

#include "AppFolders.h"
#include "Log.h"
#include "NBEngine.h"
#include "NBDateColumnFormatter.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListConstants.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListFileRow.h"
#include "NBItemListImagesSubrow.h"
#include "NBItemListFileSubrow.h"
#include "NBItemListLastLoadedRow.h"
#include "NBItemListText.h"
#include "LocalizedStrings.h"
#include "NBItemListMessageRow.h"
#include "NBItemListThreadRow.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBTransfersServices.h"
#include "RunLoop.h"
#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"

#include <set>
#include <algorithm>

namespace {

// loadItemChildren and updateItemsAtIndexPaths both pass this preference on, so an opened thread
// and a refreshed row ask for the same messages.
constexpr const char kAlwaysShowFirstKey[] = "NBAlwaysShowFirstThreadMessage";

NBItemListEntry* entryOf(const ZCListItem& item) {
    return NBItemListEntry::from(item);
}

ZCListItems entriesFor(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    ZCListItems out;
    out.reserve(ids.size());
    for (const auto& id : ids)
        if (id)
            out.push_back(NBItemListEntry::item(id));
    return out;
}

template <typename T> std::vector<NBRef<NBDatabaseObjectID>> idsOf(const std::vector<NBRef<T>>& objects) {
    std::vector<NBRef<NBDatabaseObjectID>> out;
    for (const auto& o : objects)
        if (o)
            if (auto id = o->objectid())
                out.push_back(id);
    return out;
}

bool isOneOf(const std::string& type, const std::vector<std::string>& types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

using IDsByNewsgroup =
    std::map<NBNewsgroup*, std::pair<std::shared_ptr<NBNewsgroup>, NBItemListController::ObjectIDList>>;

// Groups ids so that each newsgroup's database is asked once: a1, b1, a2 gives A with a1, a2 and B
// with b1. The key is the bare pointer, and the shared pointer beside it keeps the newsgroup alive
// while the map is in use. Ids keep their order within a newsgroup, but the newsgroups come in
// pointer order. Null ids are dropped.
IDsByNewsgroup byNewsgroup(const NBItemListController::ObjectIDList& ids) {
    IDsByNewsgroup out;
    for (const auto& id : ids)
        if (id) {
            auto& slot = out[id->newsgroup().get()];
            slot.first = id->newsgroup();
            slot.second.push_back(id);
        }
    return out;
}

} // namespace

// ---- Loading

NBMessageDatabase* NBItemListController::databaseToLoad(const std::shared_ptr<NBNewsgroup>& group,
                                                        size_t count) {
    // Finds the database for a load and counts the load. Callers must take null as nothing read: a
    // newsgroup with no database is reported and leaves both counters alone. Otherwise a load of 5
    // ids adds 1 to m_loadCalls and 5 to m_loadedIDs.
    NBMessageDatabase* db = databaseForNewsgroup(group);
    if (!db) {
        platform::conditionFailed(
            platform::formatString("Somehow got item from newsgroup %s, but no database opened",
                                   group ? group->name().c_str() : "(none)"));
        return nullptr;
    }
    ++m_loadCalls;
    m_loadedIDs += count;
    return db;
}

void NBItemListController::loadItemIDsInNewsgroup(const ObjectIDList& ids,
                                                  const std::shared_ptr<NBNewsgroup>& group) {
    if (NBMessageDatabase* db = databaseToLoad(group, ids.size()))
        db->loadItemIDs(ids);
}

void NBItemListController::loadItemIDs(const ObjectIDList& ids) {
    for (auto& [key, value] : byNewsgroup(ids))
        loadItemIDsInNewsgroup(value.second, value.first);
}

// Appends to loaded instead of replacing it. The value before marks where this call's threads
// begin, so only they are noted as read: with 2 threads already there and 3 added, the loop covers
// indexes 2 to 4.
void NBItemListController::loadItemIDsWithThreadMessages(const ObjectIDList& ids, bool alwaysShowFirst,
                                                         std::vector<NBRef<NBMessageThread>>& loaded) {
    const size_t before = loaded.size();
    for (auto& [key, value] : byNewsgroup(ids))
        if (NBMessageDatabase* db = databaseToLoad(value.first, value.second.size()))
            db->loadItemIDsWithThreadMessages(value.second, m_showRead, alwaysShowFirst, loaded);
    for (size_t i = before; i < loaded.size(); ++i)
        noteThreadRead(*loaded[i]);
}

// The load is skipped when nothing is missing, so callers can run this before each use of
// id->object(). An id can still have no object afterwards, for one if its newsgroup has no
// database.
void NBItemListController::loadUnloadedItemIDs(const ObjectIDList& ids) {
    ObjectIDList unloaded;
    for (const auto& id : ids)
        if (id && !id->hasObject())
            unloaded.push_back(id);
    if (!unloaded.empty())
        loadItemIDs(unloaded);
}

// Reads a group's contents under the list's current filter, types and sort order. Messages are
// asked for only when m_visibleTypes is 0 or 2 and the filter names no file type. Without a
// database the group is left as it was and is not noted as read.
void NBItemListController::loadFileGroupContents(NBFileGroup& group) {
    NBMessageDatabase* db = databaseForNewsgroup(group.newsgroup());
    if (!db)
        return;
    std::optional<NBItemFilter> f = filter();
    const bool showMessages = (m_visibleTypes == 0 || m_visibleTypes == 2) && !(f && f->fileType);
    db->loadFileGroupContents(group, showMessages, m_showRead, m_showIncompleteFiles, m_sortDescriptors,
                              f ? &*f : nullptr);
    noteFileGroupRead(group);
}

// Gets a group's files ready for use. dropFilesReadBefore goes first, since files it leaves in
// place count as current and are not read again. A group that turned out to have no files is read
// again at each call.
void NBItemListController::readFileGroup(NBFileGroup& group) {
    dropFilesReadBefore(group);
    if (group.files().empty())
        loadFileGroupContents(group);
}

// Makes sure a group's files or a thread's messages are read, first dropping those read too early.
// An object that still holds contents after that costs no query. An object of another type is only
// logged.
void NBItemListController::loadItemChildren(const NBRef<NBDatabaseObject>& item) {
    if (auto* group = dynamic_cast<NBFileGroup*>(item.get())) {
        readFileGroup(*group);
    } else if (auto* thread = dynamic_cast<NBMessageThread*>(item.get())) {
        dropMessagesReadBefore(*thread);
        if (thread->messages().empty())
            if (NBMessageDatabase* db = databaseForNewsgroup(thread->newsgroup())) {
                db->loadMessagesInThread(*thread, m_showRead, m_defaults.boolForKey(kAlwaysShowFirstKey));
                noteThreadRead(*thread);
            }
    } else {
        platform::debugLogf("loadItemChildren: unexpected argument");
    }
}

// Groups are read first so their files are known; then each file takes a database call of its own.
// Objects that are neither groups nor files are passed over.
void NBItemListController::loadFileParts(const ObjectList& files) {
    for (const auto& object : files) {
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            readFileGroup(*group);
            if (NBMessageDatabase* db = databaseForNewsgroup(group->newsgroup()))
                for (const auto& file : group->files())
                    db->loadFileParts(*file);
        } else if (auto* file = dynamic_cast<NBFile*>(object.get())) {
            if (NBMessageDatabase* db = databaseForNewsgroup(file->newsgroup()))
                db->loadFileParts(*file);
        }
    }
}

// Turns list entries into messages, with a thread giving all the messages it holds now and other
// objects giving none. The ids are gathered first so the missing ones load together. Entry order
// is kept and nothing is merged: a message selected along with its thread comes out twice.
std::vector<NBRef<NBMessage>> NBItemListController::messagesInObjectids(const ZCListItems& entries) {
    ObjectIDList ids;
    for (const auto& item : entries)
        if (NBItemListEntry* e = entryOf(item); e && e->id())
            ids.push_back(e->id());
    loadUnloadedItemIDs(ids);
    std::vector<NBRef<NBMessage>> out;
    for (const auto& id : ids) {
        NBRef<NBDatabaseObject> object = id->object();
        if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
            loadItemChildren(object);
            for (const auto& m : thread->messages())
                out.push_back(m);
        } else if (NBRef<NBMessage> m = refCast<NBMessage>(object)) {
            out.push_back(m);
        }
    }
    return out;
}

// Loads what the selection stands for, in its order. Ids whose object can't be loaded are left
// out, so the result can be shorter than the selection.
NBItemListController::ObjectList NBItemListController::selectedObjects() {
    ZCListItems selected = m_listView->selectedObjects();
    ObjectIDList ids;
    for (const auto& item : selected)
        if (NBItemListEntry* e = entryOf(item); e && e->id())
            ids.push_back(e->id());
    loadUnloadedItemIDs(ids);
    ObjectList out;
    for (const auto& id : ids) {
        NBRef<NBDatabaseObject> object = id->object();
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            readFileGroup(*group);
            auto files = group->files();
            // A group of one file stands for that file, so callers get the file itself with its
            // parts read. The parts are loaded through the group before object is replaced.
            if (files.size() == 1) {
                loadFileParts({object});
                object = files.front();
            }
        }
        if (object)
            out.push_back(object);
    }
    return out;
}

// ---- Rows

std::shared_ptr<ZCListRow> NBItemListController::layerListViewLayerForItem(ZCLayerListView& view,
                                                                           const ZCListItem& item,
                                                                           const ZCIndexPath& path) {
    // Finds or makes the row for an item. New item rows come back empty, with only their size and
    // action target set; updateItemsAtIndexPaths fills them when they come into view. Rows other
    // than the separator are kept in m_layersByObjectid, so an item gets the same row back as long
    // as it stays there.
    NBItemListEntry* entry = entryOf(item);
    if (!entry)
        return nullptr;
    if (entry->kind() == NBItemListEntry::Kind::Separator) {
        auto row = NBItemListLastLoadedRow::layer();
        // The separator is not kept, so its text is worked out from the current time whenever the
        // list asks for the row.
        const double seconds = m_engine.dateNow() - entry->date();
        row->setText(QString::fromStdString(fillPlaceholders(platform::localizedString("Last opened %@ ago"),
                                                             {stringForSecondsPast(seconds)})));
        row->setBounds(QRectF(0, 0, view.width(), row->preferredHeight()));
        return row;
    }
    if (auto it = m_layersByObjectid.find(item); it != m_layersByObjectid.end()) {
        if (auto grid = std::dynamic_pointer_cast<NBItemListImagesSubrow>(it->second))
            loadImagesSubrowContent(*grid);
        // A kept row outlives its place in the list (a search or a fetch's
        // first rows left it out, with its sublist): its triangle shows the
        // place it takes now.
        const bool open = view.rowAtIndexPathIsExpanded(path);
        if (auto thread = std::dynamic_pointer_cast<NBItemListThreadRow>(it->second);
            thread && thread->isDisclosed() != open)
            thread->setIsDisclosed(open);
        else if (auto group = std::dynamic_pointer_cast<NBItemListFileGroupRow>(it->second);
                 group && group->isDisclosed() != open)
            group->setIsDisclosed(open);
        return it->second;
    }
    if (entry->kind() == NBItemListEntry::Kind::Pictures) {
        auto grid = imageRowForList(entry->pictureIDs());
        m_layersByObjectid.emplace(item, grid);
        loadImagesSubrowContent(*grid);
        return grid;
    }
    if (entry->kind() != NBItemListEntry::Kind::Item)
        return nullptr;
    std::shared_ptr<NBItemListRow> row;
    switch (entry->type()) {
    case NBDatabaseObjectID::Message:
        row = NBItemListMessageRow::row();
        break;
    case NBDatabaseObjectID::Thread:
        row = NBItemListThreadRow::row();
        break;
    case NBDatabaseObjectID::File:
        row = NBItemListFileSubrow::row();
        break;
    case NBDatabaseObjectID::FileGroup:
        row = NBItemListFileGroupRow::row();
        break;
    default:
        platform::conditionFailed("item list object is unexpected type");
        return nullptr;
    }
    row->setActionTarget(this);
    row->setBounds(QRectF(0, 0, view.width(), row->preferredHeight()));
    m_layersByObjectid.emplace(item, row);
    return row;
}

std::optional<double> NBItemListController::layerListViewHeightOfRowForItem(ZCLayerListView&,
                                                                            const ZCListItem& item) {
    NBItemListEntry* entry = entryOf(item);
    if (!entry)
        return std::nullopt;
    if (entry->kind() == NBItemListEntry::Kind::Separator)
        return 18.0;
    if (entry->kind() == NBItemListEntry::Kind::Pictures) {
        if (auto it = m_layersByObjectid.find(item); it != m_layersByObjectid.end())
            return it->second->bounds().height();
        return m_thumbnailSize + 16 + 2 * NBItemListImagesSubrow::kCellPadding;
    }
    switch (entry->type()) {
    case NBDatabaseObjectID::FileGroup:
        return 43.0;
    case NBDatabaseObjectID::File:
        return 21.0;
    default:
        return 19.0;
    }
}

// Separators and grids can't be selected as rows. A path with no entry is allowed.
bool NBItemListController::layerListViewShouldSelectRowAtIndexPath(ZCLayerListView&,
                                                                   const ZCIndexPath& path) {
    NBItemListEntry* entry = entryOf(m_listView->itemAtIndexPath(path));
    return !entry || entry->kind() == NBItemListEntry::Kind::Item;
}

// A file group row is watched only while visible, and the token map keeps it from being watched
// twice. The observer holds a bare pointer to the row, so the row must outlive its token;
// forgetHiddenRows keeps rows that have one.
void NBItemListController::layerListViewRowWillBecomeVisible(ZCLayerListView&, ZCListRow& row) {
    positionRowCells(row);
    auto* group = dynamic_cast<NBItemListFileGroupRow*>(&row);
    if (!group || m_groupRowTokens.count(&row))
        return;
    m_groupRowTokens[&row] = group->addObserver(
        "visibleCategories", "FileGroupRowCategoriesChanged", platform::KeyValueObservingOptions::New,
        [this, group](const platform::KeyValueChange&, const std::string&) {
            updateGroupRowFileTypes(*group);
        });
}

void NBItemListController::layerListViewRowDidBecomeHidden(ZCLayerListView&, ZCListRow& row) {
    m_groupRowTokens.erase(&row);
}

// Builds the entries shown beneath a row. A thread gives its messages, a single file a grid of
// itself, and a group either all its files or, with categories chosen, what each category holds,
// in the order of the categories. groupRow may be null, which counts as no category chosen.
ZCListItems NBItemListController::childEntriesFor(const ZCListItem& item, NBItemListFileGroupRow* groupRow) {
    NBItemListEntry* entry = entryOf(item);
    NBRef<NBDatabaseObject> object = entry ? entry->object() : nullptr;
    if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
        readFileGroup(*group);
        const std::vector<NBRef<NBFile>> files = group->files();
        std::optional<std::vector<std::string>> categories =
            groupRow ? groupRow->visibleCategories() : std::nullopt;
        if (!categories || categories->empty())
            return entriesFor(idsOf(files));
        ZCListItems out;
        for (const std::string& category : *categories) {
            std::vector<NBRef<NBDatabaseObjectID>> ids;
            if (category == NBItemListFileRowFilterDiscussion) {
                ids = idsOf(group->discussions().value_or(std::vector<NBRef<NBMessage>>()));
            } else if (category == NBItemListFileRowFilterImages) {
                // The pictures show as one grid row of thumbnails.
                for (const auto& file : files)
                    if (isOneOf(file->type(), util::AppFolders::imageFileTypes()))
                        if (auto id = file->objectid())
                            ids.push_back(id);
                // No entry is made without pictures, so a category that matches nothing adds no
                // empty grid.
                if (!ids.empty())
                    out.push_back(NBItemListEntry::pictures(std::move(ids)));
                continue;
            } else {
                const auto& types =
                    category == NBItemListFileRowFilterImages  ? util::AppFolders::imageFileTypes()
                    : category == NBItemListFileRowFilterMusic ? util::AppFolders::musicFileTypes()
                                                               : util::AppFolders::movieFileTypes();
                for (const auto& file : files)
                    if (isOneOf(file->type(), types))
                        if (auto id = file->objectid())
                            ids.push_back(id);
            }
            for (auto& e : entriesFor(ids))
                out.push_back(std::move(e));
        }
        return out;
    }
    if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
        loadItemChildren(object);
        return entriesFor(idsOf(thread->messages()));
    }
    if (auto* file = dynamic_cast<NBFile*>(object.get()))
        if (auto id = file->objectid())
            return {NBItemListEntry::pictures({id})};
    platform::conditionFailed("disclosure row's object isn't a file group or message thread");
    return {};
}

// Fills the sublist at a path from the database or from what is already read. forceReload empties
// the group or thread first, so childEntriesFor has to read it again; without it, current contents
// are reused.
void NBItemListController::loadSubrowContentsAtPath(const ZCIndexPath& path, bool forceReload) {
    ZCListItem item = m_listView->itemAtIndexPath(path);
    NBItemListEntry* entry = entryOf(item);
    if (!entry || !entry->id())
        return;
    loadUnloadedItemIDs({entry->id()});
    NBRef<NBDatabaseObject> object = entry->object();
    if (!object) {
        platform::conditionFailed("expected object to be loaded");
        return;
    }
    if (forceReload) {
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            group->setFiles(std::nullopt);
        } else if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
            thread->setMessages({});
            if (auto row = std::dynamic_pointer_cast<NBItemListThreadRow>(m_listView->rowAtIndexPath(path)))
                row->resetThreadLinePositions();
        }
    }
    auto groupRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(m_listView->rowAtIndexPath(path));
    // Line positions belong to the old discussions and would not fit the rows once the contents
    // change.
    if (groupRow)
        groupRow->resetThreadLinePositions();
    ZCListItems contents = childEntriesFor(item, groupRow.get());
    // The same paths may now hold other items. Forgetting which paths were seen makes
    // visibleRowPathsChanged treat every visible row as new and fill it; this comes before
    // setSubrowContents in case that call changes the visible rows.
    m_visibleRowPaths.reset();
    m_listView->setSubrowContents(contents, path);
}

std::optional<ZCListItems> NBItemListController::layerListViewContentsAtIndexPath(ZCLayerListView&,
                                                                                  const ZCIndexPath& path) {
    ZCListItem item = m_listView->itemAtIndexPath(path);
    auto groupRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(m_listView->rowAtIndexPath(path));
    return childEntriesFor(item, groupRow.get());
}

// Only top-level rows open, so a path such as 3.1 is refused. Where the type allows opening, the
// contents are read here, always anew, before the row is marked as disclosed.
bool NBItemListController::layerListViewWillExpandRowAtIndexPath(ZCLayerListView&, const ZCIndexPath& path) {
    if (path.length() != 1)
        return false;
    NBItemListEntry* entry = entryOf(m_listView->itemAtIndexPath(path));
    if (!entry || !entry->id())
        return false;
    if (entry->type() == NBDatabaseObjectID::File) {
        // A picture opens on a grid of itself; other files have nothing to show beneath them.
        loadUnloadedItemIDs({entry->id()});
        auto* file = dynamic_cast<NBFile*>(entry->object().get());
        if (!file || !isOneOf(file->type(), util::AppFolders::imageFileTypes()))
            return false;
    } else if (entry->type() != NBDatabaseObjectID::Thread &&
               entry->type() != NBDatabaseObjectID::FileGroup) {
        return false;
    }
    loadSubrowContentsAtPath(path, true);
    std::shared_ptr<ZCListRow> row = m_listView->rowAtIndexPath(path);
    if (auto group = std::dynamic_pointer_cast<NBItemListFileGroupRow>(row)) {
        auto* object = dynamic_cast<NBFileGroup*>(entry->object().get());
        const auto& categories = group->visibleCategories();
        // A group of one file has nothing to add beneath its row unless a category is chosen. This
        // is tested after the load above, which settles how many files there are.
        if (object && object->files().size() == 1 && (!categories || categories->empty()))
            return false;
        group->setIsDisclosed(true);
    } else if (auto thread = std::dynamic_pointer_cast<NBItemListThreadRow>(row)) {
        thread->setIsDisclosed(true);
    }
    return true;
}

// Winds up what runs inside the sublist before it goes: music playing from a row in it stops, and
// its grids cancel their picture loads. The row is then marked closed and dropped from both lists
// of open rows.
bool NBItemListController::layerListViewWillCollapseRowAtIndexPath(ZCLayerListView&,
                                                                   const ZCIndexPath& path) {
    auto inside = [&](const ZCListRow& row) {
        std::optional<ZCIndexPath> at = m_listView->indexPathOfContentItem(row.item());
        return at && at->isChildPathOf(path);
    };
    if (std::shared_ptr<NBItemListFileSubrow> playing = m_playingRow; playing && inside(*playing))
        setMusicPlaying(false, playing);
    for (const auto& grid : thumbnailRows())
        if (inside(*grid))
            grid->cancelImageLoads();
    std::shared_ptr<ZCListRow> row = m_listView->rowAtIndexPath(path);
    if (auto group = std::dynamic_pointer_cast<NBItemListFileGroupRow>(row)) {
        // Closed is set first: clearing the categories can run updateGroupRowFileTypes through the
        // observer, and its last step reloads the sublist of a row still marked as disclosed.
        group->setIsDisclosed(false);
        group->setVisibleCategories(std::nullopt);
    } else if (auto thread = std::dynamic_pointer_cast<NBItemListThreadRow>(row)) {
        thread->setIsDisclosed(false);
    } else if (!dynamic_cast<NBItemListFileSubrow*>(row.get())) {
        platform::conditionFailed("unexpected row type");
    }
    const ZCListItem item = m_listView->itemAtIndexPath(path);
    if (NBItemListEntry* entry = entryOf(item); entry && entry->id())
        std::erase_if(m_groupidsExpandedForSearch,
                      [&](const auto& id) { return NBDatabaseObjectID::RefEqual()(id, entry->id()); });
    std::erase_if(m_openBeforePlacing,
                  [&](const ZCListItem& open) { return ZCListObject::itemsEqual(open, item); });
    return true;
}

// Brings a group's sublist in line with its chosen categories. The cases are tried in order: an
// open group of one file with nothing chosen loses its first child row, a group left with neither
// files nor discussions loses its own row, a closed row with a choice opens, and otherwise a
// disclosed row has its contents replaced.
void NBItemListController::updateGroupRowFileTypes(NBItemListFileGroupRow& row) {
    auto found = m_listView->indexPathOfContentItem(row.item());
    if (!found) {
        platform::conditionFailed("Clicked row has nil index path");
        return;
    }
    const ZCIndexPath path = *found;
    auto* group = dynamic_cast<NBFileGroup*>(row.listItem().get());
    if (group)
        readFileGroup(*group);
    const auto& categories = row.visibleCategories();
    const bool showsSome = categories && !categories->empty();
    const bool expanded = m_listView->rowAtIndexPathIsExpanded(path);
    if (group && group->files().size() == 1 && !showsSome && expanded) {
        m_listView->removeContentObjectsAtIndexPaths(ZCIndexPathSet({path.indexPathByAddingIndex(0)}));
        return;
    }
    if (group && group->files().empty() &&
        group->discussions().value_or(std::vector<NBRef<NBMessage>>()).empty()) {
        m_listView->removeContentObjectsAtIndexPaths(ZCIndexPathSet({path}));
        return;
    }
    if (showsSome && !expanded) {
        m_listView->expandSublistAtIndexPath(path);
        return;
    }
    if (row.isDisclosed())
        loadSubrowContentsAtPath(path);
}

// ---- Refreshing

void NBItemListController::updateItemsAtIndexPaths(const std::vector<ZCIndexPath>& paths, bool animate,
                                                   bool reload) {
    // Works in three steps: gather the ids to read, read them and the contents of their rows in as
    // few queries as possible, then fill the rows. With reload, loaded objects are read again as
    // well; without it only missing ones are. Paths whose row is not an item row, such as grids,
    // are skipped.
    ObjectIDList ids;
    for (const ZCIndexPath& path : paths) {
        if (!dynamic_cast<NBItemListRow*>(m_listView->rowAtIndexPath(path).get()))
            continue;
        NBItemListEntry* e = entryOf(m_listView->itemAtIndexPath(path));
        if (!e || !e->id() || (!reload && e->id()->hasObject()))
            continue;
        ids.push_back(e->id());
        // Read anew, a thread takes its messages anew too: a header load may
        // have moved replies into or out of it since they were read. An open
        // thread's messages are read again with its sublist.
        if (reload && path.length() == 1 && !m_listView->rowAtIndexPathIsExpanded(path))
            if (auto* thread = dynamic_cast<NBMessageThread*>(e->object().get()))
                thread->setMessages({});
    }
    // The loads below read each database under one lock instead of one per query.
    struct Reading {
        std::vector<NBMessageDatabase*> databases;
        // Ends the reading if a load throws. On the normal way out the list is cleared after
        // endReading has run, so no database is ended twice.
        ~Reading() {
            for (NBMessageDatabase* db : databases)
                db->endReading();
        }
    } reading;
    // Must come before the loop over m_databases, so that a database it adds there is read under
    // the lock too.
    if (!paths.empty())
        finishOpeningDatabases();
    if (!paths.empty())
        for (const auto& [group, db] : m_databases) {
            db->beginReading();
            reading.databases.push_back(db.get());
        }
    const bool alwaysShowFirst = m_defaults.boolForKey(kAlwaysShowFirstKey);
    // A thread coming into view is read with its messages in the same query.
    std::vector<NBRef<NBMessageThread>> threadsLoaded;
    if (!ids.empty())
        loadItemIDsWithThreadMessages(ids, alwaysShowFirst, threadsLoaded);
    std::optional<TransactionScope> scope;
    if (!animate)
        scope.emplace(true);
    // Inside the scope: contents that change move rows, quietly unless animated.
    loadContentsOfRowsAtIndexPaths(paths, reload, alwaysShowFirst, threadsLoaded);
    // Reading ends before the rows are filled, so the databases are held only for the loads above.
    for (NBMessageDatabase* db : reading.databases)
        db->endReading();
    reading.databases.clear();
    const bool isKey =
        m_listView->isFirstResponder() && m_listView->window() && m_listView->window()->isActiveWindow();
    // Top-level rows whose sublist holds a selected row.
    std::set<uint64_t> selectedInside;
    // Selecting 7.2 puts 7 in the set, and row 7 is then highlighted if it is a thread or file
    // group, which shows where the selection is even though that row is not selected itself.
    for (const ZCIndexPath& selected : m_listView->selectionIndexPaths())
        if (selected.length() > 1)
            selectedInside.insert(selected.indexes().front());
    for (const ZCIndexPath& path : paths) {
        auto row = std::dynamic_pointer_cast<NBItemListRow>(m_listView->rowAtIndexPath(path));
        if (row && path.length() == 1 &&
            (dynamic_cast<NBItemListThreadRow*>(row.get()) ||
             dynamic_cast<NBItemListFileGroupRow*>(row.get())))
            row->setHighlighted(selectedInside.count(path.indexes().front()) > 0);
        NBItemListEntry* entry = entryOf(m_listView->itemAtIndexPath(path));
        if (!row || !entry || !entry->id())
            continue;
        const auto indexes = path.indexes();
        // Shading alternates by index, with sublists starting the other way round: top-level row 0
        // gets false and row 1 true, while child 0 gets true and child 1 false.
        if (path.length() == 1) {
            row->setAlternatingBackground(indexes.back() & 1);
        } else {
            row->setAlternatingBackground(!(indexes.back() & 1));
        }
        row->setIsKey(isKey);
        // Its thread's or file group's contents came with loadContentsOfRowsAtIndexPaths.
        NBRef<NBDatabaseObject> object = entry->object();
        NBRef<NBListItem> listItem = refCast<NBListItem>(object);
        if (!listItem)
            continue;
        // A row that has looked up its download item is not asked again. refreshVisibleRows drops
        // the item to force a new lookup.
        if (auto* fileRow = dynamic_cast<NBItemListFileRow*>(row.get());
            fileRow && !fileRow->hasLookedUpDownloadItem()) {
            fileRow->setDownloadItem(downloadItemForListItem(object));
        }
        row->setListItem(listItem, m_encoding);
        positionRowCells(*row);
        if (auto date = listItem->postDate())
            row->setDateString(m_dateFormatter->stringForDate(*date));
        // Below the top level a message draws its place in the thread tree: its depth, the lines
        // passing through its row, and whether the next row carries on the line of its own level.
        if (auto* messageRow = dynamic_cast<NBItemListMessageRow*>(row.get());
            messageRow && path.length() > 1) {
            auto* message = dynamic_cast<NBMessage*>(listItem.get());
            const int depth = message ? message->threadDepth() : 0;
            messageRow->setThreadDepth(depth);
            const auto parentPath = path.indexPathByRemovingLastIndex();
            std::shared_ptr<ZCListRow> parent =
                parentPath ? m_listView->rowAtIndexPath(*parentPath) : nullptr;
            long p = long(indexes.back());
            std::optional<std::set<int>> positions, next;
            if (auto threadRow = std::dynamic_pointer_cast<NBItemListThreadRow>(parent)) {
                positions = threadRow->threadLinePositionsForRow(p);
                next = threadRow->threadLinePositionsForRow(p + 1);
            } else if (auto groupRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(parent)) {
                auto* g = dynamic_cast<NBFileGroup*>(groupRow->listItem().get());
                auto discussions = g ? g->discussions().value_or(std::vector<NBRef<NBMessage>>())
                                     : std::vector<NBRef<NBMessage>>();
                auto it = std::find_if(discussions.begin(), discussions.end(),
                                       [&](const auto& m) { return m.get() == message; });
                if (it == discussions.end()) {
                    platform::conditionFailed("didn't find message in group discussions");
                } else {
                    // In a group other rows can come before the discussions. With pictures listed
                    // first, the grid is child 0 and child 3 is discussion 2, so the place has to
                    // be looked up instead of taken from the path.
                    p = long(it - discussions.begin());
                    positions = groupRow->threadLinePositionsForRow(p);
                    next = groupRow->threadLinePositionsForRow(p + 1);
                }
            }
            // The last argument is true when no line goes on below at this message's level. At
            // depth 2, next positions of 0 and 1 give false, 0 alone gives true, and so does
            // having no next positions.
            messageRow->setThreadLinePositions(positions.value_or(std::set<int>()),
                                               !next || !next->count(depth - 1));
        }
    }
}

// Reads the contents the given rows need in one go per database. Threads in threadsLoaded had
// their messages read a moment ago and are left alone, even if they came back with none. With
// reload, groups are read again although they hold files; threads are read only when empty, and
// the caller has emptied the closed top-level ones.
void NBItemListController::loadContentsOfRowsAtIndexPaths(
    const std::vector<ZCIndexPath>& paths, bool reload, bool alwaysShowFirst,
    const std::vector<NBRef<NBMessageThread>>& threadsLoaded) {
    // The messages of the threads and the files of the file groups on
    // screen: a query or two per database rather than per row.
    std::map<NBMessageDatabase*, std::vector<NBMessageThread*>> threads;
    std::map<NBMessageDatabase*, std::vector<NBFileGroup*>> groups;
    // The maps hold bare pointers; this list keeps their objects alive until the loads are done.
    std::vector<NBRef<NBDatabaseObject>> held;
    for (const ZCIndexPath& path : paths) {
        if (!dynamic_cast<NBItemListRow*>(m_listView->rowAtIndexPath(path).get()))
            continue;
        NBItemListEntry* entry = entryOf(m_listView->itemAtIndexPath(path));
        if (!entry || !entry->id())
            continue;
        NBRef<NBDatabaseObject> object = entry->object();
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            dropFilesReadBefore(*group);
            if (group->files().empty() || reload)
                if (NBMessageDatabase* db = databaseForNewsgroup(group->newsgroup())) {
                    groups[db].push_back(group);
                    held.push_back(object);
                }
        } else if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
            const bool justLoaded = std::any_of(threadsLoaded.begin(), threadsLoaded.end(),
                                                [&](const auto& t) { return t.get() == thread; });
            if (!justLoaded)
                dropMessagesReadBefore(*thread);
            if (thread->messages().empty() && !justLoaded)
                if (NBMessageDatabase* db = databaseForNewsgroup(thread->newsgroup())) {
                    threads[db].push_back(thread);
                    held.push_back(object);
                }
        }
    }
    if (groups.empty() && threads.empty())
        return;
    std::optional<NBItemFilter> f = filter();
    const bool showMessages = (m_visibleTypes == 0 || m_visibleTypes == 2) && !(f && f->fileType);
    for (auto& [db, list] : groups) {
        db->loadFileGroupsContents(list, showMessages, m_showRead, m_showIncompleteFiles, m_sortDescriptors,
                                   f ? &*f : nullptr);
        for (NBFileGroup* group : list)
            noteFileGroupRead(*group);
    }
    for (auto& [db, list] : threads) {
        db->loadMessagesInThreads(list, m_showRead, alwaysShowFirst);
        for (NBMessageThread* thread : list)
            noteThreadRead(*thread);
    }
}

// Fills the rows on screen again, loading only objects that are missing. Dropping each file row's
// download item makes updateItemsAtIndexPaths look it up afresh.
void NBItemListController::refreshVisibleRows(bool animating) {
    std::vector<ZCIndexPath> paths;
    for (const ZCIndexPath& path : m_listView->visibleRowPaths()) {
        if (auto* fileRow = dynamic_cast<NBItemListFileRow*>(m_listView->rowAtIndexPath(path).get()))
            fileRow->dropDownloadItem();
        paths.push_back(path);
    }
    updateItemsAtIndexPaths(paths, animating, false);
}

// A message can have a row of its own and also count in its thread's row, so both are refreshed
// where the list has them. Ids with no row are passed over.
void NBItemListController::refreshRowsForMessages(const std::vector<NBRef<NBMessage>>& messages) {
    std::vector<ZCIndexPath> paths;
    for (const auto& message : messages) {
        for (const auto& id : {message->objectid(), message->threadid()}) {
            if (!id)
                continue;
            if (auto path = m_listView->indexPathOfContentItem(NBItemListEntry::item(id)))
                paths.push_back(*path);
        }
    }
    updateItemsAtIndexPaths(paths, true, false);
}

// A single selected row is brought back into view if the new size hides it; with several selected,
// or none, the list stays where it is.
void NBItemListController::listViewBoundsChanged() {
    const ZCIndexPathSet& selected = m_listView->selectionIndexPaths();
    if (selected.size() == 1)
        m_listView->centerRowAtIndexPathIfHidden(*selected.begin(), false);
}

void NBItemListController::listViewBoundsChangedLater() {
    // A window being dragged larger resizes the list many times a turn.
    if (m_boundsChangePending)
        return;
    // One task is posted however many changes arrive before it runs. The flag is lowered before
    // the work, so a change made by that work can post a new task. The weak reference to m_alive
    // lets a task that outlives the controller return without touching it.
    m_boundsChangePending = true;
    m_engine.runLoop().post([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock())
            return;
        m_boundsChangePending = false;
        listViewBoundsChanged();
    });
}

void NBItemListController::windowKeyStateChanged() {
    refreshVisibleRows(false);
}

// Only rows that were not visible at the last call are read and filled: scrolling from rows 10 to
// 30 to rows 12 to 32 handles 31 and 32. With m_visibleRowPaths reset, every visible row counts as
// new.
void NBItemListController::visibleRowPathsChanged() {
    const ZCIndexPathSet& visible = m_listView->visibleRowPaths();
    std::vector<ZCIndexPath> fresh;
    for (const ZCIndexPath& path : visible)
        if (!m_visibleRowPaths || !m_visibleRowPaths->contains(path))
            fresh.push_back(path);
    if (m_placingFirstRows)
        for (const ZCIndexPath& path : fresh)
            if (auto* fileRow = dynamic_cast<NBItemListFileRow*>(m_listView->rowAtIndexPath(path).get()))
                fileRow->dropDownloadItem();
    updateItemsAtIndexPaths(fresh, !m_placingFirstRows, true);
    m_visibleRowPaths = visible;
    updateVisibleThumbnails();
    forgetHiddenRows();
}

// Brings the row cache back towards its limit over several calls. With 600 rows too many and all
// of them free to go, three calls drop 256, 256 and 88. Rows still needed are stepped over, so the
// cache can stay above the limit.
void NBItemListController::forgetHiddenRows() {
    if (m_layersByObjectid.size() <= kRowCacheLimit)
        return;
    // A few hundred at a time: letting go of a row costs its layers.
    constexpr size_t kAtOnce = 256;
    size_t forgotten = 0;
    for (auto it = m_layersByObjectid.begin(); it != m_layersByObjectid.end() &&
                                               m_layersByObjectid.size() > kRowCacheLimit &&
                                               forgotten < kAtOnce;) {
        const std::shared_ptr<ZCListRow>& row = it->second;
        // Grids keep their picture loads; the selected and playing rows their buttons.
        const bool needed = !dynamic_cast<NBItemListRow*>(row.get()) || row == m_selectedRow ||
                            row == m_playingRow || m_groupRowTokens.count(row.get());
        if (!needed && m_listView->forgetRow(*row)) {
            // Has to happen before the erase, since row refers into the map entry being removed.
            if (auto* itemRow = dynamic_cast<NBItemListRow*>(row.get()); itemRow && !row->superlayer())
                itemRow->giveUpColumns();
            it = m_layersByObjectid.erase(it);
            ++forgotten;
        } else {
            ++it;
        }
    }
}

// Moves the collapse button from the old selected row to the new one. Only message rows and file
// rows take it; for a row of another kind, or no selection, m_selectedRow ends up empty.
void NBItemListController::updateSelectedRow() {
    const auto& last = m_listView->lastSelection();
    std::shared_ptr<ZCListRow> row = last ? m_listView->rowAtIndexPath(*last) : nullptr;
    if (row == m_selectedRow)
        return;
    if (auto* m = dynamic_cast<NBItemListMessageRow*>(m_selectedRow.get()))
        m->setCollapseButtonActive(false);
    if (auto* f = dynamic_cast<NBItemListFileSubrow*>(m_selectedRow.get()))
        f->setCollapseButtonActive(false);
    m_selectedRow.reset();
    if (auto* m = dynamic_cast<NBItemListMessageRow*>(row.get())) {
        m->setCollapseButtonActive(true);
        m_selectedRow = row;
    } else if (auto* f = dynamic_cast<NBItemListFileSubrow*>(row.get())) {
        f->setCollapseButtonActive(true);
        m_selectedRow = row;
    }
}

// Decides what the message pane shows. Only a single selected row gives an object; with none or
// several, the current message is cleared and, if the preference says so, the pane is hidden.
// messageServices may return null, and the pane is still shown or hidden then.
void NBItemListController::displaySelectedItems() {
    NBMessageServices* message = messageServices();
    NBRef<NBDatabaseObject> object;
    if (m_listView->selectionIndexPaths().size() == 1) {
        ObjectList selected = selectedObjects();
        if (!selected.empty())
            object = selected.front();
    }
    // A thread of one message is shown as that message rather than as a thread, which needs its
    // messages read first.
    if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
        loadItemChildren(object);
        if (thread->messages().size() == 1)
            object = thread->messages().front();
    }
    if (NBRef<NBMessage> m = refCast<NBMessage>(object)) {
        setMessageViewVisible(true);
        if (message)
            message->showMessage(m);
        return;
    }
    if (NBRef<NBMessageThread> t = refCast<NBMessageThread>(object)) {
        setMessageViewVisible(true);
        if (message)
            message->showThread(t);
        return;
    }
    // Only files whose type is exactly nfo or txt are shown here; another file clears the current
    // message, as an empty selection does. The parts are loaded before showFile gets the file.
    if (NBRef<NBFile> f = refCast<NBFile>(object); f && (f->type() == "nfo" || f->type() == "txt")) {
        loadFileParts({object});
        setMessageViewVisible(true);
        if (message)
            message->showFile(f);
        return;
    }
    if (message)
        message->setCurrentMessage(nullptr);
    if (m_defaults.boolForKey("NBAutohideMessageViewer"))
        setMessageViewVisible(false);
}
