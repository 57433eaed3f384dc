// SPDX-License-Identifier: MIT
// The post-processing of finished downloads: PAR 2.0 verification and
// repair of a download group (fetching only the recovery volumes a repair
// lacks), RAR extraction, joining of split files, and the single archives
// downloaded outside any group. One thread does the work, fed by a locked
// queue, at idle disk priority (ioprio_set); it lives while the queue holds
// work and is joined by the next start or by the destructor.
//
// Crash safety: nothing is moved to the trash until the group's work is done
// and its stored entry is gone from the transfer queue, so a run cut short
// (quit, kill) is simply done again when the restored group is queued at the
// next launch. PAR 2.0 files go to the trash only after a successful repair
// (or a verification that found nothing missing); archives and pieces only
// after their extraction or join succeeded.
//
// Threads: queue() and the queries from the main thread; the work on the
// post-processing thread, which touches items only through their thread-safe
// fields and reports everything else to the main run loop through the hooks
// (never waiting for it). The destructor cancels the running repair or
// extraction and waits for the thread.
#pragma once

#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBTransferSettings.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class NBTransfersDatabase;
class PAR2File;
class PAR2Repairer;
class UnRARWorker;

namespace platform {
class RunLoop;
}

class NBTransfersPostprocessor {
public:
    // Result of the PAR 2.0 step of a group; with several sets, the highest.
    enum class ParResult : int { NoIndex = 0, Done = 1, Failed = 2, AwaitingVolumes = 3 };

    // A change of what an item's row shows, delivered on the main thread.
    struct RowUpdate {
        std::optional<std::string> statusText;
        std::optional<float> progress;
        bool errored = false;
    };

    using FileList = NBTransferGroup::FileList;

    // Every hook is called on the main run loop, except openDatabase (the
    // post-processing thread opens its own connection).
    struct Hooks {
        std::function<void(const std::shared_ptr<NBDownloadFileGroup>&, const NBDownloadFile::VolumeList&)>
            downloadVolFiles;
        std::function<void(const std::shared_ptr<NBDownloadFileGroup>&)> fileGroupDownloadFinished;
        // A single archive's extraction ended; `added` holds what came out.
        std::function<void(const std::shared_ptr<NBDownloadFile>&, const FileList& added)> singleFileFinished;
        std::function<void(const std::shared_ptr<NBTransferObject>&, const RowUpdate&)> rowChanged;
        std::function<void(const std::string& path)> openFile;
        std::function<std::unique_ptr<NBTransfersDatabase>()> openDatabase;
    };

    NBTransfersPostprocessor(platform::RunLoop& mainLoop, Hooks hooks);
    ~NBTransfersPostprocessor();
    NBTransfersPostprocessor(const NBTransfersPostprocessor&) = delete;
    NBTransfersPostprocessor& operator=(const NBTransfersPostprocessor&) = delete;

    // Any thread. Appends the group (its isRunning latch already set) and
    // starts the thread when it was idle.
    void queueFileGroupPostprocessing(std::shared_ptr<NBDownloadFileGroup> group,
                                      transfers::PostprocessOptions options);
    // Any thread. True when the file is done now; false when its extraction
    // was queued and will end the file through singleFileFinished.
    bool postprocessDownloadedFile(const std::shared_ptr<NBDownloadFile>& file,
                                   transfers::PostprocessOptions options);

    // Groups or archives being worked on now (0 or 1).
    int postprocCount() const;
    // Work queued or running.
    bool isBusy() const;
    // Stops the running step and drops the queue; the groups stay stored and
    // are processed again at the next launch. Waits for the thread.
    void cancelAll();

    // The steps, run on the calling thread (the post-processing thread; tests
    // call them directly).
    ParResult loadPARFileData(const std::shared_ptr<NBDownloadFileGroup>& group,
                              const transfers::PostprocessOptions& options);
    ParResult loadPARFileData(const std::shared_ptr<PAR2File>& index,
                              const std::shared_ptr<NBDownloadFile>& reader,
                              const std::shared_ptr<NBDownloadFileGroup>& group);
    void postprocessDownloadedFileGroup(const std::shared_ptr<NBDownloadFileGroup>& group,
                                        const transfers::PostprocessOptions& options);
    // Extracts one archive; true on success. `trash` collects the volumes to
    // move to the trash once the run is over.
    bool unRARFile(const std::shared_ptr<NBTransferFile>& file, const std::shared_ptr<NBTransferObject>& row,
                   FileList& added, FileList& deleted, std::vector<std::string>& trash,
                   const transfers::PostprocessOptions& options);
    // Joins name.001, name.002 ... into a free variant of name; true on success.
    bool concatSplitFile(const std::shared_ptr<NBTransferFile>& file,
                         const std::shared_ptr<NBTransferObject>& row, FileList& added, FileList& deleted,
                         std::vector<std::string>& trash, const transfers::PostprocessOptions& options);

    // A new finished item for a file on disk.
    static std::shared_ptr<NBDownloadFile> finishedItemForPath(const std::string& path);
    static std::string lastPathComponent(const std::string& path);
    // The PAR 2.0 files the last group's PAR step will move to the trash.
    const std::vector<std::string>& parPathsToTrash() const { return m_parPathsToTrash; }

private:
    struct Job {
        std::shared_ptr<NBDownloadFileGroup> group;
        std::shared_ptr<NBDownloadFile> file;
        transfers::PostprocessOptions options;
    };

    void enqueue(Job job);
    void postprocessFileGroups();
    void processGroup(const Job& job);
    void processSingleFile(const Job& job);
    void moveToTrash(const std::vector<std::string>& paths);
    void forgetStoredGroup(const NBDownloadFileGroup& group);
    void row(const std::shared_ptr<NBTransferObject>& item, RowUpdate update);
    bool cancelled() const { return m_cancelled.load(); }

    platform::RunLoop& m_mainLoop;
    Hooks m_hooks;

    mutable std::mutex m_lock;
    std::deque<Job> m_groupsToPostprocess; // guarded by m_lock; the first is being worked on
    int m_postprocCount = 0;               // guarded by m_lock
    bool m_threadRunning = false;          // guarded by m_lock
    std::thread m_thread;                  // guarded by m_lock

    // PAR 2.0 files of the sets of the current group that verified or
    // repaired without error (post-processing thread only).
    std::vector<std::string> m_parPathsToTrash;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_currentLock;
    PAR2Repairer* m_currentRepairer = nullptr; // guarded by m_currentLock
    UnRARWorker* m_currentWorker = nullptr;    // guarded by m_currentLock
};
