// SPDX-License-Identifier: MIT
#include "NBTransfersPostprocessor.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBFile.h"
#include "NBTransfersDatabase.h"
#include "PAR2File.h"
#include "PAR2Repairer.h"
#include "RunLoop.h"
#include "StringHelpers.h"
#include "UnRARWorker.h"
#include "TransferTexts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Linux I/O priority: the idle class for the calling thread.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
// The class sits above the level bits of the priority value: 3 << 13 is 24576, with the level left
// at 0.
constexpr int kIoprioClassShift = 13;

// Called through syscall because glibc has no wrapper for it. A failure is logged and the work
// goes on at the priority it had.
void setIdleDiskPriority() {
    const long tid = ::syscall(SYS_gettid);
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                  kIoprioClassIdle << kIoprioClassShift) != 0)
        platform::logf("post-processing: ioprio_set failed: %s", std::strerror(errno));
}

// stat follows links, so a link to a regular file counts; an empty path doesn't.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the slash so that a name can be appended directly: "/a/b.rar" gives "/a/", and "b.rar"
// gives an empty string.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

NBTransfersPostprocessor::NBTransfersPostprocessor(platform::RunLoop& mainLoop, Hooks hooks)
    : m_mainLoop(mainLoop), m_hooks(std::move(hooks)) {}

// cancelAll joins the thread, which uses the members of this object and so must end before they
// go.
NBTransfersPostprocessor::~NBTransfersPostprocessor() {
    cancelAll();
}

std::string NBTransfersPostprocessor::lastPathComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Describes a file already on disk as a finished download. If the size can't be read it is given
// as 0, and the type is the text after the last dot, so "a.tar.gz" gives "gz".
std::shared_ptr<NBDownloadFile> NBTransfersPostprocessor::finishedItemForPath(const std::string& path) {
    auto file = std::make_shared<NBDownloadFile>();
    file->setPath(path);
    const std::string name = lastPathComponent(path);
    file->setName(name);
    const auto dot = name.rfind('.');
    file->setFileType(dot == std::string::npos ? std::string() : name.substr(dot + 1));
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    file->setBytesTotal(ec ? 0 : static_cast<int64_t>(size));
    file->setBytesTransferred(ec ? 0 : static_cast<int64_t>(size));
    file->setProgress(1);
    file->setIsFinished(true);
    return file;
}

// ---------------------------------------------------------------- the queue and its thread

void NBTransfersPostprocessor::queueFileGroupPostprocessing(std::shared_ptr<NBDownloadFileGroup> group,
                                                            transfers::PostprocessOptions options) {
    // A job carries either a group or a file; the thread tests the group pointer to tell them
    // apart.
    enqueue(Job{std::move(group), nullptr, options});
}

// Returns false when the file was queued, in which case its end is reported through
// singleFileFinished. True means that the caller has nothing to wait for.
bool NBTransfersPostprocessor::postprocessDownloadedFile(const std::shared_ptr<NBDownloadFile>& file,
                                                         transfers::PostprocessOptions options) {
    const std::string name = lastPathComponent(file->path());
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rar") == 0) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A later volume is not a job of its own, as extraction starts at the first volume and
        // reads on from there.
        if (!NBDownloadFileGroup::isFirstRarVolume(lower))
            return true;
        file->setIsRunning(true);
        enqueue(Job{nullptr, file, options});
        return false;
    }
    if (options.openZIPFiles && name.size() >= 3 && name.compare(name.size() - 3, 3, "zip") == 0 &&
        m_hooks.openFile) {
        auto open = m_hooks.openFile;
        const std::string path = file->path();
        m_mainLoop.post([open, path] { open(path); });
    }
    return true;
}

// Adding the job and testing m_threadRunning happen under one lock. The thread clears that flag
// under the same lock when it finds the queue empty, so a new job is either seen by the running
// thread or starts another.
void NBTransfersPostprocessor::enqueue(Job job) {
    std::lock_guard lock(m_lock);
    // Without this, jobs queued after a cancelAll would be skipped.
    m_cancelled.store(false);
    m_groupsToPostprocess.push_back(std::move(job));
    if (m_threadRunning)
        return;
    // The previous thread has found the queue empty and is ending.
    if (m_thread.joinable())
        m_thread.join();
    m_threadRunning = true;
    m_thread = std::thread([this] { postprocessFileGroups(); });
}

int NBTransfersPostprocessor::postprocCount() const {
    std::lock_guard lock(m_lock);
    return m_postprocCount;
}

bool NBTransfersPostprocessor::isBusy() const {
    std::lock_guard lock(m_lock);
    return m_threadRunning || !m_groupsToPostprocess.empty();
}

// Sets the flag, thins out the queue, cancels the running work and waits for the thread. Both
// locks are released before the join, because the thread needs them to finish and would otherwise
// block for ever.
void NBTransfersPostprocessor::cancelAll() {
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        m_cancelled.store(true);
        // Keep the entry being worked on: the thread removes it itself.
        while (m_groupsToPostprocess.size() > 1)
            m_groupsToPostprocess.pop_back();
        // Moved out under the lock, so the join below works on a local object and a later enqueue
        // finds no old thread to join.
        thread = std::move(m_thread);
    }
    {
        // The repairer and worker belong to the running thread. It clears these pointers under
        // this lock before destroying the objects, so they stay valid during the calls.
        std::lock_guard lock(m_currentLock);
        if (m_currentRepairer)
            m_currentRepairer->cancel();
        if (m_currentWorker)
            m_currentWorker->cancel();
    }
    if (thread.joinable())
        thread.join();
}

void NBTransfersPostprocessor::postprocessFileGroups() {
    setIdleDiskPriority();
    Job job;
    {
        // enqueue adds the job before it starts the thread, so there is a front entry. The job is
        // copied and its entry stays queued until the work is done, which keeps isBusy true and
        // gives cancelAll an entry to leave in place.
        std::lock_guard lock(m_lock);
        job = m_groupsToPostprocess.front();
    }
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            ++m_postprocCount;
        }
        // An exception ends the current job alone; the counter and the queue are still brought up
        // to date below.
        try {
            if (!cancelled()) {
                if (job.group)
                    processGroup(job);
                else
                    processSingleFile(job);
            }
        } catch (const std::exception& e) {
            platform::logf("%s", e.what());
        }
        // Removing the entry and deciding to end form one step under the lock, which is what
        // enqueue relies on.
        std::lock_guard lock(m_lock);
        --m_postprocCount;
        m_groupsToPostprocess.pop_front();
        if (m_groupsToPostprocess.empty() || cancelled()) {
            m_groupsToPostprocess.clear();
            m_threadRunning = false;
            return;
        }
        job = m_groupsToPostprocess.front();
    }
}

// Progress is set on the item at once, on the calling thread. The hook runs later on the main loop
// with its own copies, so the caller may go on or return.
void NBTransfersPostprocessor::row(const std::shared_ptr<NBTransferObject>& item, RowUpdate update) {
    if (!item)
        return;
    if (update.progress)
        item->setProgress(*update.progress);
    if (!m_hooks.rowChanged)
        return;
    auto hook = m_hooks.rowChanged;
    m_mainLoop.post([hook, item, update] { hook(item, update); });
}

void NBTransfersPostprocessor::moveToTrash(const std::vector<std::string>& paths) {
    // Paths that are no longer regular files are passed over in silence, so a path that is listed
    // twice causes no false message.
    for (const std::string& path : paths)
        if (isRegularFile(path) && !NBFile::moveFileToTrash(path))
            platform::logf("could not move %s to the trash", path.c_str());
}

void NBTransfersPostprocessor::forgetStoredGroup(const NBDownloadFileGroup& group) {
    // A row id of 0 is treated as having no stored entry.
    if (!m_hooks.openDatabase || group.rowid() == 0)
        return;
    if (auto db = m_hooks.openDatabase())
        db->deleteDownloadFileGroup(group);
}

// ---------------------------------------------------------------- one group

void NBTransfersPostprocessor::processGroup(const Job& job) {
    // Takes one group through PAR checking, unpacking and clean-up. Three outcomes matter at the
    // end: done, failed, or waiting for more volumes.
    const auto& group = job.group;
    group->setIsPostprocessing(true);
    // Starting at Done lets a group without PAR files, or with recovery switched off, go straight
    // to unpacking.
    ParResult result = ParResult::Done;
    auto indexFiles = group->par2Files();
    if (job.options.performPARRecovery && indexFiles && !indexFiles->empty())
        result = loadPARFileData(group, job.options);
    // A group with no readable set goes on like one without PAR 2.0 files
    // (waiting for nothing would leave it unfinished for ever).
    if (result == ParResult::NoIndex)
        result = ParResult::Done;

    std::vector<std::string> trash;
    if (result == ParResult::Done && job.options.performPARRecovery && job.options.deletePARSourceFiles) {
        // loadPARFileData gathered these paths from the sets that are intact or repaired.
        const std::set<std::string> paths(m_parPathsToTrash.begin(), m_parPathsToTrash.end());
        FileList deleted = group->deletedFiles();
        for (const auto& file : group->listFiles())
            if (file && paths.count(file->path()))
                deleted.push_back(file);
        // Stored before unpacking, because unpacking reads this list, extends it and writes it
        // back.
        group->setDeletedFiles(std::move(deleted));
        trash.assign(paths.begin(), paths.end());
    }
    if (result == ParResult::Done && job.options.postprocessDownloads && !cancelled())
        postprocessDownloadedFileGroup(group, job.options);
    if (cancelled())
        return; // the group stays stored and is processed again at the next launch
    group->setIsPostprocessing(false);
    group->setIsRunning(false);
    // A group waiting for volumes skips this block: its stored entry stays and no finish is
    // reported, as it still has to be checked again. A failed group is reported, but its PAR files
    // are not moved to the trash.
    if (result == ParResult::Done || result == ParResult::Failed) {
        // The stored entry goes first: a run cut short after this point has
        // nothing left to redo but the clean-up below.
        forgetStoredGroup(*group);
        if (result == ParResult::Done)
            moveToTrash(trash);
        if (m_hooks.fileGroupDownloadFinished) {
            auto hook = m_hooks.fileGroupDownloadFinished;
            m_mainLoop.post([hook, group] { hook(group); });
        }
    }
}

// ---------------------------------------------------------------- PAR 2.0

NBTransfersPostprocessor::ParResult
NBTransfersPostprocessor::loadPARFileData(const std::shared_ptr<NBDownloadFileGroup>& group,
                                          const transfers::PostprocessOptions&) {
    // Handles the sets of the group one by one. A set is read from its index file if that is on
    // disk, otherwise from the first finished volume, and if there is neither, a volume is
    // requested.
    m_parPathsToTrash.clear();
    auto indexFiles = group->par2Files();
    if (!indexFiles)
        return ParResult::NoIndex;
    ParResult result = ParResult::NoIndex;
    for (const auto& indexFile : *indexFiles) {
        auto index = std::dynamic_pointer_cast<PAR2File>(indexFile);
        if (!index || cancelled())
            continue;
        ParResult setResult;
        const auto volumes = index->volumeFiles();
        // A set settled in an earlier pass isn't scanned again when the group comes back with more
        // volumes.
        if (index->verified()) {
            setResult = ParResult::Done;
        } else if (index->isFinished() && isRegularFile(index->path())) {
            setResult = loadPARFileData(index, index, group);
        } else {
            std::shared_ptr<NBDownloadFile> reader;
            for (const auto& volume : volumes)
                if (volume && volume->isFinished() && isRegularFile(volume->path())) {
                    reader = volume;
                    break;
                }
            if (reader) {
                // One block is asked for because a single volume is enough to read the set; how
                // many blocks are really needed is known after the scan.
                setResult = loadPARFileData(index, reader, group);
            } else if (auto chosen = PAR2File::volFilesForBlockCount(1, volumes)) {
                auto hook = m_hooks.downloadVolFiles;
                auto list = *chosen;
                if (hook)
                    m_mainLoop.post([hook, group, list] { hook(group, list); });
                setResult = ParResult::AwaitingVolumes;
            } else {
                // Nothing of the set can be read and nothing is left to fetch:
                // end with an error instead of waiting for volumes that never come.
                group->setError(transfers::message("The PAR2 file %@ could not be read", index->name()));
                setResult = ParResult::Failed;
            }
        }
        // std::max goes by the order in which ParResult declares its values, so reordering them
        // would change which set decides for the group.
        result = std::max(result, setResult);
    }
    return result;
}

// Checks one set: reads its packets, scans the data files and compares missing with recovery
// blocks. The set is then complete, gets repaired or needs more volumes. Done means that no
// further pass is needed and is also returned after a failed repair, with the error left on the
// group.
NBTransfersPostprocessor::ParResult
NBTransfersPostprocessor::loadPARFileData(const std::shared_ptr<PAR2File>& index,
                                          const std::shared_ptr<NBDownloadFile>& readerFile,
                                          const std::shared_ptr<NBDownloadFileGroup>& group) {
    if (index->verified())
        return ParResult::Done;
    // The set is read from the index file, or from a volume standing in for it
    // (every volume repeats the main and file-description packets).
    std::shared_ptr<PAR2File> set = index;
    if (readerFile != index) {
        set = std::make_shared<PAR2File>();
        set->setName(readerFile->name());
        set->setPath(readerFile->path());
    }
    std::unique_ptr<PAR2Repairer> repairer = PAR2Repairer::initWithPAR2File(set);
    if (!repairer)
        return ParResult::Failed;
    const std::shared_ptr<NBTransferObject> groupRow = group;
    repairer->setObserver([this, groupRow](PAR2Repairer& r, std::string_view key) {
        RowUpdate update;
        if (key == "status")
            update.statusText = r.status();
        else
            update.progress = r.progress();
        row(groupRow, update);
    });
    {
        // Published in the same way as the extraction worker, with the flag tested afterwards for
        // a cancel that came just before.
        std::lock_guard lock(m_currentLock);
        m_currentRepairer = repairer.get();
    }
    // Clears the pointer on each way out of the method. It is declared after the repairer and so
    // destroyed before it, which keeps cancelAll from reaching a dead object.
    struct Forget {
        NBTransfersPostprocessor* self;
        ~Forget() {
            std::lock_guard lock(self->m_currentLock);
            self->m_currentRepairer = nullptr;
        }
    } forget{this};
    if (cancelled())
        repairer->cancel();

    const auto volumes = index->volumeFiles();
    // Volumes that are only partly downloaded are read as well. The reader file is left out
    // because the set already comes from it.
    for (const auto& volume : volumes)
        if (volume && volume != readerFile && (volume->isFinished() || volume->bytesTransferred() > 0) &&
            isRegularFile(volume->path()))
            set->decodeFileAtPath(volume->path());

    // Files that bear a name from the set are scanned first; the rest are kept back for the case
    // that blocks are still short.
    const auto names = repairer->inputFileNames();
    const std::set<std::string> protectedNames(names.begin(), names.end());
    std::vector<std::string> scanned;
    std::vector<std::string> others;
    std::set<std::string> parPaths(set->openedPARFilePaths().begin(), set->openedPARFilePaths().end());
    for (const auto& file : group->files()) {
        if (!file)
            continue;
        const std::string path = file->path();
        // The set's own PAR files are not data and would only lengthen the scan.
        if (!isRegularFile(path) || parPaths.count(path))
            continue;
        if (auto download = std::dynamic_pointer_cast<NBDownloadFile>(file))
            repairer->setWrittenChecksums(path, download->writtenChecksums());
        if (protectedNames.count(lastPathComponent(path)))
            scanned.push_back(path);
        else
            others.push_back(path);
    }
    repairer->scanInputFiles(scanned, true);
    // Other files are tried when recovery blocks don't cover the loss, since they may be data
    // under a wrong name. With 8 recovery blocks, 12 missing ones lead to this scan and 5 don't.
    if (repairer->recoveryBlockCount() < repairer->missingBlockCount() && !others.empty())
        repairer->scanInputFiles(others, scanned.empty());
    if (const auto& renamed = repairer->renamedFiles()) {
        for (const auto& file : group->files())
            if (file)
                if (auto it = renamed->find(file->path()); it != renamed->end()) {
                    // Listed as it is on disk from now on, not as it was posted.
                    file->setPath(it->second);
                    file->setName(std::filesystem::path(it->second).filename().string());
                }
    }
    platform::debugLogf("%i blocks available, %i blocks missing", repairer->availableBlockCount(),
                        repairer->missingBlockCount());
    // The value hardly matters here: processGroup tests for a cancel before it acts on the result.
    if (cancelled())
        return ParResult::Failed;

    bool repaired = true;
    if (repairer->missingBlockCount() > 0) {
        if (repairer->recoveryBlockCount() < repairer->missingBlockCount()) {
            repairer->setObserver(nullptr);
            // With 12 blocks missing and 8 at hand, 4 more are requested.
            const int need = repairer->missingBlockCount() - repairer->recoveryBlockCount();
            if (auto chosen = PAR2File::volFilesForBlockCount(need, volumes)) {
                auto hook = m_hooks.downloadVolFiles;
                auto list = *chosen;
                if (hook)
                    m_mainLoop.post([hook, group, list] { hook(group, list); });
                // The index isn't marked as verified, so the next pass scans the set again
                // together with the new volumes.
                return ParResult::AwaitingVolumes;
            }
            group->setError(transfers::message("Not enough recovery blocks, %i more needed", need));
            return ParResult::Failed;
        }
        // Files are written only if the blocks could be rebuilt. They go to the folder of the
        // group's path.
        if (repairer->recoverMissingBlocks() && repairer->recoverFilesToPath(folderOf(group->path()))) {
            group->setRecoveredFilePaths(repairer->recoveredFiles());
            // A data file written under another name (a free variant taken
            // because an older copy stood in the way) now has its repaired
            // copy under its own name: unpacking must read that one.
            if (const auto& recovered = repairer->recoveredFiles())
                for (const auto& path : *recovered)
                    for (const auto& file : group->files())
                        if (file && file->name() == lastPathComponent(path) && file->path() != path)
                            file->setPath(path);
            // Removes an error that may have been left by an earlier pass.
            group->setError(std::nullopt);
            row(group, RowUpdate{platform::localizedString("PAR2 repair complete"), 1.0f, false});
        } else {
            // The method goes on to its end instead of returning, so the set is still marked below
            // and a later pass doesn't repeat the failed repair.
            repaired = false;
            group->setError(platform::localizedString("PAR2 repair failed"));
            row(group, RowUpdate{std::nullopt, 1.0f, false});
        }
    }
    repairer->setObserver(nullptr);
    if (cancelled())
        return ParResult::Failed;
    index->setVerified(true);
    // After a failed repair the PAR files are kept out of the trash list, so they remain available
    // for another attempt.
    if (repaired) {
        const auto& opened = set->openedPARFilePaths();
        m_parPathsToTrash.insert(m_parPathsToTrash.end(), opened.begin(), opened.end());
    }
    return ParResult::Done;
}
