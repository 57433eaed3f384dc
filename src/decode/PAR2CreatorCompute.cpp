// SPDX-License-Identifier: MIT
// PAR2Creator: the background computation and the writing of the files.
//
// Each input slice is read once: it is hashed and, in batches, multiplied
// into every recovery buffer. The result equals reading the input once per
// recovery slice, without the repeated reads. One pool of threads does it
// all: while a batch is multiplied, the next one is read and hashed and the
// files' digests are continued.
#include "PAR2Creator.h"

#include "GF16Region.h"
#include "PAR2CreatorLayout.h"
#include "PAR2LargeBuffer.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2Repairer.h"
#include "PAR2ThreadPool.h"

#include "Log.h"
#include "NBUploadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Input slices multiplied per batch, and the memory of both batch buffers.
constexpr size_t kBatchSlices = 64;
// The floor wins over the memory limit: with slices of 32 MiB, 128 MiB / 64 MiB gives 2, which is
// raised to 4, so the two batches together take 256 MiB.
constexpr size_t kMinBatchSlices = 4;
constexpr size_t kBatchBytes = 128 << 20;
constexpr size_t kChunkBytes = 8 * 1024;
// Files read side by side, so their digests (each a serial chain) overlap.
constexpr size_t kInterleavedFiles = 8;

// fileIndex counts in m_sortedFiles, and the FileState list of hashAndMultiply() uses the same
// index. The slice is borrowed, not owned.
struct SliceJob {
    size_t fileIndex;
    PAR2InputSlice* slice;
};

// Reading state of one input file. fd is opened with the file's first submitted slice and is -1
// otherwise. slicesLeft counts the slices not yet in the digest; at 0 the digest is finished and
// the descriptor closed.
struct FileState {
    int fd = -1;
    std::unique_ptr<PAR2MD5> md5;
    size_t slicesLeft = 0;
};

// The slices of up to `width` files at a time, taken in turn. The recovery
// data is a sum, so the order changes nothing in it.
std::vector<SliceJob> interleavedSlices(const std::vector<PAR2InputFile*>& files, size_t width) {
    std::vector<SliceJob> order;
    std::vector<std::pair<size_t, size_t>> active; // file, next slice
    size_t nextFile = 0;
    auto refill = [&] {
        while (active.size() < width && nextFile < files.size()) {
            // A file without slices must not become active, because the loop below reads
            // slices[next] before it tests for the end.
            if (!files[nextFile]->slices.empty())
                active.emplace_back(nextFile, 0);
            ++nextFile;
        }
    };
    refill();
    // With width 2 and files A, B, C of 3, 1 and 2 slices the order is A0 B0 A1 C0 A2 C1. Within
    // one file the slices stay in sequence, which the file digests depend on. After an erase the
    // next file has moved to index i, so i is not advanced.
    while (!active.empty()) {
        for (size_t i = 0; i < active.size();) {
            auto& [file, next] = active[i];
            order.push_back(SliceJob{file, files[file]->slices[next]});
            if (++next == files[file]->slices.size())
                active.erase(active.begin() + static_cast<long>(i));
            else
                ++i;
        }
        refill();
    }
    return order;
}

} // namespace

unsigned PAR2Creator::threadCount() const {
    if (m_threadCount > 0)
        return m_threadCount;
    // hardware_concurrency() may return 0 when the number is unknown, hence the minimum of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

void PAR2Creator::setProgress(float percent) {
    m_progress.store(percent);
    // uploadFiles() returns the list by value, so a change of the list from another thread does
    // not disturb this loop.
    for (const auto& file : uploadFiles())
        file->setParProgress(percent);
}

bool PAR2Creator::runWithObserver(Callback callback, MainThreadDispatcher dispatcher) {
    // m_started is never reset, so one object computes at most once, even after a failure or a
    // cancel.
    if (m_started || m_outputFiles.empty())
        return false;
    m_started = true;
    m_callback = std::move(callback);
    m_dispatcher = std::move(dispatcher);
    // Set before the thread exists, so isRunning() is already true when this method returns.
    m_isRunning.store(true);
    m_thread = std::thread([this] {
        // SCHED_IDLE requires priority 0, and pid 0 means the calling thread. Threads started from
        // here inherit the policy on Linux. The result is not checked: if the call fails, the
        // computation runs under the normal policy.
        sched_param none{};
        sched_setscheduler(0, SCHED_IDLE, &none);
        buildRecoveryData();
    });
    return true;
}

void PAR2Creator::wait() {
    // Not joinable when nothing was started or the thread was already joined, so repeated calls in
    // sequence return at once. A callback that runs on the computation thread must not call this,
    // as the thread would join itself.
    if (m_thread.joinable())
        m_thread.join();
}

void PAR2Creator::removeOutputFiles() const {
    // Goes through the planned names, whether or not the files were created yet; unlink() simply
    // fails for a missing one and that is ignored.
    for (const auto& file : m_outputFiles)
        unlink((m_outputPath + "/" + file->name).c_str());
}

// Each stage runs only while ok holds, but the clean-up and the callback at the end are reached on
// every path. A cancel is not a failure: the stages return true for it, and isCancelled() is
// tested separately.
void PAR2Creator::buildRecoveryData() {
    m_isRunning.store(true);
    bool ok = true;
    for (const auto& file : m_outputFiles) {
        if (!PAR2Repairer::isSafeFileName(file->name)) {
            fail("the set's name is not a plain file name");
            ok = false;
            break;
        }
    }
    ok = ok && setupInputSlices();
    if (ok) {
        setupOutputSlices();
        // Zeroed by the pool's threads, beside the first reading.
        const size_t B = static_cast<size_t>(m_sliceSizeBytes);
        if (!m_recoveryMemory.allocate(m_outputSlices.size() * B)) {
            fail("not enough memory for the recovery slices");
            ok = false;
        } else {
            // Each recovery slice gets a view of B bytes into the one allocation: with B = 350000,
            // slice 2 starts at byte 700000. The views own nothing.
            for (size_t r = 0; r < m_outputSlices.size(); ++r)
                m_outputSlices[r]->outputBuffer = std::span<uint8_t>(m_recoveryMemory.data() + r * B, B);
        }
    }
    // Optional, so that no threads are started for a set that has already failed. The pool is
    // dereferenced only behind a true ok.
    std::optional<PAR2ThreadPool> pool;
    if (ok)
        pool.emplace(threadCount());
    ok = ok && hashAndMultiply(*pool);
    if (ok && !isCancelled()) {
        // These packets need the file and slice hashes, which are complete only after
        // hashAndMultiply(), and completeOutputFiles() copies their addresses, so they must be
        // built in between.
        for (auto& file : m_inputFiles) {
            file->descriptionPacket = descriptionPacketForFile(*file);
            file->checksumPacket = checksumPacketForFile(*file);
        }
        ok = completeOutputFiles(*pool);
    }
    // The views are cleared before the memory they point into is released.
    for (auto& slice : m_outputSlices)
        slice->outputBuffer = {};
    m_recoveryMemory.reset();
    pool.reset();
    // A cancelled or failed set leaves nothing behind.
    if (!ok || isCancelled())
        removeOutputFiles();
    // Called after the files are complete or removed and the large buffers are freed, so the
    // observer sees the final state. isRunning() still returns true inside the callback.
    if (m_callback) {
        if (m_dispatcher)
            m_dispatcher([this] { m_callback(*this); });
        else
            m_callback(*this);
    }
    m_isRunning.store(false);
}

bool PAR2Creator::hashAndMultiply(PAR2ThreadPool& pool) {
    par2::buildLogTables();
    // One constant per input slice, looked up later by slicenum and not by position in the
    // interleaved order.
    const auto constants = par2::makeConstants(static_cast<int>(m_inputSlices.size()));
    const size_t B = static_cast<size_t>(m_sliceSizeBytes);
    const size_t R = m_outputSlices.size();
    const double pairs = static_cast<double>(m_inputSlices.size()) * static_cast<double>(R);
    const unsigned threads = threadCount();
    // Batch size such that two batches fit in kBatchBytes, within the limits. B = 350000 gives
    // 191, cut to 64; B = 4000000 gives 16.
    const size_t K =
        std::clamp<size_t>(kBatchBytes / std::max<size_t>(2 * B, 1), kMinBatchSlices, kBatchSlices);
    const std::vector<SliceJob> order = interleavedSlices(m_sortedFiles, kInterleavedFiles);

    std::vector<FileState> files(m_sortedFiles.size());
    for (size_t f = 0; f < files.size(); ++f) {
        files[f].md5 = std::make_unique<PAR2MD5>();
        files[f].slicesLeft = m_sortedFiles[f]->slices.size();
        // A file without slices never appears in the order, so its digest, that of empty input,
        // has to be finished here.
        if (files[f].slicesLeft == 0)
            m_sortedFiles[f]->hash = files[f].md5->finish();
    }
    auto closeFiles = [&files] {
        for (auto& file : files) {
            if (file.fd >= 0)
                close(file.fd);
            file.fd = -1;
        }
    };

    // Both batches in one buffer; every load fills its slot whole.
    const size_t slots = std::min(K, std::max<size_t>(order.size(), 1));
    PAR2LargeBuffer batchMemory;
    if (!batchMemory.allocate((order.size() > slots ? 2 : 1) * slots * B)) {
        fail("not enough memory for the input slices");
        return false;
    }
    auto slot = [&](int set, size_t i) {
        return batchMemory.data() + (static_cast<size_t>(set) * slots + i) * B;
    };

    std::mutex failureLock;
    std::optional<std::string> failure; // guarded by failureLock

    // Reads, pads and hashes the slices of one batch, one task each.
    auto submitLoads = [&](size_t first, size_t n, int set) {
        for (size_t i = 0; i < n; ++i) {
            const SliceJob& job = order[first + i];
            FileState& state = files[job.fileIndex];
            PAR2InputFile* file = m_sortedFiles[job.fileIndex];
            // Files are opened on the submitting thread, so fd needs no lock. After a failed open
            // the rest of the batch is not submitted; the tasks already queued end at the next
            // pool.wait().
            if (state.fd < 0) {
                state.fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
                if (state.fd < 0) {
                    std::lock_guard<std::mutex> guard(failureLock);
                    failure = platform::formatString("couldn't open %s: %s", file->path.c_str(),
                                                     std::strerror(errno));
                    return;
                }
                posix_fadvise(state.fd, file->offset, file->size, POSIX_FADV_SEQUENTIAL);
            }
            uint8_t* buffer = slot(set, i);
            const int fd = state.fd;
            // The loop's own variables are captured by value because the task outlives the
            // iteration. pread() takes its own offset, so tasks can share one descriptor.
            // file->offset is added because the input may begin inside a larger file.
            pool.submit([&, buffer, fd, file, slice = job.slice] {
                const size_t want = static_cast<size_t>(slice->length);
                size_t got = 0;
                while (got < want) {
                    const ssize_t n =
                        pread(fd, buffer + got, want - got,
                              static_cast<off_t>(file->offset + slice->offset + static_cast<int64_t>(got)));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    got += static_cast<size_t>(n);
                }
                // A file that ends before its planned length is a failure too, since the plan has
                // fixed all sizes.
                if (got != want) {
                    std::lock_guard<std::mutex> guard(failureLock);
                    platform::logf("-[PAR2Creator buildRecoveryData]: read failed");
                    failure = platform::formatString("couldn't read %s", file->path.c_str());
                    return;
                }
                // The slice checksums cover the padded slice: 100000 bytes in a slice of 350000
                // are followed by 250000 zeros. The slot is reused between batches, so old bytes
                // must be overwritten. The file digest takes only the real length.
                std::memset(buffer + want, 0, B - want);
                slice->crc = par2::crc32(buffer, B);
                slice->hash = PAR2MD5::compute(buffer, B);
            });
        }
    };
    // Continues each file's digest over its slices of the batch, in order:
    // one task per file, so the files of a batch are hashed side by side.
    auto submitFileHashes = [&](size_t first, size_t n, int set) {
        std::vector<size_t> seen;
        for (size_t i = 0; i < n; ++i) {
            const size_t f = order[first + i].fileIndex;
            if (std::find(seen.begin(), seen.end(), f) != seen.end())
                continue;
            seen.push_back(f);
            // A digest is a serial chain, so one task walks all of the file's slices in the batch.
            // The pool.wait() after each batch keeps two batches from updating the same digest at
            // once.
            pool.submit([&, f, first, n, set] {
                for (size_t j = 0; j < n; ++j) {
                    if (order[first + j].fileIndex == f)
                        files[f].md5->update(slot(set, static_cast<size_t>(j)),
                                             static_cast<size_t>(order[first + j].slice->length));
                }
            });
        }
    };
    // Each batch's prepared factors, made by queued tasks beside its reading,
    // so the multiply of a batch starts without a pass of its own first.
    std::vector<par2::GF16Factor> factors[2];
    auto submitFactors = [&](size_t first, size_t n, int set) {
        // One row of n factors per recovery slice. The n here must equal the n of the later
        // multiply(), also for a short last batch, because both index with r * n + s.
        factors[set].resize(R * n);
        const size_t tasks = std::min<size_t>(R, threads);
        for (size_t task = 0; task < tasks; ++task) {
            // Splits the rows without gaps: R = 10 with 4 tasks gives the bounds 0, 2, 5, 7, 10.
            // With R = 0 there are no tasks and so no division by zero.
            pool.submit([&, first, n, set, rBegin = R * task / tasks, rEnd = R * (task + 1) / tasks] {
                for (size_t r = rBegin; r < rEnd; ++r) {
                    for (size_t s = 0; s < n; ++s)
                        factors[set][r * n + s] = par2::prepareFactor(
                            par2::gfPower(constants[static_cast<size_t>(order[first + s].slice->slicenum)],
                                          static_cast<uint32_t>(m_outputSlices[r]->exponent)));
                }
            });
        }
    };
    auto multiply = [&](size_t n, int set) {
        // Chunk-major, so the batch's chunks stay in cache across the
        // recovery slices of a range.
        const size_t chunks = (B + kChunkBytes - 1) / kChunkBytes;
        // Each index stands for one pair of chunk and recovery slice, so different indices write
        // different bytes and need no lock. B = 350000 makes 43 chunks, the last of 5936 bytes. R
        // must not be 0 here, which the caller checks.
        pool.parallelFor(chunks * R, size_t{threads} * 16, [&](size_t begin, size_t end) {
            for (size_t index = begin; index < end; ++index) {
                const size_t off = index / R * kChunkBytes;
                const size_t r = index % R;
                const size_t len = std::min(kChunkBytes, B - off);
                uint8_t* out = m_outputSlices[r]->outputBuffer.data() + off;
                for (size_t s = 0; s < n; ++s)
                    par2::mulAddRegion(out, slot(set, s) + off, len, factors[set][r * n + s]);
            }
        });
    };
    bool reported = false;
    // Tasks only note the failure; this passes it to fail() once, from the computing thread,
    // however often it is asked.
    auto failed = [&] {
        std::lock_guard<std::mutex> guard(failureLock);
        if (failure && !reported) {
            reported = true;
            fail(*failure);
        }
        return failure.has_value();
    };

    // The recovery buffers start as zeros: made by the pool beside the
    // first reading rather than page by page on this thread.
    const size_t zeroPieces =
        m_recoveryMemory.empty() ? 0 : std::max<size_t>(1, m_recoveryMemory.size() >> 21);
    for (size_t piece = 0; piece < zeroPieces; ++piece) {
        // Pieces of about 2 MiB: a 5 MiB buffer is split into two of 2.5 MiB. The pool.wait()
        // below must come before the first multiply(), which adds to these bytes.
        pool.submit([&, piece] {
            const size_t begin = m_recoveryMemory.size() * piece / zeroPieces;
            const size_t end = m_recoveryMemory.size() * (piece + 1) / zeroPieces;
            std::memset(m_recoveryMemory.data() + begin, 0, end - begin);
        });
    }
    const size_t total = order.size();
    if (total > 0) {
        submitLoads(0, std::min(K, total), 0);
        submitFactors(0, std::min(K, total), 0);
    }
    pool.wait();
    size_t done = 0;
    // The loop condition tests for a failure first, so a batch whose reading failed is never
    // hashed or multiplied.
    for (size_t first = 0, batch = 0; first < total && !failed(); first += K, ++batch) {
        if (isCancelled()) {
            closeFiles();
            return true;
        }
        const size_t n = std::min(K, total - first);
        const int set = static_cast<int>(batch % 2);
        // Before each input slice, as if they went one at a time; the last
        // value stays below 100 until the observer is called.
        for (size_t s = 0; s < n; ++s)
            setProgress(pairs > 0 ? static_cast<float>(static_cast<double>(done + s) * R * 100.0 / pairs)
                                  : 0);
        // The digests and the next batch's reading run while this batch is multiplied.
        submitFileHashes(first, n, set);
        if (first + n < total) {
            // The next batch goes into the other set, since the current one is still being read by
            // multiply() and the digest tasks.
            submitLoads(first + n, std::min(K, total - first - n), 1 - set);
            submitFactors(first + n, std::min(K, total - first - n), 1 - set);
        }
        if (R > 0)
            multiply(n, set);
        // Everything of this batch and the reading of the next must be finished before the sets
        // change roles and before the counters and digests below are touched.
        pool.wait();
        done += n;
        for (size_t i = 0; i < n; ++i) {
            FileState& state = files[order[first + i].fileIndex];
            if (--state.slicesLeft == 0) {
                m_sortedFiles[order[first + i].fileIndex]->hash = state.md5->finish();
                if (state.fd >= 0)
                    close(state.fd);
                state.fd = -1;
            }
        }
    }
    closeFiles();
    if (failed() || isCancelled())
        return !failed();
    // The recovery packets' digests, side by side, before the serial writing.
    pool.parallelFor(R, R, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r)
            m_outputSlices[r]->packetHeader = recoveryPacketHeader(*m_outputSlices[r]);
    });
    return true;
}

bool PAR2Creator::completeOutputFiles(PAR2ThreadPool& pool) {
    const std::vector<uint8_t> creator = creatorPacket();
    // Each file's contents as pieces at known offsets, written side by side
    // by the pool (a few files at a time, to bound the descriptors held).
    struct Piece {
        // Index within the current group of files, as used by fds and errors, not within
        // m_outputFiles.
        size_t file;
        int64_t offset;
        const uint8_t* data;
        size_t size;
    };
    constexpr size_t kFilesAtOnce = 32;
    for (size_t firstFile = 0; firstFile < m_outputFiles.size(); firstFile += kFilesAtOnce) {
        // A cancel returns true without an error text; buildRecoveryData() then removes what was
        // written.
        if (isCancelled())
            return true;
        const size_t count = std::min(kFilesAtOnce, m_outputFiles.size() - firstFile);
        std::vector<Piece> pieces;
        std::vector<int> fds(count, -1);
        std::vector<std::atomic<int>> errors(count); // errno of a failed write, 0 when none
        bool opened = true;
        for (size_t i = 0; i < count; ++i) {
            const PAR2OutputFile& output = *m_outputFiles[firstFile + i];
            const std::string path = m_outputPath + "/" + output.name;
            fds[i] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fds[i] < 0) {
                fail(platform::formatString("couldn't write %s: %s", path.c_str(), std::strerror(errno)));
                opened = false;
                break;
            }
            // The mode given to open() is reduced by the umask and ignored for an existing file;
            // this sets it in both cases.
            fchmod(fds[i], 0644);
            int64_t position = 0;
            // Only records addresses, so the packets and recovery buffers must stay unchanged
            // until the writing below is done.
            auto add = [&](const uint8_t* data, size_t size) {
                if (size > 0)
                    pieces.push_back(Piece{i, position, data, size});
                position += static_cast<int64_t>(size);
            };
            auto addPacket = [&](const std::vector<uint8_t>& packet) { add(packet.data(), packet.size()); };
            // A file without recovery slices is the index: all file packets, the main packet and
            // the creator packet, once each.
            if (output.sliceCount == 0) {
                for (const auto& file : m_inputFiles) {
                    addPacket(file->descriptionPacket);
                    addPacket(file->checksumPacket);
                }
                addPacket(m_mainPacket);
                addPacket(creator);
                if (position != output.size)
                    platform::conditionFailed("wrong file size for par2 file");
            } else {
                const auto layout = PAR2CreatorLayout::criticalPackets(output.sliceCount,
                                                                       static_cast<int>(m_inputFiles.size()));
                for (size_t k = 0; k < output.slices.size(); ++k) {
                    const PAR2OutputSlice& slice = *output.slices[k];
                    addPacket(slice.packetHeader);
                    add(slice.outputBuffer.data(), slice.outputBuffer.size());
                    // The layout spreads repeated copies of the file packets and the main packet
                    // between the recovery slices; -1 stands for the main packet, other values
                    // index m_inputFiles.
                    for (int item : layout[k]) {
                        if (item < 0) {
                            addPacket(m_mainPacket);
                        } else {
                            addPacket(m_inputFiles[static_cast<size_t>(item)]->descriptionPacket);
                            addPacket(m_inputFiles[static_cast<size_t>(item)]->checksumPacket);
                        }
                    }
                }
                addPacket(creator);
                if (position != output.size)
                    platform::conditionFailed("wrong file size for par2 vol file");
            }
        }
        if (opened) {
            pool.parallelFor(pieces.size(), size_t{pool.threadCount()} * 4, [&](size_t begin, size_t end) {
                for (size_t p = begin; p < end; ++p) {
                    const Piece& piece = pieces[p];
                    size_t done = 0;
                    // An error in one piece also stops the other pieces of the same file. pwrite()
                    // leaves the shared file position alone, so pieces of one file can be written
                    // at the same time.
                    while (done < piece.size && errors[piece.file].load() == 0) {
                        const ssize_t n =
                            pwrite(fds[piece.file], piece.data + done, piece.size - done,
                                   static_cast<off_t>(piece.offset + static_cast<int64_t>(done)));
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0) {
                            // A write of 0 bytes sets no errno, so ENOSPC is stored to keep the
                            // error nonzero.
                            errors[piece.file].store(n < 0 ? errno : ENOSPC);
                            break;
                        }
                        done += static_cast<size_t>(n);
                    }
                }
            });
        }
        bool ok = opened;
        for (size_t i = 0; i < count; ++i) {
            if (fds[i] < 0)
                continue;
            // close() can report a write error that came late, so its result counts as well. The
            // loop goes on after a failure to close the other descriptors, but only the first
            // error is reported.
            const int error = close(fds[i]) == 0 ? errors[i].load() : errno;
            if (ok && error != 0) {
                const std::string path = m_outputPath + "/" + m_outputFiles[firstFile + i]->name;
                fail(platform::formatString("couldn't write %s: %s", path.c_str(), std::strerror(error)));
                ok = false;
            }
        }
        if (!ok)
            return false;
    }
    return true;
}
