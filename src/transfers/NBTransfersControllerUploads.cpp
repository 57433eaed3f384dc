// SPDX-License-Identifier: MIT
// The transfers controller's upload side: an upload set queued as a single
// upload or as a group whose pieces post at once while its PAR 2.0 files are
// built in the background and queued when ready; a restored group whose set
// was not finished has it built again before its recovery files post.
#include "NBTransfersController.h"

#include "Log.h"
#include "MainThreadProxy.h"
#include "NBTransfersDatabase.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "NBUploadSet.h"
#include "NBUploadSheetController.h"
#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "NBSourceListNodeServices.h"
#include "PAR2Creator.h"
#include "RunLoop.h"
#include "UserDefaults.h"

#include <algorithm>

// Takes upload sets into the transfer list and sees their recovery files through to the queue. A
// set of several files becomes a group, while a set of one file is unwrapped and queued alone.
// Pieces are queued at once, but recovery files wait for their creator. The list of running
// creators ties each build to its owner, and parSetFinished releases the files or gives them the
// creator's error. After a restart, restartParSets sends stored, incomplete sets down the same
// path through startParSet. The last method opens the sheet in which an upload is set up.
void NBTransfersController::uploadSet(std::shared_ptr<NBUploadSet> set) {
    if (!set)
        return;
    if (!set->oversizedPaths().empty()) {
        platform::log("transfers: an upload piece of 4 GiB or more cannot be posted; the job is not queued");
        return;
    }
    auto group = NBUploadSet::uploadFileGroupWithSet(*set);
    const auto files = group->files();
    if (files.size() > 1) {
        uploadFileGroup(group);
    } else if (files.size() == 1) {
        // The group was just a wrapper here, so it lets go of its file and creator. The local copy
        // of the list keeps the file alive.
        group->setFiles({});
        group->setParSet(nullptr);
        auto single = std::dynamic_pointer_cast<NBUploadFile>(files.front());
        if (single) {
            // Zero is also what parSetFinished sets before queueing; restartParSets uses a tiny
            // non-zero value for files that still have to wait.
            single->setParProgress(0);
            uploadFile(single);
        }
    }
}

// A failed insert is logged and nothing else: the file stays in the list and in the queue.
void NBTransfersController::uploadFile(const std::shared_ptr<NBUploadFile>& file) {
    m_transfers.push_back(file);
    queueTransferFiles({file}, false);
    if (m_database) {
        if (!m_database->insertUploadFiles({file}))
            platform::log("transfers: the upload could not be stored");
    }
    saveOrder();
    reloadItems();
    update();
}

void NBTransfersController::uploadFileGroup(const std::shared_ptr<NBUploadFileGroup>& group) {
    m_transfers.push_back(group);
    const auto creator = group->parSet();
    std::vector<std::shared_ptr<NBUploadFile>> recovery;
    if (creator)
        recovery = creator->uploadFiles();
    FileList pieces;
    // The group's list holds recovery files too, so they are sorted out by pointer. Of 13 files
    // with 3 recovery files, 10 are queued now and 3 when the build ends.
    for (const auto& file : group->files()) {
        auto upload = std::dynamic_pointer_cast<NBUploadFile>(file);
        if (upload && std::find(recovery.begin(), recovery.end(), upload) == recovery.end())
            pieces.push_back(file);
    }
    queueTransferFiles(pieces, false);
    if (m_database && !m_database->insertUploadFileGroup(*group))
        platform::log("transfers: the upload group could not be stored");
    saveOrder();
    if (creator && !recovery.empty()) {
        // Stored before the build starts, because startParSet can reach parSetFinished at once and
        // that marks this very record complete.
        if (m_database) {
            NBTransfersDatabase::ParSetRecord record;
            record.outputPath = creator->outputPath();
            record.sliceSize = creator->sliceSizeBytes();
            record.filename = creator->filename();
            record.redundancy = creator->redundancyPercent();
            record.segmentSize = creator->segmentSizeBytes();
            record.inputFiles = creator->inputFiles().value_or(std::vector<std::string>());
            record.uploadFiles = recovery;
            if (!m_database->insertRunningParSet(record))
                platform::log("transfers: the recovery set could not be stored");
        }
        startParSet(creator, group);
    }
    reloadItems();
    update();
}

// Registers the creator before running it, since parSetFinished ignores a creator that it can't
// find in the list.
void NBTransfersController::startParSet(const std::shared_ptr<PAR2Creator>& creator,
                                        const std::shared_ptr<NBTransferObject>& owner) {
    m_runningParSets.emplace_back(creator, owner);
    // The finishing call is posted to the main loop and can arrive after the controller is gone,
    // so this token is tested before "this" is used.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainThreadProxy proxy(m_loop);
    const bool started = creator->runWithObserver(
        // The creator keeps its callback: a strong reference here would keep it forever.
        [this, alive, weak = std::weak_ptr<PAR2Creator>(creator)](PAR2Creator&) {
            auto finished = weak.lock();
            if (alive.lock() && finished)
                parSetFinished(finished);
        },
        // Posted without waiting, so a controller going away can wait for the thread.
        [proxy](std::function<void()> call) { proxy.post(std::move(call)); });
    // A build that doesn't start takes the normal finishing path, so its list entry is removed and
    // its files are settled there.
    if (!started) {
        platform::log("transfers: the recovery set could not be started");
        parSetFinished(creator);
    }
}

void NBTransfersController::parSetFinished(const std::shared_ptr<PAR2Creator>& creator) {
    auto it = std::find_if(m_runningParSets.begin(), m_runningParSets.end(),
                           [&](const auto& entry) { return entry.first == creator; });
    if (it == m_runningParSets.end())
        return;
    // Erased first, so a second call for the same creator returns above and can't queue its files
    // twice.
    m_runningParSets.erase(it);
    // Marked complete after a failed build as well; the failure itself is kept on the recovery
    // files.
    if (m_database)
        m_database->markParSetComplete(creator->outputPath(), creator->filename());
    FileList recovery;
    for (const auto& file : creator->uploadFiles()) {
        if (creator->error()) {
            file->setError(*creator->error());
        } else {
            file->setParProgress(0);
            recovery.push_back(file);
        }
    }
    if (creator->error())
        platform::logf("transfers: the recovery set %s failed: %s", creator->filename().c_str(),
                       creator->error()->c_str());
    queueTransferFiles(recovery, false);
    startUpdating();
    update();
}

// Starts the stored sets again and returns their recovery files, which the caller must keep out of
// the queue until parSetFinished releases them.
NBTransfersController::FileList NBTransfersController::restartParSets(const ItemList& restored) {
    FileList heldBack;
    if (!m_database)
        return heldBack;
    for (auto& [rowid, record] : m_database->incompleteUploadPARSets()) {
        // Also protects the front() call in the search below.
        if (record.uploadFiles.empty())
            continue;
        // The first recovery file identifies the group by pointer. If no restored group holds it,
        // owner stays null and the set is built all the same.
        std::shared_ptr<NBTransferObject> owner;
        for (const auto& item : restored) {
            if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(item)) {
                for (const auto& file : group->files())
                    if (file == record.uploadFiles.front())
                        owner = group;
            }
        }
        // The part size comes from the current preferences, whereas redundancy, segment size,
        // names and paths come from the record.
        auto creator = std::make_shared<PAR2Creator>(
            static_cast<int>(m_defaults.integerForKey(platform::NBPrefKeyPostPartSize)));
        creator->setRowid(rowid);
        creator->setRedundancyPercent(record.redundancy);
        creator->setSegmentSizeBytes(record.segmentSize);
        creator->setFilename(record.filename);
        creator->setInputFiles(record.inputFiles);
        creator->setOutputPath(record.outputPath);
        creator->setUploadFiles(record.uploadFiles);
        for (const auto& file : record.uploadFiles) {
            file->setParProgress(0.000001f);
            heldBack.push_back(file);
        }
        if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(owner))
            group->setParSet(creator);
        startParSet(creator, owner);
    }
    return heldBack;
}

void NBTransfersController::runUploadSheet(const std::vector<std::string>& paths,
                                           const std::vector<NBSourceListNodeServices*>& favorites,
                                           NBSourceListNodeServices* selection,
                                           std::optional<int> personality) {
    // A new sheet for every job; the one before is closed.
    m_uploadSheet = std::make_unique<NBUploadSheetController>(m_defaults, this);
    m_uploadSheet->runInWindow(m_application ? m_application->window() : nullptr, paths, favorites,
                               selection);
    // The selected node's personality wins; the index is a fallback.
    std::optional<std::string> name = selection ? selection->selectedPersonality() : std::nullopt;
    // The index is checked at both ends: with 3 stored entries, 0 to 2 are accepted, while -1 or 3
    // leaves the sheet's own choice alone.
    if (!name && personality) {
        if (auto list = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
            list && *personality >= 0 && static_cast<size_t>(*personality) < list->size())
            if (const auto* value =
                    (*list)[static_cast<size_t>(*personality)].find(platform::NBPrefKeyPersonalitiesName);
                value && value->string())
                name = *value->string();
    }
    if (name)
        m_uploadSheet->setSelectedPersonality(*name);
}
