// SPDX-License-Identifier: MIT
// What the shell, the sidebar and the item list use of the transfers
// controller: queueing downloads and uploads, saving raw articles, retrying
// and cancelling, pausing, restoring the queue at launch, the quit check and
// the figures the sidebar's transfers row shows. The transfers library
// implements it; tests hand in a fake. Main thread only.
//
// Observable keys: "isRunning", "paused", "downloadsRemaining",
// "uploadsRemaining", "failedCount", "progressText", "progress"
// (transferRate() is read, not observed).
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBMessage.h"
#include "NBRef.h"
#include "Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBSourceListNodeServices;
class NBTransferObject;
class NBUploadSet;

class NBTransfersServices : public platform::Observable {
public:
    static constexpr const char* kIsRunningKey = "isRunning";
    static constexpr const char* kPausedKey = "paused";
    static constexpr const char* kDownloadsRemainingKey = "downloadsRemaining";
    static constexpr const char* kUploadsRemainingKey = "uploadsRemaining";
    static constexpr const char* kFailedCountKey = "failedCount";
    static constexpr const char* kProgressTextKey = "progressText";
    static constexpr const char* kProgressKey = "progress";

    // Stores and queues download files and file groups; with no folder each
    // goes to its newsgroup's download folder; next puts them at the front.
    virtual void downloadItems(const std::vector<std::shared_ptr<NBTransferObject>>& items,
                               const std::optional<std::string>& folder, bool next) = 0;
    // The queued item for that file or file group, or none.
    virtual std::shared_ptr<NBTransferObject>
    downloadItemForObjectID(const NBRef<NBDatabaseObjectID>& id) const = 0;
    // Saves the raw articles into one file through a message load.
    virtual void downloadMessages(const std::vector<NBRef<NBMessage>>& messages, const std::string& path) = 0;
    // Prepares and queues the upload the set describes.
    virtual void uploadSet(std::shared_ptr<NBUploadSet> set) = 0;
    // Runs the upload sheet on the main window for those files, with the
    // sidebar's subscriptions, the selected node and a personality index.
    virtual void runUploadSheet(const std::vector<std::string>& paths,
                                const std::vector<NBSourceListNodeServices*>& favorites,
                                NBSourceListNodeServices* selection, std::optional<int> personality) = 0;
    // Reveals the file in the file manager; an error sheet when it is missing.
    virtual void showItemInFileManager(const std::string& path) = 0;
    // Clears the item's error and queues its unfinished files again at the front.
    virtual void retryTransfer(const std::shared_ptr<NBTransferObject>& item) = 0;
    // Cancels its operations and removes it from the queue and the transfers database.
    virtual void cancelTransfer(const std::shared_ptr<NBTransferObject>& item) = 0;

    virtual bool isPaused() const = 0;
    // Pauses or resumes every transfer and stores it as "NBDownloadsPaused".
    virtual void setPaused(bool paused) = 0;
    // Reloads the stored queue and its paused state and queues every unfinished file.
    virtual void restoreTransfers() = 0;
    // True when nothing is unfinished; else begins the quit sheet and answers false.
    virtual bool confirmQuit() = 0;
    // Redraws the launcher badge and window title count.
    virtual void updateDockIcon() = 0;
    // Takes the count and the complete mark off the launcher (the quit).
    virtual void resetDockIcon() = 0;

    virtual bool isRunning() const = 0;
    virtual uint32_t downloadsRemaining() const = 0;
    virtual uint32_t uploadsRemaining() const = 0;
    // Unfinished transfers that stopped with an error (waiting for a retry
    // or for the user); not counted as remaining.
    virtual uint32_t failedCount() const { return 0; }
    virtual std::string progressText() const = 0;
    // Overall progress, 0 to 1.
    virtual float progress() const = 0;
    // Bytes per second.
    virtual float transferRate() const = 0;
};
