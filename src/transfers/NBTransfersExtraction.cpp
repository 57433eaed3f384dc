// SPDX-License-Identifier: MIT
// The unpacking steps of post-processing: RAR extraction and the joining of
// split files, for a group and for a single archive.
#include "NBTransfersPostprocessor.h"

#include "AppFolders.h"
#include "Formatting.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "RunLoop.h"
#include "TransferTexts.h"
#include "UnRARWorker.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Unpacks what a group or a single download brought and collects the results. For a group, RAR
// archives are extracted first, ZIP files are handed to the open hook on the main loop, and split
// files are joined last. The extraction and joining steps append to shared lists of added files,
// deleted files and paths for the trash. Those lists take effect after the steps have ended
// without a cancel, so a cancelled run leaves the sources in place. The running extraction worker
// is published under a lock, which lets another thread cancel it.
constexpr size_t kJoinChunk = 65536;

// The size test comes first because the subtraction would wrap around for a string shorter than
// the suffix.
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Pads to three digits and grows beyond them: 7 gives ".007" and 1000 gives ".1000".
std::string pieceName(const std::string& base, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
    return base + suffix;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Drops every execute bit: nothing that came out of an archive is made runnable.
void dropExecuteBits(const std::string& path) {
    struct stat st {};
    // Links are left alone because chmod would follow them and change the target. A mode of 0755
    // becomes 0644.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
        ::chmod(path.c_str(), st.st_mode & 0666);
}

} // namespace

void NBTransfersPostprocessor::postprocessDownloadedFileGroup(
    const std::shared_ptr<NBDownloadFileGroup>& group, const transfers::PostprocessOptions& options) {
    // Starts from what the group already lists, so entries made by the PAR step are carried on and
    // written back below.
    FileList added = group->addedFiles();
    FileList deleted = group->deletedFiles();
    std::vector<std::string> trash;
    const std::shared_ptr<NBTransferObject> groupRow = group;
    // The result isn't needed here: a failed archive keeps its error on its own file, adds nothing
    // to the lists, and the next archive is still tried.
    if (auto rars = group->rarFiles())
        for (const auto& file : *rars)
            if (!cancelled())
                unRARFile(file, groupRow, added, deleted, trash, options);
    if (auto zips = group->zipFiles())
        for (const auto& file : *zips)
            if (options.openZIPFiles && m_hooks.openFile) {
                auto open = m_hooks.openFile;
                const std::string path = file->path();
                m_mainLoop.post([open, path] { open(path); });
            }
    if (auto splits = group->splitFiles())
        for (const auto& file : *splits)
            if (!cancelled())
                concatSplitFile(file, groupRow, added, deleted, trash, options);
    // The lists are local, so leaving here drops them and the group stays as it was.
    if (cancelled())
        return;
    group->setAddedFiles(std::move(added));
    group->setDeletedFiles(std::move(deleted));
    if (options.deletePostprocessedSources) {
        // The stored entry goes before the sources do (see the class comment).
        forgetStoredGroup(*group);
        moveToTrash(trash);
    }
}

// Extracts one archive and reports progress on rowItem. The three output lists are touched on
// success alone.
bool NBTransfersPostprocessor::unRARFile(const std::shared_ptr<NBTransferFile>& file,
                                         const std::shared_ptr<NBTransferObject>& rowItem, FileList& added,
                                         FileList& deleted, std::vector<std::string>& trash,
                                         const transfers::PostprocessOptions& options) {
    UnRARWorker worker;
    worker.setObserver([this, rowItem](UnRARWorker& w, std::string_view key) {
        RowUpdate update;
        if (key == "status")
            update.statusText = w.status();
        else
            update.progress = w.progress();
        row(rowItem, update);
    });
    {
        // The worker lives on this stack frame. cancelAll reaches it under the same lock, so the
        // pointer must be cleared before the frame ends.
        std::lock_guard lock(m_currentLock);
        m_currentWorker = &worker;
    }
    // cancelAll sets its flag before it looks for a worker. If it came too early to find this one,
    // the flag is seen here.
    if (cancelled())
        worker.cancel();
    const bool ok = worker.extractFileAtPath(file->path());
    {
        std::lock_guard lock(m_currentLock);
        m_currentWorker = nullptr;
    }
    worker.setObserver(nullptr);
    // Done before the result is tested, because a failed extraction can leave files behind too.
    for (const std::string& path : worker.extractedFiles())
        dropExecuteBits(path);
    if (!ok) {
        file->setError(worker.status());
        row(rowItem, RowUpdate{std::nullopt, std::nullopt, true});
        return false;
    }
    FileList candidates;
    // An archive may span several files of its group, so all of them are candidates; a file
    // without a group stands for itself.
    auto* group = dynamic_cast<NBDownloadFileGroup*>(file->group());
    if (group)
        candidates = group->files();
    else
        candidates.push_back(file);
    if (options.deletePostprocessedSources) {
        // Goes by the files the worker really opened. If it read three volumes, three paths go to
        // the trash list and the group files with those paths are listed as deleted.
        const auto& opened = worker.openedFiles();
        trash.insert(trash.end(), opened.begin(), opened.end());
        for (const auto& candidate : candidates)
            if (candidate && opened.count(candidate->path()))
                deleted.push_back(candidate);
    }
    for (const std::string& path : worker.extractedFiles())
        added.push_back(finishedItemForPath(path));
    return true;
}

// Joins base.001, base.002 and so on into base. Gaps, unfinished pieces and odd sizes are ruled
// out before anything is written.
bool NBTransfersPostprocessor::concatSplitFile(const std::shared_ptr<NBTransferFile>& file,
                                               const std::shared_ptr<NBTransferObject>& rowItem,
                                               FileList& added, FileList& deleted,
                                               std::vector<std::string>& trash,
                                               const transfers::PostprocessOptions& options) {
    const std::string path = file->path();
    if (!endsWith(path, ".001")) {
        platform::conditionFailed("file expected to have .001 extension");
        return false;
    }
    // Cuts the four characters of ".001": "/d/film.avi.001" gives the base "/d/film.avi" and the
    // name "film.avi".
    const std::string base = path.substr(0, path.size() - 4);
    const std::string baseName = lastPathComponent(base);
    row(rowItem, RowUpdate{transfers::message("Unsplitting file %@", baseName), std::nullopt, false});
    // The error goes to the row item, which for a group is the group and not the piece.
    auto fail = [&](const std::string& error) {
        rowItem->setError(error);
        row(rowItem, RowUpdate{std::nullopt, std::nullopt, true});
        return false;
    };

    // Counts the unbroken run from .001. With .001, .002 and .004 on disk, count is 2 and .003 is
    // the first missing piece.
    int count = 0;
    while (exists(pieceName(base, count + 1)))
        ++count;
    if (count == 0)
        return fail(transfers::message("Couldn't get attributes for file %@", lastPathComponent(path)));
    // A gap before a later piece (on disk, or a piece of the group whose
    // download ended without its file) means the joined file would be
    // incomplete: nothing is written then.
    NBTransferGroup::FileList groupFiles;
    if (auto* group = dynamic_cast<NBTransferGroup*>(file->group()))
        groupFiles = group->files();
    const std::string firstMissing = lastPathComponent(pieceName(base, count + 1));
    // count + 1 is known to be absent, so the search starts one further on. In the example above
    // it finds .004 and reports .003.
    for (int later = count + 2; later <= count + 1000; ++later)
        if (exists(pieceName(base, later)))
            return fail(transfers::message("Missing piece %@", firstMissing));
    // A missing piece at the very end leaves no gap on disk, so the group is asked too. An
    // unfinished "film.avi.005" stops the join; "film.avi.nfo" doesn't, as its ending isn't all
    // digits.
    for (const auto& other : groupFiles) {
        if (!other || other->isFinished())
            continue;
        const std::string name = other->name();
        if (name.size() > baseName.size() + 1 && name.compare(0, baseName.size() + 1, baseName + ".") == 0 &&
            name.find_first_not_of("0123456789", baseName.size() + 1) == std::string::npos)
            return fail(transfers::message("Missing piece %@", name));
    }

    int64_t total = 0;
    int64_t firstSize = -1;
    std::vector<std::string> pieces;
    for (int i = 1; i <= count; ++i) {
        const std::string piece = pieceName(base, i);
        struct stat st {};
        if (::stat(piece.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(transfers::message("Couldn't get attributes for file %@", lastPathComponent(piece)));
        // Every piece but the last must match the first. Sizes 100, 100 and 40 pass with a total
        // of 240; 100, 60 and 100 fail at .002.
        if (firstSize < 0)
            firstSize = st.st_size;
        else if (i < count && st.st_size != firstSize)
            return fail(transfers::message("File %@ isn't the same size as other split files",
                                           lastPathComponent(piece)));
        total += st.st_size;
        pieces.push_back(piece);
    }

    const std::string folder = path.substr(0, path.size() - lastPathComponent(path).size());
    const auto destination = util::AppFolders::verifyPath(folder, baseName, false);
    if (!destination)
        return fail(transfers::message("Error writing data from %@", baseName));
    // Written under a temporary name and moved into place only when every
    // piece was joined, so the final name never holds a partial file.
    std::string temporary = folder + "." + baseName + ".joining-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a null byte.
    std::vector<char> templ(temporary.begin(), temporary.end());
    templ.push_back('\0');
    platform::UniqueFd out(::mkstemp(templ.data()));
    if (!out.isOpen())
        return fail(transfers::message("Error writing data from %@", lastPathComponent(*destination)));
    // Takes over the name that was really created. mkstemp gives the file mode 0600, which is
    // widened to 0644 next.
    temporary = templ.data();
    ::fchmod(out.get(), 0644);
    // Once the temporary file exists, errors up to the final step must leave through here, or it
    // would stay in the folder.
    auto abandon = [&](const std::string& error) {
        out.reset();
        ::unlink(temporary.c_str());
        return fail(error);
    };

    std::vector<char> buffer(kJoinChunk);
    int64_t written = 0;
    for (const std::string& piece : pieces) {
        platform::UniqueFd in(::open(piece.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.isOpen())
            return abandon(transfers::message("Error reading data from %@", lastPathComponent(piece)));
        for (;;) {
            // Tested before each read of at most 64 KiB, so a cancel doesn't wait for a whole
            // piece.
            if (cancelled())
                return abandon(platform::localizedString("Cancelled"));
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return abandon(transfers::message("Error reading data from %@", lastPathComponent(piece)));
            if (got == 0)
                break;
            ssize_t done = 0;
            // write may take less than it is given: after 40000 of 65536 bytes, the next call
            // continues at offset 40000 with 25536 bytes.
            while (done < got) {
                const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
                if (w < 0 && errno == EINTR)
                    continue;
                // Zero counts as a failure as well, since the loop would otherwise repeat without
                // progress.
                if (w <= 0)
                    return abandon(
                        transfers::message("Error writing data from %@", lastPathComponent(*destination)));
                done += w;
            }
            written += got;
            row(rowItem,
                RowUpdate{std::nullopt, total > 0 ? static_cast<float>(written) / total : 1.0f, false});
        }
    }
    // The order matters: data is flushed and the file closed before the final name appears.
    // release() gives up the descriptor, so it isn't closed a second time.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0 ||
        ::rename(temporary.c_str(), destination->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail(transfers::message("Error writing data from %@", lastPathComponent(*destination)));
    }
    row(rowItem, RowUpdate{transfers::message(
                               "Done, %@", util::approximateFileSizeWithDouble(static_cast<double>(written))),
                           std::nullopt, false});
    auto joined = finishedItemForPath(*destination);
    added.push_back(joined);
    // The group's ZIP files were handled before the joining, so an archive that came out of pieces
    // has to be opened here.
    if (options.openZIPFiles && endsWith(*destination, ".zip") && m_hooks.openFile) {
        auto open = m_hooks.openFile;
        const std::string opened = *destination;
        m_mainLoop.post([open, opened] { open(opened); });
    }
    if (options.deletePostprocessedSources) {
        trash.insert(trash.end(), pieces.begin(), pieces.end());
        // Pieces were found on disk by name, so they are matched to the group's list by path.
        const std::set<std::string> piecePaths(pieces.begin(), pieces.end());
        if (auto* group = dynamic_cast<NBTransferGroup*>(file->group()))
            for (const auto& listFile : group->listFiles())
                if (listFile && piecePaths.count(listFile->path()))
                    deleted.push_back(listFile);
    }
    return true;
}

// The file serves as its own row item. After a failed extraction the hook still runs, with an
// empty list and the error on the file.
void NBTransfersPostprocessor::processSingleFile(const Job& job) {
    const auto& file = job.file;
    FileList added;
    FileList deleted;
    std::vector<std::string> trash;
    unRARFile(file, file, added, deleted, trash, job.options);
    if (cancelled())
        return;
    // An item that is also listed as deleted isn't reported as a result.
    FileList kept;
    for (const auto& item : added)
        if (std::find(deleted.begin(), deleted.end(), item) == deleted.end())
            kept.push_back(item);
    moveToTrash(trash);
    if (m_hooks.singleFileFinished) {
        auto hook = m_hooks.singleFileFinished;
        m_mainLoop.post([hook, file, kept] { hook(file, kept); });
    }
}
