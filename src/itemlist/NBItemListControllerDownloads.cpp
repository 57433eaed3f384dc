// SPDX-License-Identifier: MIT
// The download state of the item list's file rows: which transfer a row
// shows (one the transfers queue holds, or a finished download still on
// disk, also after a relaunch), and the rows following their transfers as
// the engine's door reports them: queued, under way, done, failed.
#include "NBItemListController.h"

#include "NBDownloadFile.h"
#include "NBEngine.h"
#include "NBDownloadFileGroup.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBFileListDownloadButton.h"
#include "NBImageDownloadOperation.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListFileRow.h"
#include "NBItemListFileSubrow.h"
#include "ZCScrubberLayer.h"
#include "NBItemListImagesSubrow.h"
#include "NBMessageDatabase.h"
#include "NBNetworkOperation.h"
#include "NBTransfersServices.h"
#include "RunLoop.h"
#include "Timer.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The transfers of a file group's files, shown on the group's row. It holds
// them only as its list, so the files keep the groups they belong to.
class FoundTransfers final : public NBTransferGroup {
public:
    int64_t bytesTotal() const override { return sum(&NBTransferObject::bytesTotal); }
    // Ignored, like the other setters here: the byte counts are summed from the files whenever
    // they are asked for.
    void setBytesTotal(int64_t) override {}
    int64_t bytesTransferred() const override { return sum(&NBTransferObject::bytesTransferred); }
    void setBytesTransferred(int64_t) override {}
    double transferRate() const override { return 0; }
    void setTransferRate(double) override {}
    bool isFinished() const override {
        const FileList files = listFiles();
        // The test for an empty list is needed because all_of is true for an empty range, which
        // would make a group without files count as finished.
        return !files.empty() &&
               std::all_of(files.begin(), files.end(), [](const auto& f) { return f && f->isFinished(); });
    }

private:
    // Takes the getter as a member pointer, so one loop serves both byte counts; null files count
    // as nothing.
    int64_t sum(int64_t (NBTransferObject::*field)() const) const {
        int64_t total = 0;
        for (const auto& file : listFiles())
            if (file)
                total += ((*file).*field)();
        return total;
    }
};

bool insideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty())
        return false;
    // Textual only: no links are followed and the file need not exist, unlike in
    // cachedCopyInside(). With the folder /c, "/c/x/../a.jpg" becomes "a.jpg" and is inside, while
    // "/c/../d" becomes "../d" and is not.
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(folder));
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

bool showsItem(const NBItemListFileRow& row, const NBTransferObject& item) {
    const NBTransferObject* shown = row.downloadItem().get();
    if (!shown)
        return false;
    // Transfers are compared by address: two objects for the same file are different transfers
    // here.
    if (shown == &item)
        return true;
    auto* group = dynamic_cast<const NBTransferGroup*>(shown);
    if (!group)
        return false;
    if (auto* file = dynamic_cast<const NBTransferFile*>(&item); file && file->group() == group)
        return true;
    // Needed for FoundTransfers, whose files still name the group they were queued with, so the
    // test on group() above does not find them.
    const NBTransferGroup::FileList files = group->listFiles();
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.get() == &item; });
}

} // namespace

std::shared_ptr<NBTransferObject>
NBItemListController::downloadItemForListItem(const NBRef<NBDatabaseObject>& object) {
    if (!object)
        return nullptr;
    NBTransfersServices* transfers = transfersServices();
    // A transfer held by the queue comes first, for groups as well as files, since it carries the
    // live progress. What follows rebuilds a state from the disk.
    if (transfers && object->objectid())
        if (auto held = transfers->downloadItemForObjectID(object->objectid()))
            return held;
    if (auto* file = dynamic_cast<NBFile*>(object.get())) {
        if (!file->isDownloaded() || !file->objectid())
            return nullptr;
        NBMessageDatabase* db = databaseForNewsgroup(file->newsgroup());
        const std::optional<std::string> path =
            db ? db->pathForDownloadedFile(*file->objectid()) : std::nullopt;
        std::error_code ec;
        // A copy in the cache folder does not count as a download, and a file since moved or
        // removed is not shown as one.
        if (!path || insideFolder(*path, cacheFolder()) || !fs::exists(*path, ec))
            return nullptr;
        std::shared_ptr<NBDownloadFile> done = NBDownloadFile::downloadFileWithFile(*file, m_encoding);
        if (!done)
            return nullptr;
        // A new transfer object starts out as not yet run, so it is filled in as complete: all
        // bytes transferred, progress 1, finished.
        done->setPath(*path);
        done->setBytesTransferred(done->bytesTotal());
        done->setProgress(1);
        done->setIsFinished(true);
        return done;
    }
    auto* group = dynamic_cast<NBFileGroup*>(object.get());
    if (!group)
        return nullptr;
    // Only a group whose files are known, or that was downloaded, is worth
    // reading; files known from before the list was read anew are not.
    dropFilesReadBefore(*group);
    // A group neither read nor downloaded stays empty, finds no transfers below and gives null,
    // without a database read for its row.
    if (group->files().empty() && group->isDownloaded())
        loadItemChildren(object);
    // A group of one file is queued as that file, and shown so.
    if (group->files().size() == 1)
        return downloadItemForListItem(group->files().front());
    // The average covers only files that have a transfer: two found at 1.0 and 0.5 give 0.75, even
    // if the group holds ten files.
    NBTransferGroup::FileList found;
    double progress = 0;
    for (const auto& file : group->files()) {
        auto item = std::dynamic_pointer_cast<NBTransferFile>(downloadItemForListItem(file));
        if (!item)
            continue;
        progress += item->progress();
        found.push_back(std::move(item));
    }
    if (found.empty())
        return nullptr;
    auto aggregate = std::make_shared<FoundTransfers>();
    // The path and the progress are both worked out from the found files, so they have to be set
    // before the list is moved away below.
    aggregate->setPath(fs::path(found.front()->path()).parent_path().string());
    aggregate->setProgress(float(progress / double(found.size())));
    aggregate->setListFiles(std::move(found));
    return aggregate;
}

// Looks in two ways, by the file's identifier and by the rows that hold the transfer. Both can
// lead to the same place, so a path is added once.
std::vector<ZCIndexPath> NBItemListController::pathsShowingTransfer(const NBTransferObject& item) {
    std::vector<ZCIndexPath> paths;
    auto add = [&](const ZCIndexPath& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    if (auto* file = dynamic_cast<const NBDownloadFile*>(&item))
        if (std::shared_ptr<NBDatabaseObjectID> id = file->fileid())
            if (auto path = m_listView->indexPathOfContentItem(
                    NBItemListEntry::item(NBRef<NBDatabaseObjectID>(id.get())))) {
                add(*path);
                // A file nested at {3,1} also changes its group's row at {3}, which shows the
                // transfers of all its files together.
                if (path->length() > 1)
                    add(ZCIndexPath{path->indexes().front()});
            }
    for (const auto& [entry, row] : m_layersByObjectid) {
        auto* fileRow = dynamic_cast<NBItemListFileRow*>(row.get());
        if (!fileRow || !showsItem(*fileRow, item))
            continue;
        // Kept rows off the list have no place to update.
        if (auto path = m_listView->indexPathOfContentItem(entry))
            add(*path);
    }
    return paths;
}

void NBItemListController::transferItemChanged(const std::shared_ptr<NBTransferObject>& item) {
    if (!item)
        return;
    bool shown = false;
    for (const auto& [entry, row] : m_layersByObjectid)
        if (auto* fileRow = dynamic_cast<NBItemListFileRow*>(row.get());
            fileRow && showsItem(*fileRow, *item)) {
            fileRow->downloadItemChanged();
            shown = true;
        }
    // One repeating half-second timer serves every row. It starts only when a row shows the
    // transfer and none is running, and updateDownloadRows() ends it.
    if (shown && !m_downloadRowsUpdate)
        m_downloadRowsUpdate = m_engine.runLoop().scheduledTimer(
            0.5, true, [this, alive = std::weak_ptr<bool>(m_alive)](platform::Timer&) {
                // The timer can fire after the controller is gone; the weak pointer is then
                // expired and the captured controller is not touched.
                if (alive.lock())
                    updateDownloadRows();
            });
}

void NBItemListController::updateDownloadRows() {
    bool unfinished = false;
    for (const auto& [entry, row] : m_layersByObjectid) {
        auto* fileRow = dynamic_cast<NBItemListFileRow*>(row.get());
        const std::shared_ptr<NBTransferObject> item = fileRow ? fileRow->downloadItem() : nullptr;
        if (!item)
            continue;
        fileRow->downloadItemChanged();
        // A transfer that failed or was cancelled will not progress either, so it must not keep
        // the timer running.
        if (!item->isFinished() && !item->error() && !item->isCancelled())
            unfinished = true;
    }
    if (unfinished || !m_downloadRowsUpdate)
        return;
    m_downloadRowsUpdate->invalidate();
    // With the pointer empty, the next transferItemChanged() can schedule a new timer.
    m_downloadRowsUpdate.reset();
}

void NBItemListController::refreshRowForDownloadFile(const std::shared_ptr<NBDownloadFile>& file) {
    if (!file)
        return;
    std::vector<ZCIndexPath> paths = pathsShowingTransfer(*file);
    if (!paths.empty())
        updateItemsAtIndexPaths(paths, true, false);
    // Comes last, so the rows are searched as they stand after the update above.
    transferItemChanged(file);
}

void NBItemListController::downloadFinished(const std::shared_ptr<NBDownloadFile>& file, int32_t ending) {
    if (!file)
        return;
    // Music for the playing row is handled apart: a finished transfer fills its scrubber, and with
    // any ending the list's own rows are left alone.
    if (m_playingRow && m_playingRow->musicDownloadFile() == file) {
        if (ending == int32_t(NBOperationStatus::Finished) && m_playingRow->scrubber())
            m_playingRow->scrubber()->setProgress(1.0);
        return;
    }
    // The list's object was read before the download: it is downloaded now,
    // unless the copy went to the cache folder (a picture or music fetched
    // for the list itself).
    if (ending == int32_t(NBOperationStatus::Finished) && !insideFolder(file->path(), cacheFolder()))
        if (std::shared_ptr<NBDatabaseObjectID> id = file->fileid(); id && id->hasObject())
            if (auto* listed = dynamic_cast<NBFile*>(id->object().get()))
                listed->setIsDownloaded(true);
    // Collected before any row drops its transfer below, since showsItem() would no longer match
    // those rows afterwards.
    std::vector<ZCIndexPath> paths = pathsShowingTransfer(*file);
    // A cancelled transfer is gone from the queue: the rows look again.
    if (ending == int32_t(NBOperationStatus::Cancelled))
        for (const ZCIndexPath& path : paths)
            if (auto* fileRow = dynamic_cast<NBItemListFileRow*>(m_listView->rowAtIndexPath(path).get());
                fileRow && fileRow->downloadItem() && showsItem(*fileRow, *file))
                fileRow->dropDownloadItem();
    if (std::shared_ptr<NBDatabaseObjectID> id = file->fileid())
        for (const auto& grid : thumbnailRows()) {
            const auto& files = grid->imageFiles();
            // The position in imageFiles() is also the thumbnail's position in its grid, so the
            // index is passed on as it is.
            for (uint64_t i = 0; i < files.size(); ++i)
                if (files[i] && files[i]->isEqual(*id)) {
                    updateThumbnailInRow(*grid, i);
                    // The top index is enough here: an image at {5,2} updates the row at {5}.
                    if (auto path = m_listView->indexPathOfContentItem(
                            NBItemListEntry::item(NBRef<NBDatabaseObjectID>(id.get()))))
                        paths.push_back(ZCIndexPath{path->indexes().front()});
                }
        }
    if (!paths.empty())
        updateItemsAtIndexPaths(paths, true, false);
    transferItemChanged(file);
}
