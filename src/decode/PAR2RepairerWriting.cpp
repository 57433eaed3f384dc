// SPDX-License-Identifier: MIT
// PAR2Repairer: rewriting damaged files from their found and repaired slices.
#include "PAR2Repairer.h"

#include "PAR2LargeBuffer.h"
#include "PAR2MD5.h"
#include "PAR2ThreadPool.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Slices written by one queued task.
constexpr size_t kWriteRunBytes = 4 * 1024 * 1024;

// Keeps the last source file open while consecutive slices come from it.
class SourceFiles {
public:
    SourceFiles() = default;
    SourceFiles(const SourceFiles&) = delete;
    SourceFiles& operator=(const SourceFiles&) = delete;
    ~SourceFiles() { closeFile(); }
    // The descriptor stays owned by this object and is valid only until the next call with another
    // path. A failed open leaves m_fd at -1, so asking for the same path again retries it instead
    // of returning the old failure.
    int open(const std::string& path) {
        if (m_fd >= 0 && path == m_path)
            return m_fd;
        closeFile();
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_path = path;
        if (m_fd < 0)
            platform::logf("Couldn't read file data: %s: %s", path.c_str(), std::strerror(errno));
        return m_fd;
    }

private:
    void closeFile() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
    std::string m_path;
};

// Positioned writes leave the descriptor's own offset alone, so several tasks can write one file
// through the same descriptor. A partial write resumes at the first unwritten byte; a length of
// zero succeeds without a call.
bool writeAll(int fd, const uint8_t* data, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            platform::logf("write returned short result");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies `length` bytes between files, inside the kernel where it can;
// false on an error or when the source ends early.
bool copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, size_t length) {
    size_t done = 0;
    while (done < length) {
        // Passing explicit offsets keeps the kernel from using or moving the position of either
        // descriptor, which matters because the target is shared by concurrent tasks.
        loff_t in = static_cast<loff_t>(fromOffset + done);
        loff_t out = static_cast<loff_t>(toOffset + done);
        const ssize_t n = copy_file_range(from, &in, to, &out, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;
        if (n < 0)
            break; // not between these files: through memory below
        done += static_cast<size_t>(n);
    }
    // The fallback continues from the bytes already copied: if 3 MiB of 4 MiB went through before
    // the error, it reads the last 1 MiB from fromOffset + 3 MiB. After a complete kernel copy the
    // buffer is empty and the loop below is skipped.
    std::vector<uint8_t> buffer(std::min<size_t>(length - done, 1024 * 1024));
    while (done < length) {
        const ssize_t n = pread(from, buffer.data(), std::min(buffer.size(), length - done),
                                static_cast<off_t>(fromOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAll(to, buffer.data(), static_cast<size_t>(n), toOffset + done))
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Shared by the queued tasks of one file, which hold a reference to it, so it must stay in place
// until the pool has been waited for. The flag is atomic because tasks on different threads set
// and read it.
struct PAR2Repairer::FileWrite {
    int fd = -1;
    std::atomic<bool> failed{false};
};

// The caller must first set file.path to the final path, since both the slice sources and the size
// on disk are compared with it. For a file without slices only the size check counts, so a missing
// one is not intact.
bool PAR2Repairer::isIntact(const PAR2RepairerInputFile& file) const {
    for (const auto& block : file.blocks) {
        if (block->sourceFilePath != file.path || block->sourceFileOffset != block->targetFileOffset)
            return false;
    }
    // Extra bytes after the last slice are damage too.
    struct stat st {};
    return stat(file.path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == file.fileLength;
}

bool PAR2Repairer::recoverFilesToPath(const std::string& folder) {
    // Joining the hasher thread makes m_fileDigests stable before hashMatches reads it. A digest
    // may then cover only the leading slices of its file, and the rest is hashed later.
    stopFileHasher();
    const auto& files = m_par2File->inputFiles();
    bool ok = true;
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::pair<PAR2RepairerInputFile*, std::string>> pending; // with its final path
    std::vector<std::string> finals;
    std::set<std::string> names;
    // An empty folder stays empty, giving paths relative to the working directory; "out" becomes
    // "out/".
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (size_t k = 0; k < files.size(); ++k) {
        PAR2RepairerInputFile& file = *files[k];
        setStatus(platform::formatString("Recovering file %s", file.name.c_str()));
        setProgress(0.9f + 0.1f * static_cast<float>(k + 1) / static_cast<float>(files.size()));
        // An empty file has no slices but is still recreated when it is missing.
        if (file.blocks.empty() && (file.fileLength != 0 || !file.fileHash))
            continue;
        if (!isSafeFileName(file.name)) {
            platform::logf("PAR2: file name \"%s\" is not a plain file name; not written", file.name.c_str());
            ok = false;
            continue;
        }
        // Two files of one set under one name would overwrite each other.
        if (!names.insert(file.name).second) {
            platform::logf("PAR2: file name \"%s\" appears twice in the set; not written", file.name.c_str());
            ok = false;
            continue;
        }
        const std::string finalPath = base + file.name;
        // Set before the intact check, which reads it; a file that passes keeps this path.
        file.path = finalPath;
        if (isIntact(file))
            continue;
        // Written beside the old file, which may still hold slices the others need.
        file.path = finalPath + ".recovering";
        pending.emplace_back(&file, finalPath);
    }
    // The slices of every file are written by queued tasks while each file
    // is hashed in order by one thread, the files side by side.
    std::vector<FileWrite> writes(pending.size());
    std::vector<uint8_t> started(pending.size(), 0);
    // One byte per file, not vector<bool>, whose packed bits could not be set from several threads
    // at once.
    std::vector<uint8_t> hashed(pending.size(), 0);
    for (size_t k = 0; k < pending.size(); ++k)
        started[k] = startWriting(*pending[k].first, writes[k]) ? 1 : 0;
    auto hash = [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            hashed[k] = started[k] && hashMatches(*pending[k].first) ? 1 : 0;
    };
    if (pending.size() > 1)
        threadPool().parallelFor(pending.size(), pending.size(), hash);
    else
        hash(0, pending.size());
    // Every queued write must be done before the descriptors are closed below and before the
    // FileWrite records go out of scope.
    if (!pending.empty())
        threadPool().wait();
    std::vector<uint8_t> written(pending.size(), 0);
    // finishWriting stands first in the condition so that the descriptor is closed even when
    // starting or hashing failed.
    for (size_t k = 0; k < pending.size(); ++k)
        written[k] = finishWriting(writes[k]) && started[k] && hashed[k] ? 1 : 0;
    for (size_t k = 0; k < pending.size(); ++k) {
        if (written[k]) {
            moves.emplace_back(pending[k].first->path, pending[k].second);
        } else {
            platform::logf("recovered file %s failed verification!", pending[k].first->path.c_str());
            ok = false;
        }
    }
    // All or nothing: with three files, one bad hash or one refused name also keeps the other two
    // from replacing the files already in place.
    if (!ok) {
        platform::logf("PAR2: repair incomplete; recovered files left under their temporary names");
        releaseScannedFiles();
        return false;
    }
    // Old files are replaced only now because until here they could be the source of slices for
    // any file in the set. A failed move makes the result false but does not stop the remaining
    // moves.
    for (const auto& [from, to] : moves) {
        if (moveFileFrom(from, to))
            finals.push_back(to);
        else
            ok = false;
    }
    if (!finals.empty())
        m_recoveredFiles = std::move(finals);
    releaseScannedFiles();
    return ok;
}

// Checks every slice before creating the file, so a missing slice leaves nothing truncated. On
// success the tasks are only queued: file and write must outlive them, and the caller has to wait
// for the pool before finishWriting.
bool PAR2Repairer::startWriting(PAR2RepairerInputFile& file, FileWrite& write) {
    if (!file.fileHash) {
        platform::logf("PAR2: no description for %s; cannot verify it", file.name.c_str());
        return false;
    }
    // Slices are expected back to back: lengths 100, 100 and 40 belong at 0, 100 and 200.
    uint64_t offset = 0;
    for (const auto& block : file.blocks) {
        if (block->targetFileOffset != offset)
            platform::conditionFailed("block.targetFileOffset != offset");
        if (!block->data && block->sourceFilePath.empty()) {
            platform::logf("PAR2: slice at %llu of %s is missing", static_cast<unsigned long long>(offset),
                           file.name.c_str());
            return false;
        }
        offset += block->length;
    }
    // Truncation drops leftovers of an earlier attempt, so file.path must not be a file that any
    // slice is still to be read from.
    write.fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (write.fd < 0) {
        platform::logf("PAR2: couldn't create %s: %s", file.path.c_str(), std::strerror(errno));
        return false;
    }
    // The mode given to open is reduced by the umask and ignored for an existing file; this sets
    // it in both cases.
    fchmod(write.fd, 0644);
    // Runs of slices, each written by whichever thread is free (every write
    // is positioned); found slices are copied from their files.
    const size_t B = m_blockSize;
    // Slices of 1 MiB go four to a run; slices above 4 MiB would give zero, so at least one is
    // taken. The inner maximum avoids dividing by zero.
    const size_t perRun = std::max<size_t>(1, kWriteRunBytes / std::max<size_t>(B, 1));
    for (size_t first = 0; first < file.blocks.size(); first += perRun) {
        const size_t last = std::min(first + perRun, file.blocks.size());
        threadPool().submit([&file, &write, first, last] {
            // One per task, since the cached descriptor has no lock.
            SourceFiles sources;
            for (size_t k = first; k < last && !write.failed.load(); ++k) {
                const PAR2Block& block = *file.blocks[k];
                bool ok = false;
                if (block.data) {
                    ok = writeAll(write.fd, block.data.get(), block.length, block.targetFileOffset);
                } else {
                    const int fd = sources.open(block.sourceFilePath);
                    ok = fd >= 0 && copyRange(fd, block.sourceFileOffset, write.fd, block.targetFileOffset,
                                              block.length);
                }
                if (!ok)
                    write.failed.store(true);
            }
        });
    }
    return true;
}

// Hashes the slices from memory or their source files, not the bytes just written, so it can run
// beside the write tasks; write errors are reported through FileWrite instead. The caller must
// have made sure that fileHash is set, as startWriting does.
bool PAR2Repairer::hashMatches(const PAR2RepairerInputFile& file) const {
    const size_t B = m_blockSize;
    PAR2LargeBuffer buffer;
    if (!buffer.allocate(B))
        return false;
    SourceFiles sources;
    // Resumed where the hashing beside the solve stopped, when the slices
    // it hashed are still the ones the file is written from.
    std::optional<PAR2MD5> md5;
    size_t first = 0;
    for (const auto& digest : m_fileDigests) {
        if (digest.file != &file || digest.hashed.size() > file.blocks.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < digest.hashed.size() && same; ++k) {
            const PAR2Block& block = *file.blocks[k];
            const FileDigest::Hashed& hashed = digest.hashed[k];
            // A solved slice matches only if it is the same memory that was hashed; a found slice
            // has null on both sides and is compared by path and offset.
            same = block.data.get() == hashed.data &&
                   (hashed.data ||
                    (block.sourceFilePath == hashed.path && block.sourceFileOffset == hashed.offset));
        }
        if (same) {
            // Works on a copy of the saved state. With 7 of 10 slices already hashed, the loop
            // below starts at index 7.
            md5.emplace(digest.md5);
            first = digest.hashed.size();
        }
        break;
    }
    if (!md5)
        md5.emplace();
    for (size_t k = first; k < file.blocks.size(); ++k) {
        const auto& block = file.blocks[k];
        const uint8_t* bytes = block->data.get();
        if (!bytes) {
            const int fd = sources.open(block->sourceFilePath);
            if (fd < 0 || !block->loadData(B, buffer.data(), fd))
                return false;
            bytes = buffer.data();
        }
        // The slice's own length is hashed, not B: with B = 100, a file of 250 bytes contributes
        // 100, 100 and 50.
        md5->update(bytes, block->length);
    }
    return md5->finish() == *file.fileHash;
}

// A descriptor of -1 means that the file was never opened or is already finished, and counts as
// failure. The result of close matters because some file systems report delayed write errors only
// there.
bool PAR2Repairer::finishWriting(FileWrite& write) {
    if (write.fd < 0)
        return false;
    const bool closed = close(write.fd) == 0;
    write.fd = -1;
    return closed && !write.failed.load();
}

// Writes straight to the file.path the caller has set, with no intact check and no move
// afterwards. If startWriting fails nothing was queued, so returning without a wait leaves no task
// holding the local FileWrite.
bool PAR2Repairer::recoverFile(PAR2RepairerInputFile& file) {
    stopFileHasher();
    FileWrite write;
    if (!startWriting(file, write))
        return false;
    const bool hashed = hashMatches(file);
    threadPool().wait();
    return finishWriting(write) && hashed;
}

// rename works only within one file system, which holds for recovered files because the temporary
// name is in the same folder as the final one.
bool PAR2Repairer::moveFileFrom(const std::string& from, const std::string& to) {
    // rename() replaces the destination in one step, so nothing is lost if it fails.
    if (rename(from.c_str(), to.c_str()) != 0) {
        platform::logf("PAR2: couldn't move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
