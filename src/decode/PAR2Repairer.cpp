// SPDX-License-Identifier: MIT
// PAR2Repairer: reading the set, scanning files for slices, misnamed copies.
#include "PAR2Repairer.h"

#include "PAR2ThreadPool.h"

#include "Crc32.h"

#include "PAR2MD5.h"
#include "PAR2Math.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Answers a folder that can be put before "/" and a name: "a.bin" gives ".", "/a.bin" gives "/",
// and "/x/a.bin" gives "/x".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// lstat does not follow links, so a dangling symbolic link still counts as a taken name and is
// moved aside, where stat would report nothing there and a rename would replace it.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Reads all of a file's `data.size()` bytes from its start; false on a read error.
bool readWhole(int fd, std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            platform::logf("read error: %i", errno);
            return false;
        }
        if (n == 0) { // the file shrank while it was read: the rest reads as padding
            std::fill(data.begin() + static_cast<long>(done), data.end(), 0);
            return true;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sequential reader over one file that answers zeros past its end, so a
// file's short last slice matches its zero-padded checksums.
class ScanReader {
public:
    // The last window starts at fileSize - 1 and is asked for with blockSize + 1 bytes, so it ends
    // exactly at fileSize + blockSize, the virtual size. With 10 bytes and slices of 4, the window
    // at 9 needs bytes up to 14. A buffer of 2 * blockSize + 1 lets the window move blockSize
    // bytes before the next refill.
    ScanReader(int fd, uint64_t fileSize, uint32_t blockSize)
        : m_fd(fd), m_fileSize(fileSize), m_virtualSize(fileSize + blockSize),
          m_buffer(2 * size_t{blockSize} + 1) {}

    // Makes bytes [p, p + n) available (n <= blockSize + 1) and returns them; nullptr on a read error.
    const uint8_t* at(uint64_t p, size_t n) {
        // The pointer returned is good until the next call, which may shift or refill the buffer.
        if (p < m_base || p + n > m_base + m_length) {
            const size_t keep =
                p < m_base + m_length && p >= m_base ? static_cast<size_t>(m_base + m_length - p) : 0;
            // Bytes already read that the new window shares are moved to the front instead of
            // being read again. The two ranges may overlap, hence memmove.
            if (keep > 0)
                std::memmove(m_buffer.data(), m_buffer.data() + (p - m_base), keep);
            m_base = p;
            m_length = keep;
            if (!fill())
                return nullptr;
        }
        return m_buffer.data() + (p - m_base);
    }
    uint64_t bytesRead() const { return m_bytesRead; }

private:
    // Tops the buffer up behind the bytes kept, first with file data and then with zeros, until it
    // is full or the virtual end is reached. It relies on at() having set m_base and m_length
    // beforehand.
    bool fill() {
        uint64_t next = m_base + m_length;
        while (m_length < m_buffer.size() && next < m_virtualSize) {
            if (next >= m_fileSize) {
                const size_t zeros =
                    static_cast<size_t>(std::min<uint64_t>(m_buffer.size() - m_length, m_virtualSize - next));
                std::memset(m_buffer.data() + m_length, 0, zeros);
                m_length += zeros;
                next += zeros;
                continue;
            }
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(m_buffer.size() - m_length, m_fileSize - next));
            const ssize_t n = pread(m_fd, m_buffer.data() + m_length, want, static_cast<off_t>(next));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                platform::logf("read error: %i", errno);
                return false;
            }
            if (n == 0) {
                // The file shrank while it was read: treat the rest as its end.
                m_fileSize = next;
                // m_virtualSize stays as it was, so the loop goes on to pad with zeros from here,
                // and the windows a caller plans from the old file size are still complete.
                continue;
            }
            m_length += static_cast<size_t>(n);
            next += static_cast<uint64_t>(n);
            m_bytesRead += static_cast<uint64_t>(n);
        }
        return true;
    }

    int m_fd;
    uint64_t m_fileSize;
    uint64_t m_virtualSize;
    std::vector<uint8_t> m_buffer;
    uint64_t m_base = 0;
    size_t m_length = 0;
    uint64_t m_bytesRead = 0;
};

// Reads exactly `length` bytes at `offset`; false on an error or a short file.
bool readAt(int fd, uint8_t* data, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file counts as a failure here, unlike in readWhole: a CRC continued over
        // bytes that were not read would describe nothing on disk, and the caller can still fall
        // back to the full scan.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One flag for the whole process, created on first use and initially on.
std::atomic<bool>& writtenChecksumsUsed() {
    static std::atomic<bool> used{true};
    return used;
}

// Feeds the zeros in pieces of 64 KiB, so memory stays fixed whatever the length: 150,000 zeros go
// in as 65,536, 65,536 and 18,928.
uint32_t crcOfZeros(uint64_t length) {
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    Crc32 running;
    for (uint64_t left = length; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        running.update(zeros.data(), n);
        left -= n;
    }
    return running.value();
}

} // namespace

PAR2Repairer::PAR2Repairer(std::shared_ptr<PAR2File> par2File) : m_par2File(std::move(par2File)) {}

PAR2Repairer::~PAR2Repairer() {
    // The hasher runs on its own thread and reads this object's data, so it has to be joined
    // before any member goes.
    stopFileHasher();
    releaseScannedFiles();
}

// Lists a path once even when it is scanned again. It must follow recordHits, which is what
// empties m_missingBlocks and so decides whether the cache can be let go at once.
void PAR2Repairer::keepScannedFile(const std::string& path) {
    if (std::find(m_scannedPaths.begin(), m_scannedPaths.end(), path) == m_scannedPaths.end())
        m_scannedPaths.push_back(path);
    // Nothing to repair: nothing will read them again.
    if (m_missingBlocks.empty())
        releaseScannedFiles();
}

void PAR2Repairer::releaseScannedFiles() {
    for (const auto& scanned : m_scannedPaths) {
        std::string path = scanned;
        // Paths are listed under the name they were scanned by, and moveMisnamedCopies may have
        // renamed the file since.
        if (m_renamedFiles) {
            if (auto it = m_renamedFiles->find(scanned); it != m_renamedFiles->end())
                path = it->second;
        }
        // A rewritten file is new data, not what the scan read.
        if (m_recoveredFiles &&
            std::find(m_recoveredFiles->begin(), m_recoveredFiles->end(), path) != m_recoveredFiles->end())
            continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A hint to the system that the cached pages can go. Its result is ignored, since a
        // refusal costs memory but changes no data.
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    m_scannedPaths.clear();
}

// Every slice of the set starts out missing, and scans then move slices from the missing to the
// available list. The lookup table holds one entry per slice. With no slices or a slice size of 0
// it stays empty, which the scanning methods test for before they start.
std::unique_ptr<PAR2Repairer> PAR2Repairer::initWithPAR2File(std::shared_ptr<PAR2File> par2File) {
    if (!par2File)
        return nullptr;
    par2File->reset();
    if (!par2File->decodeFileAtPath(par2File->path()))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<PAR2Repairer> repairer(new PAR2Repairer(par2File));
    repairer->m_blockSize = par2File->blockSize();
    for (const auto& file : par2File->inputFiles()) {
        for (const auto& block : file->blocks)
            repairer->m_missingBlocks.push_back(block);
    }
    repairer->m_recoveryBlocks = par2File->recoveryBlocks();
    if (!repairer->m_missingBlocks.empty() && repairer->m_blockSize > 0) {
        repairer->m_lookupTable.reserve(repairer->m_missingBlocks.size());
        repairer->m_scanState.counts.assign(65536, 0);
        for (const auto& block : repairer->m_missingBlocks) {
            // The table holds plain pointers; the blocks are kept alive by the input files of
            // m_par2File, which this object shares.
            repairer->m_lookupTable.push_back({block->crc, block.get()});
            // Counts slices by the top half of their CRC: 0x1234ABCD adds one to counts[0x1234].
            // Each count must stay equal to the number of entries in its group not yet taken, so
            // it is lowered wherever `taken` is set.
            ++repairer->m_scanState.counts[block->crc >> 16];
        }
        repairer->m_scanState.taken.assign(repairer->m_lookupTable.size(), 0);
        // The binary searches by CRC need this order. The sort is stable so that slices with equal
        // CRCs keep the order of the set, and the earlier one is matched first. Table positions
        // identify entries in `taken` and in Hits, so the table must not be reordered afterwards.
        std::stable_sort(repairer->m_lookupTable.begin(), repairer->m_lookupTable.end(),
                         [](const LookupEntry& a, const LookupEntry& b) { return a.crc < b.crc; });
    }
    return repairer;
}

bool PAR2Repairer::isSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would compare as -61 and be refused as a
        // control character; as unsigned it is 195 and passes.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

void PAR2Repairer::setStatus(std::string status) {
    m_status = std::move(status);
    if (m_observer)
        m_observer(*this, "status");
}

void PAR2Repairer::setProgress(float progress) {
    m_progress = progress;
    if (m_observer)
        m_observer(*this, "progress");
}

// Files without a name are left out, so a position in this list need not match one in the set's
// inputFiles().
std::vector<std::string> PAR2Repairer::inputFileNames() const {
    std::vector<std::string> names;
    for (const auto& file : m_par2File->inputFiles()) {
        if (!file->name.empty())
            names.push_back(file->name);
    }
    return names;
}

void PAR2Repairer::scanInputFiles(const std::vector<std::string>& paths, bool updatingProgress) {
    // A scan may move slices the hashing beside a repair reads.
    stopFileHasher();
    if (m_missingBlocks.empty())
        return;
    // With one path or none this is at most 1, and the plain loop below runs on the calling
    // thread.
    const unsigned threads = std::min<unsigned>(threadCount(), static_cast<unsigned>(paths.size()));
    if (threads <= 1) {
        // Each scan here works on m_scanState itself, so a later file is searched just for what
        // the earlier ones left missing.
        for (size_t k = 0; k < paths.size(); ++k) {
            scanFileAtPath(paths[k]);
            if (updatingProgress)
                setProgress(static_cast<float>(k + 1) / static_cast<float>(paths.size()));
        }
    } else {
        // Files are scanned side by side, each against the slices wanted when
        // the scan began; the results are then recorded in list order, so a
        // slice present in two files is taken from the first.
        std::vector<Hits> results(paths.size());
        threadPool().parallelFor(paths.size(), paths.size(), [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                // A copy for each file, as probeFile marks its hits in the state it is given.
                // m_scanState is not changed until the workers are done, and each of them writes
                // to its own results[k], so no lock is needed.
                ScanState local = m_scanState;
                results[k] = probeFile(paths[k], local);
            }
        });
        for (size_t k = 0; k < paths.size(); ++k) {
            setStatus(platform::formatString("Scanning file %s", lastComponent(paths[k]).c_str()));
            recordHits(paths[k], results[k]);
            keepScannedFile(paths[k]);
            if (updatingProgress)
                setProgress(static_cast<float>(k + 1) / static_cast<float>(paths.size()));
        }
    }
    // Comes after the last file is scanned: a rename in between could take away a path still
    // waiting in `paths`.
    moveMisnamedCopies();
}

void PAR2Repairer::scanFileAtPath(const std::string& path) {
    stopFileHasher();
    if (m_lookupTable.empty() || m_blockSize == 0 || m_missingBlocks.empty())
        return;
    setStatus(platform::formatString("Scanning file %s", lastComponent(path).c_str()));
    recordHits(path, probeFile(path, m_scanState));
    keepScannedFile(path);
}

// Turns the hits of one file into available slices: gives each hit a slice that is still without a
// source, notes where its bytes lie, then moves those slices from the missing list to the
// available one. Hits must come in file order, as that becomes the order of the available list.
void PAR2Repairer::recordHits(const std::string& path, const Hits& hits) {
    std::vector<PAR2Block*> order;
    for (const auto& [index, offset] : hits) {
        size_t chosen = index;
        // Happens when files were scanned side by side. If the set holds the same bytes as slices
        // 5 and 9, and two files contain them once each, both report the entry of slice 5. The
        // first file gets slice 5, and the second file's hit is passed on to slice 9.
        if (!m_lookupTable[index].block->sourceFilePath.empty()) {
            // Found in an earlier file: another slice with the same bytes may still be wanted.
            const PAR2Block* first = m_lookupTable[index].block;
            chosen = SIZE_MAX;
            auto it = std::lower_bound(m_lookupTable.begin(), m_lookupTable.end(), first->crc,
                                       [](const LookupEntry& e, uint32_t c) { return e.crc < c; });
            for (; it != m_lookupTable.end() && it->crc == first->crc; ++it) {
                if (it->block->sourceFilePath.empty() && it->block->md5Hash == first->md5Hash) {
                    chosen = static_cast<size_t>(it - m_lookupTable.begin());
                    break;
                }
            }
            if (chosen == SIZE_MAX) {
                platform::debugLogf("found duplicate block");
                continue;
            }
        }
        // After a scan on m_scanState itself the entry is already marked, and lowering its count
        // again would make the filter reject slices still wanted. After a side-by-side scan the
        // mark was made on a copy and is repeated here.
        if (!m_scanState.taken[chosen]) {
            m_scanState.taken[chosen] = 1;
            --m_scanState.counts[m_lookupTable[chosen].crc >> 16];
        }
        PAR2Block* block = m_lookupTable[chosen].block;
        block->sourceFilePath = path;
        block->sourceFileOffset = offset;
        order.push_back(block);
    }
    if (!order.empty()) {
        // The hits lead to plain pointers, while the lists share ownership. This map keeps the
        // shared pointers as they leave the missing list, so they can be added to the other list
        // in a different order.
        std::unordered_map<PAR2Block*, std::shared_ptr<PAR2Block>> owners;
        std::erase_if(m_missingBlocks, [&](const std::shared_ptr<PAR2Block>& block) {
            if (block->sourceFilePath.empty())
                return false;
            owners.emplace(block.get(), block);
            return true;
        });
        // Available slices are listed in the order they were found.
        for (PAR2Block* block : order) {
            if (auto it = owners.find(block); it != owners.end())
                m_availableBlocks.push_back(it->second);
        }
    }
    const int found = static_cast<int>(order.size());
    platform::debugLogf("%s: %i block%s found", lastComponent(path).c_str(), found, found == 1 ? "" : "s");
}

// Slides a window of one slice over the file. A window whose CRC and MD5 match a wanted slice is a
// hit, and the search goes on right behind it; otherwise the window moves by one byte. Hits are
// returned in rising offset order. A file that cannot be opened gives none, and the hits before a
// read error are kept. Nothing but `state` and the count of bytes read is changed, so several
// threads may run it, each with its own state.
PAR2Repairer::Hits PAR2Repairer::probeFile(const std::string& path, ScanState& state) const {
    Hits hits;
    if (m_lookupTable.empty() || m_blockSize == 0)
        return hits;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A candidate that does not exist is passed over without a log line.
        if (errno != ENOENT)
            platform::logf("read error: %i", errno);
        return hits;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        close(fd);
        return hits;
    }
    if (auto it = m_writtenChecksums.find(path);
        it != m_writtenChecksums.end() && usesWrittenChecksums() && it->second->matches(st)) {
        if (auto checked = checkWrittenFile(path, fd, st, *it->second, state)) {
            close(fd);
            for (const auto& [index, offset] : *checked) {
                (void)offset;
                // checkWrittenFile only reads the state, so its hits are marked here, as the loop
                // below does for its own.
                state.taken[index] = 1;
                --state.counts[m_lookupTable[index].crc >> 16];
            }
            return std::move(*checked);
        }
        platform::debugLogf("%s: its download's CRCs do not show it whole, reading it", path.c_str());
    }
    if (int rc = posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); rc != 0)
        platform::debugLogf("nocache set failed: %i", rc);

    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint32_t B = m_blockSize;
    // A file shorter than a slice (a set may claim slices of any size) is
    // read whole, and the zeros that pad every window of it are fed to the
    // checksums without being stored: memory follows the file, not the set.
    const bool shortFile = fileSize < B;
    std::vector<uint8_t> shortData;
    std::optional<ScanReader> reader;
    if (shortFile) {
        shortData.resize(static_cast<size_t>(fileSize));
        if (!readWhole(fd, shortData)) {
            close(fd);
            return hits;
        }
        m_bytesScanned += shortData.size();
    } else {
        reader.emplace(fd, fileSize, B);
    }
    // Hands the sink the whole window at `at` in pieces: the file's bytes from there on, then
    // zeros up to B. In a file of 100 bytes with slices of 1,000, the window at 40 is 60 bytes of
    // data and 940 zeros.
    auto paddedWindow = [&](uint64_t at, auto&& sink) {
        static const std::vector<uint8_t> zeros(64 * 1024, 0);
        const size_t present = static_cast<size_t>(fileSize - at);
        sink(shortData.data() + at, present);
        for (size_t left = B - present; left > 0;) {
            const size_t n = std::min(left, zeros.size());
            sink(zeros.data(), n);
            left -= n;
        }
    };
    par2::WindowTable window;
    par2::setupWindowCRC(window, B);

    // The number of entries still wanted. At 0 the loop ends, and the rest of the file is not
    // read.
    size_t live = static_cast<size_t>(std::count(state.taken.begin(), state.taken.end(), 0));
    uint64_t p = 0;
    // Set when `crc` does not belong to the window at p, which is so at the start and after each
    // jump over a hit.
    bool fresh = true;
    uint32_t crc = 0;
    // p runs up to the last byte of the file, so windows reaching past the end are tested too,
    // padded with zeros. That is how a short last slice is found.
    while (p < fileSize && live > 0) {
        const uint8_t* w = nullptr;
        // One byte more than a slice is requested, because w[B] enters the window when it moves
        // on.
        if (!shortFile && !(w = reader->at(p, size_t{B} + 1)))
            break;
        if (fresh) {
            if (shortFile) {
                Crc32 running;
                paddedWindow(p, [&](const uint8_t* data, size_t n) { running.update(data, n); });
                crc = running.value();
            } else {
                crc = par2::crc32(w, B);
            }
            fresh = false;
        }
        bool hit = false;
        // Most windows end here with a single table access: if no wanted slice shares the top 16
        // bits of this CRC, none can share all 32.
        if (state.counts[crc >> 16] != 0) {
            auto it = std::lower_bound(m_lookupTable.begin(), m_lookupTable.end(), crc,
                                       [](const LookupEntry& e, uint32_t c) { return e.crc < c; });
            // Computed at the first wanted entry with this CRC and reused for the others, so a
            // window is hashed at most once.
            std::optional<PAR2MD5::Hash> md5;
            for (; it != m_lookupTable.end() && it->crc == crc; ++it) {
                const size_t index = static_cast<size_t>(it - m_lookupTable.begin());
                if (state.taken[index])
                    continue;
                if (!md5 && shortFile) {
                    PAR2MD5 running;
                    paddedWindow(p, [&](const uint8_t* data, size_t n) { running.update(data, n); });
                    md5 = running.finish();
                } else if (!md5) {
                    md5 = PAR2MD5::compute(w, B);
                }
                if (*md5 != it->block->md5Hash)
                    continue;
                state.taken[index] = 1;
                --state.counts[crc >> 16];
                --live;
                hits.emplace_back(index, p);
                hit = true;
                // One window stands for one slice. Another slice with the same bytes is left for a
                // later window or another file.
                break;
            }
        }
        if (hit) {
            // Slices do not overlap, so the search resumes behind this one. An intact file of 10
            // bytes with slices of 4 needs just the windows at 0, 4 and 8, and p = 12 then ends
            // the loop.
            p += B;
            fresh = true;
            continue;
        }
        // In a short file the byte entering the window is always padding.
        crc =
            shortFile ? par2::rollCRC(window, crc, shortData[p], 0) : par2::rollCRC(window, crc, w[0], w[B]);
        // The rolled CRC covers the window one byte on, so p has to move with it.
        ++p;
    }
    if (reader)
        m_bytesScanned += reader->bytesRead();
    close(fd);
    return hits;
}

// Applies to every repairer in the process, from the next file probed; a file already past the
// test in probeFile is finished the way it began.
void PAR2Repairer::setUsesWrittenChecksums(bool use) {
    writtenChecksumsUsed().store(use);
}

bool PAR2Repairer::usesWrittenChecksums() {
    return writtenChecksumsUsed().load();
}

// The path must be spelled as in the later scan, since it is looked up as text. A null pointer
// drops what was kept for it.
void PAR2Repairer::setWrittenChecksums(const std::string& path,
                                       std::shared_ptr<const NBWrittenChecksums> checksums) {
    if (checksums)
        m_writtenChecksums[path] = std::move(checksums);
    else
        m_writtenChecksums.erase(path);
}

// Works out the CRC of each slice from the CRCs of the file up to the slice's start and up to its
// end, without reading the slice. It is all or nothing: the first slice that cannot be shown to
// match gives nullopt, so the caller never mixes these hits with those of a scan.
std::optional<PAR2Repairer::Hits> PAR2Repairer::checkWrittenFile(const std::string& path, int fd,
                                                                 const struct stat& st,
                                                                 const NBWrittenChecksums& sums,
                                                                 const ScanState& state) const {
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t B = m_blockSize;
    const std::string name = lastComponent(path);
    const PAR2RepairerInputFile* file = nullptr;
    // The set's file is looked up by name and length, so a copy under a wrong name finds no
    // partner here and takes the full scan.
    for (const auto& candidate : m_par2File->inputFiles())
        if (candidate->name == name && candidate->fileLength == fileSize && !candidate->blocks.empty()) {
            file = candidate.get();
            break;
        }
    // The slice count must be the length divided by B, rounded up: 10 bytes with slices of 4 make
    // (10 + 3) / 4 = 3. The loop below relies on it, since slice k is taken to start at k * B and
    // to lie inside the file.
    if (!file || B == 0 || sums.length() != fileSize ||
        file->blocks.size() != static_cast<size_t>((fileSize + B - 1) / B))
        return std::nullopt;

    // The CRC of the file's first `x` bytes: recorded at every step and at
    // the end, else continued from the step below with the bytes between.
    std::vector<uint8_t> edge;
    // If a step were 1,000 bytes, x = 2,300 would start from the CRC of 2 steps and read the 300
    // bytes from 2,000 on.
    auto crcUpTo = [&](uint64_t x) -> std::optional<uint32_t> {
        if (x == fileSize)
            return sums.crc();
        const uint64_t below = x - x % NBWrittenChecksums::kStep;
        const uint32_t base = sums.crcOfSteps(static_cast<size_t>(below / NBWrittenChecksums::kStep));
        if (below == x)
            return base;
        edge.resize(static_cast<size_t>(x - below));
        if (!readAt(fd, edge.data(), edge.size(), below))
            return std::nullopt;
        m_bytesScanned += edge.size();
        return Crc32::combine(base, Crc32::compute(edge.data(), edge.size()), edge.size());
    };

    Hits hits;
    hits.reserve(file->blocks.size());
    // The CRC of no bytes at all, which is what precedes slice 0.
    uint32_t crcBefore = 0;
    for (size_t k = 0; k < file->blocks.size(); ++k) {
        const PAR2Block* block = file->blocks[k].get();
        // The full scan takes the first wanted entry with the window's CRC:
        // only a CRC no other slice has leaves it no choice but this block.
        auto first = std::lower_bound(m_lookupTable.begin(), m_lookupTable.end(), block->crc,
                                      [](const LookupEntry& e, uint32_t c) { return e.crc < c; });
        if (first == m_lookupTable.end() || first->block != block ||
            (first + 1 != m_lookupTable.end() && (first + 1)->crc == block->crc))
            return std::nullopt;
        const auto index = static_cast<size_t>(first - m_lookupTable.begin());
        // Already found elsewhere: the full scan would pass over this entry, so the result could
        // differ from its own.
        if (state.taken[index])
            return std::nullopt;
        const uint64_t begin = k * B;
        const uint64_t end = std::min(begin + B, fileSize);
        const auto crcAfter = crcUpTo(end);
        if (!crcAfter)
            return std::nullopt;
        // Combining shifts the first CRC over the given length and XORs the second into it. The
        // CRC up to the slice's end already contains the earlier bytes' CRC shifted by that same
        // length, so the two cancel and the CRC of the slice alone remains.
        uint32_t crc = Crc32::combine(crcBefore, *crcAfter, end - begin);
        // The set's checksums cover a last slice padded to full size. For 10 bytes and slices of
        // 4, the last one holds bytes 8 and 9, and the CRC of 2 zeros is joined on.
        if (end - begin < B)
            crc = Crc32::combine(crc, crcOfZeros(B - (end - begin)), B - (end - begin));
        if (crc != block->crc)
            return std::nullopt;
        hits.emplace_back(index, begin);
        crcBefore = *crcAfter;
    }
    return hits;
}

// Renames each complete copy found under another name to the name the set gives it, in the folder
// where it was found. A file that fails a test or a rename is skipped, and the others are still
// handled.
void PAR2Repairer::moveMisnamedCopies() {
    for (const auto& file : m_par2File->inputFiles()) {
        if (file->blocks.empty())
            continue;
        // A copy, not a reference: the loops below overwrite the sourceFilePath it comes from,
        // while the old path is still needed as the key in m_renamedFiles.
        const std::string source = file->blocks.front()->sourceFilePath;
        if (source.empty())
            continue;
        // Only a copy holding every slice counts as complete.
        const bool allThere = std::all_of(file->blocks.begin(), file->blocks.end(),
                                          [&](const auto& b) { return b->sourceFilePath == source; });
        struct stat st {};
        // The sizes must agree as well, since a longer file can hold every slice and still have
        // extra bytes around them.
        if (!allThere || stat(source.c_str(), &st) != 0 ||
            static_cast<uint64_t>(st.st_size) != file->fileLength)
            continue;
        if (lastComponent(source) == file->name)
            continue;
        if (!isSafeFileName(file->name)) {
            platform::logf("PAR2: unsafe file name in set, copy at %s left in place", source.c_str());
            continue;
        }
        const std::string target = folderOf(source) + "/" + file->name;
        // What already has the proper name is kept under the first free number: with "a.bin" and
        // "a.bin.1" present, the old "a.bin" becomes "a.bin.2". Without this step the rename below
        // would replace it.
        if (exists(target)) {
            std::string aside;
            for (int i = 1;; ++i) {
                aside = target + "." + std::to_string(i);
                if (!exists(aside))
                    break;
            }
            if (rename(target.c_str(), aside.c_str()) != 0) {
                platform::logf("PAR2: couldn't move %s aside: %s", target.c_str(), std::strerror(errno));
                continue;
            }
            // Slices found in the file moved aside now live under its new name.
            for (const auto& other : m_par2File->inputFiles()) {
                for (const auto& block : other->blocks) {
                    if (block->sourceFilePath == target)
                        block->sourceFilePath = aside;
                }
            }
        }
        if (rename(source.c_str(), target.c_str()) != 0) {
            platform::logf("PAR2: couldn't move %s to %s: %s", source.c_str(), target.c_str(),
                           std::strerror(errno));
            continue;
        }
        // Done once the rename has succeeded, so that these slices point to a path that exists
        // when they are read again.
        for (const auto& block : file->blocks)
            block->sourceFilePath = target;
        // Created with the first move, so an empty optional means that no copy was moved. The map
        // leads from the old path to the new one, which is how releaseScannedFiles finds a file it
        // listed before the move.
        if (!m_renamedFiles)
            m_renamedFiles.emplace();
        (*m_renamedFiles)[source] = target;
    }
}
