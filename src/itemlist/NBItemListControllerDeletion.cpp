// SPDX-License-Identifier: MIT
// Deleting items: marks in their header databases (purged later), cached
// copies of their files moved to the trash, their rows removed, and an undo
// step on the pane's undo stack; undo clears the marks and brings the cached
// files back, redo deletes again.
#include "NBItemListController.h"

#include "AppFolders.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListThreadRow.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "LocalizedStrings.h"
#include "ZCLayerListView.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The undo step of one deletion. Pushing it runs redo(), which the deletion
// has done already; later redos delete again.
class DeleteCommand : public QUndoCommand {
public:
    DeleteCommand(NBItemListController& controller, NBItemListServices::ObjectIDList entries)
        : QUndoCommand(QString::fromStdString(platform::localizedString("Delete"))), m_controller(controller),
          m_entries(std::move(entries)) {}
    void redo() override {
        // QUndoStack::push() calls redo() at once, so this first call only clears the flag.
        // Without it the items would be deleted twice, the second time from inside deleteItems().
        if (m_first) {
            m_first = false;
            return;
        }
        m_controller.redoDelete(m_entries);
    }
    void undo() override { m_controller.undoDelete(m_entries); }

private:
    // Held by reference, so the controller has to outlive each command on the undo stack.
    NBItemListController& m_controller;
    // Identifiers, not row positions: the list may be reloaded or reordered between undo and redo,
    // and the step still finds its items.
    NBItemListServices::ObjectIDList m_entries;
    bool m_first = true;
};

// The real location of a stored path when it is a regular file inside the
// cache folder (after every link is followed), else none.
std::optional<fs::path> cachedCopyInside(const std::string& path, const std::string& cacheFolder) {
    // The error_code overloads turn a missing file or a broken link into an ordinary "none"
    // instead of an exception.
    std::error_code ec;
    if (cacheFolder.empty())
        return std::nullopt;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec))
        return std::nullopt;
    const fs::path cache = fs::canonical(cacheFolder, ec);
    if (ec)
        return std::nullopt;
    // Both paths are canonical by now, because this comparison is purely textual. With the cache
    // at /u/c, /u/c/a/b.jpg gives "a/b.jpg" and is accepted, while /u/cx/b.jpg gives "../cx/b.jpg"
    // and is refused although it begins with the same characters.
    const fs::path relative = real.lexically_relative(cache);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
        return std::nullopt;
    return real;
}

} // namespace

std::optional<std::string>
NBItemListController::trashedPathForFile(const NBRef<NBDatabaseObjectID>& file) const {
    // Row numbers are looked up together with their newsgroup, and a null identifier goes straight
    // to the "not found" result.
    auto it = file ? m_trashedFiles.find({file->newsgroup().get(), file->rowid()}) : m_trashedFiles.end();
    return it == m_trashedFiles.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string NBItemListController::cacheFolder() const {
    util::AppFolders::FolderResult cache = m_engine.folders().cacheFolder();
    // A failure becomes an empty string, which cachedCopyInside() and insideFolder() both read as
    // "nothing lies in the cache".
    return cache.ok() ? cache.path : std::string();
}

void NBItemListController::deleteSelection() {
    const ZCIndexPathSet paths = m_listView->selectionIndexPaths();
    if (paths.empty())
        return;
    ObjectIDList entries;
    // Rows without an identifier add nothing to the entries, but their paths are still passed on,
    // so deleteItems() takes those rows off the list too.
    for (const ZCIndexPath& path : paths)
        if (NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path)); e && e->id())
            entries.push_back(e->id());
    deleteItems(entries, paths);
}

// With paths, the rows are taken off the list here. Without them, as in redoDelete(), the files
// and marks are handled the same way and the caller reloads the list.
void NBItemListController::deleteItems(const ObjectIDList& entries,
                                       const std::optional<ZCIndexPathSet>& paths) {
    // Comes first because the loop below works on the object behind each identifier.
    loadUnloadedItemIDs(entries);
    // Identifiers whose files may have cached copies.
    ObjectIDList inspect;
    std::map<NBNewsgroup*, ObjectIDList> unloadedGroups;
    for (const auto& id : entries) {
        NBRef<NBDatabaseObject> object = id->object();
        if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            dropFilesReadBefore(*group);
            // A group with no files in memory is put aside by newsgroup, so that one query per
            // newsgroup further down fetches the files of all its unread groups.
            if (group->files().empty())
                unloadedGroups[id->newsgroup().get()].push_back(id);
            for (const auto& file : group->files())
                if (auto fid = file->objectid())
                    inspect.push_back(fid);
            for (const auto& m : group->discussions().value_or(std::vector<NBRef<NBMessage>>()))
                if (auto mid = m->objectid())
                    inspect.push_back(mid);
        } else if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
            loadItemChildren(object);
            for (const auto& m : thread->messages())
                if (auto mid = m->objectid())
                    inspect.push_back(mid);
        } else {
            inspect.push_back(id);
        }
    }
    const std::optional<NBItemFilter> search = filter();
    for (auto& [group, ids] : unloadedGroups) {
        NBMessageDatabase* db = databaseForNewsgroup(ids.front()->newsgroup());
        if (!db)
            continue;
        // Uses the list's own search filter and its setting for incomplete files, so the files
        // found match what the list is set to show.
        if (auto files = db->fileidsInGroups(ids, m_showIncompleteFiles, search ? &*search : nullptr))
            inspect.insert(inspect.end(), files->begin(), files->end());
    }
    if (NBMessageServices* message = messageServices())
        message->cancelLoading();

    // Cached copies go to the trash; downloads elsewhere stay where they are.
    const std::string cache = cacheFolder();
    for (const auto& id : inspect) {
        // Message identifiers gathered above drop out here, since only files have a downloaded
        // copy to look up.
        if (id->type() != NBDatabaseObjectID::File)
            continue;
        NBMessageDatabase* db = databaseForNewsgroup(id->newsgroup());
        std::optional<std::string> stored = db ? db->pathForDownloadedFile(*id) : std::nullopt;
        if (!stored)
            continue;
        std::optional<fs::path> copy = cachedCopyInside(*stored, cache);
        if (!copy)
            continue;
        // Recorded only after a successful move. The path stored in the database is not touched
        // here: undoDelete() reads it again to learn where the file belongs.
        if (std::optional<std::string> trashed = NBFile::moveFileToTrash(copy->string()))
            m_trashedFiles[{id->newsgroup().get(), id->rowid()}] = *trashed;
    }

    // Rows whose contents change.
    if (paths) {
        // Children count towards their top row, once: paths {4,1} and {4,3} both give 4. This has
        // to run before the rows are removed, while the positions still fit the list.
        std::set<uint64_t> tops;
        for (const ZCIndexPath& path : *paths)
            tops.insert(path.indexes().front());
        for (uint64_t top : tops) {
            NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(ZCIndexPath{top}));
            NBRef<NBDatabaseObject> object = e ? e->object() : nullptr;
            if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
                // Emptying the loaded contents makes a group or thread that stays in the list read
                // them anew, without the deleted children.
                group->setFiles(std::nullopt);
                group->setDiscussions(std::nullopt);
            } else if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
                thread->setMessages({});
                // The message pane lets go of the thread if it shows this very object, whose
                // messages have just been emptied.
                if (NBMessageServices* message = messageServices())
                    if (message->thread().get() == thread)
                        message->setThread(nullptr);
                if (auto row = std::dynamic_pointer_cast<NBItemListThreadRow>(
                        m_listView->rowAtIndexPath(ZCIndexPath{top})))
                    row->resetThreadLinePositions();
            }
        }
    }
    // Marks are written per newsgroup because each has its own database. If the controller's
    // lookup gives none, NBMessageDatabase is asked directly.
    for (auto& [group, ids] : objectsSortedByNewsgroup(entries))
        if (NBMessageDatabase* db = databaseForNewsgroup(ids.front()->newsgroup()))
            db->markItemsForDeletion(ids);
        else if (auto opened = NBMessageDatabase::databaseForNewsgroup(ids.front()->newsgroup()))
            opened->markItemsForDeletion(ids);

    if (paths) {
        // Positions remembered from before the removal would point at shifted rows.
        m_visibleRowPaths.reset();
        m_listView->removeContentObjectsAtIndexPaths(*paths);
        // m_items mirrors the list view's contents, so it is read again after every removal; the
        // separator test below depends on the fresh copy.
        m_items = m_listView->arrangedContents();
        // The separator never stands first or last.
        auto isSeparator = [](const ZCListItem& item) {
            NBItemListEntry* e = NBItemListEntry::from(item);
            return e && e->kind() == NBItemListEntry::Kind::Separator;
        };
        // For example, deleting everything above the separator leaves it at position 0, and
        // deleting everything below it in a list that now has 5 items leaves it at position 4.
        if (!m_items.empty() && isSeparator(m_items.front()))
            m_listView->removeContentObjectsAtIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
        else if (!m_items.empty() && isSeparator(m_items.back()))
            m_listView->removeContentObjectsAtIndexPaths(ZCIndexPathSet{ZCIndexPath{m_items.size() - 1}});
        m_items = m_listView->arrangedContents();
        m_separatorCount = countSeparators(m_items.begin(), m_items.end());
        refreshVisibleRows(false);
    }
    announceStatus();
    // A redo must not push: QUndoStack drops the steps after the current one on a push, and here
    // it would be in the middle of running one of them.
    if (!m_redoing)
        m_undoStack->push(new DeleteCommand(*this, entries));
}

void NBItemListController::undoDelete(const ObjectIDList& entries) {
    // The marks are cleared before groups are loaded and the list is reloaded, so that both of
    // those reads find the items unmarked.
    for (auto& [group, ids] : objectsSortedByNewsgroup(entries))
        if (NBMessageDatabase* db = databaseForNewsgroup(ids.front()->newsgroup()))
            db->unmarkItemsForDeletion(ids);
        else if (auto opened = NBMessageDatabase::databaseForNewsgroup(ids.front()->newsgroup()))
            opened->unmarkItemsForDeletion(ids);
    ObjectIDList files;
    for (const auto& id : entries) {
        if (id->type() == NBDatabaseObjectID::FileGroup) {
            NBRef<NBDatabaseObject> object = id->object();
            if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
                loadItemChildren(object);
                for (const auto& file : group->files())
                    if (auto fid = file->objectid())
                        files.push_back(fid);
            }
        } else if (id->type() == NBDatabaseObjectID::File) {
            files.push_back(id);
        }
    }
    for (const auto& id : files) {
        // No entry means that the file was not moved to the trash by this controller, or that it
        // has been brought back already.
        auto it = m_trashedFiles.find({id->newsgroup().get(), id->rowid()});
        if (it == m_trashedFiles.end())
            continue;
        NBMessageDatabase* db = databaseForNewsgroup(id->newsgroup());
        std::optional<std::string> former = db ? db->pathForDownloadedFile(*id) : std::nullopt;
        if (!former)
            continue;
        const fs::path path(*former);
        std::optional<std::string> target =
            util::AppFolders::verifyPath(path.parent_path().string(), path.filename().string(), true);
        if (!target)
            continue;
        std::error_code ec;
        // A rename does not copy between file systems. When it fails, the entry in m_trashedFiles
        // stays, and the file is still known to be in the trash.
        fs::rename(it->second, *target, ec);
        if (ec)
            continue; // nothing to restore for that file
        // The trash no longer holds it: its description goes too.
        const fs::path trashed(it->second);
        // The two folders stand side by side: /t/files/a.jpg is described by
        // /t/info/a.jpg.trashinfo, hence the two steps up. An error here is ignored, as the file
        // itself is back.
        fs::remove(
            trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"), ec);
        m_trashedFiles.erase(it);
    }
    clearCacheAndReloadItems();
    ZCListItems selected;
    for (const auto& id : entries)
        selected.push_back(NBItemListEntry::item(id));
    // Left as a pending selection rather than applied to the list view directly, since the rows
    // come from the reload just asked for.
    m_pendingSelection = selected;
}

void NBItemListController::redoDelete(const ObjectIDList& entries) {
    // Set around the call so that deleteItems() does not push a second undo step. No paths are
    // passed, because the positions of the first deletion may no longer fit; the reload takes the
    // rows away instead.
    m_redoing = true;
    deleteItems(entries, std::nullopt);
    m_redoing = false;
    clearCacheAndReloadItems();
}
