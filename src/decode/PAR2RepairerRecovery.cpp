// SPDX-License-Identifier: MIT
// PAR2Repairer: computing missing slices and rewriting damaged files.
//
// With R the chosen recovery slices, X the missing and Y the available data
// slices, R = P·X + Q·Y over GF(2^16). The repair first folds the available
// slices into the recovery slices (R' = R + Q·Y, addition being XOR), then
// applies the inverse of the square matrix P chunk by chunk (X = P⁻¹·R').
// The matrix work is thus M³ however many slices are available.
#include "PAR2Repairer.h"

#include "GF16Region.h"
#include "PAR2LargeBuffer.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2ThreadPool.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <map>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Slices folded in per pass: each output is read and written once per batch,
// so larger batches spend less of the memory bandwidth on the outputs.
constexpr size_t kBatchBlocks = 64;
// Bytes of each slice handled together: a batch's chunks stay in the
// second-level cache while the chunk of every output is folded in.
constexpr size_t kChunkBytes = 8 * 1024;
// What the last step keeps in the second-level cache per thread: one chunk
// of every output, so its chunk shrinks as the missing count grows.
constexpr size_t kSolveCacheBytes = 512 * 1024;
// Solving into memory of its own (to hash rows as they are done) only up to
// this much; beyond it the rows are solved in place.
constexpr size_t kSolveCopyBytes = size_t{512} << 20;
// Row groups of that solve: each reads every recovery row once more.
constexpr size_t kSolveGroups = 8;

// Source files opened once and read by any thread (every read is a pread).
class SharedSourceFiles {
public:
    SharedSourceFiles() = default;
    SharedSourceFiles(const SharedSourceFiles&) = delete;
    SharedSourceFiles& operator=(const SharedSourceFiles&) = delete;
    ~SharedSourceFiles() {
        for (const auto& [path, fd] : m_files) {
            if (fd >= 0)
                close(fd);
        }
    }
    int open(const std::string& path) {
        auto found = m_files.find(path);
        if (found != m_files.end())
            return found->second;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            platform::logf("Couldn't read file data: %s: %s", path.c_str(), std::strerror(errno));
        m_files.emplace(path, fd);
        return fd;
    }

private:
    std::map<std::string, int> m_files;
};

} // namespace

unsigned PAR2Repairer::threadCount() const {
    if (m_threadCount > 0)
        return m_threadCount;
    return std::max(1u, std::thread::hardware_concurrency());
}

void PAR2Repairer::setThreadCount(unsigned count) {
    if (count != m_threadCount)
        m_pool.reset();
    m_threadCount = count;
}

PAR2ThreadPool& PAR2Repairer::threadPool() {
    if (!m_pool)
        m_pool = std::make_unique<PAR2ThreadPool>(threadCount());
    return *m_pool;
}

std::vector<uint16_t> PAR2Repairer::invertMatrix(const PAR2BlockList& recovery) {
    const size_t M = m_missingBlocks.size();
    std::vector<uint16_t> p(M * M);
    for (size_t r = 0; r < M; ++r) {
        for (size_t c = 0; c < M; ++c)
            p[r * M + c] = par2::gfPower(m_missingBlocks[c]->constant, recovery[r]->constant);
    }
    // M³ work: thousands of missing slices take long enough to be watched and stopped.
    setStatus(platform::formatString("inverting matrix of %zu slices", M));
    const size_t every = std::max<size_t>(1, M / 100);
    return invertSquareMatrix(p, M, &threadPool(), [&](size_t done) {
        if (isCancelled())
            return false;
        if (done % every == 0 || done == M)
            setProgress(static_cast<float>(done) / static_cast<float>(M));
        return true;
    });
}

std::vector<uint16_t> PAR2Repairer::invertSquareMatrix(const std::vector<uint16_t>& matrix, size_t M,
                                                       PAR2ThreadPool* pool,
                                                       const std::function<bool(size_t)>& step) {
    const size_t W = 2 * M;
    std::vector<uint16_t> a(M * W, 0);
    for (size_t r = 0; r < M; ++r) {
        std::copy_n(&matrix[r * M], M, &a[r * W]);
        a[r * W + M + r] = 1;
    }
    // Below this many rows, sharing out a pivot's rows costs more than it saves.
    const size_t pieces = M >= 256 && pool ? pool->threadCount() : 1;
    // Gauss-Jordan with row exchanges: a zero on the diagonal is not fatal
    // as long as some row below has a non-zero value in that column.
    for (size_t i = 0; i < M; ++i) {
        size_t pivot = i;
        while (pivot < M && a[pivot * W + i] == 0)
            ++pivot;
        if (pivot == M) {
            platform::conditionFailed("wasn't expecting a zero here");
            return {};
        }
        if (pivot != i)
            std::swap_ranges(a.begin() + static_cast<long>(pivot * W),
                             a.begin() + static_cast<long>((pivot + 1) * W),
                             a.begin() + static_cast<long>(i * W));
        uint16_t* row = &a[i * W];
        // Columns before i are already zero in the pivot row, and so is the
        // tail of its right half: only [i, end) takes part, about half the row.
        size_t end = W;
        while (end > i + 1 && row[end - 1] == 0)
            --end;
        if (const uint16_t f = row[i]; f != 1) {
            const uint16_t inverse = par2::gfDivide(1, f);
            for (size_t c = i; c < end; ++c)
                row[c] = par2::gfMultiply(row[c], inverse);
        }
        const auto* source = reinterpret_cast<const uint8_t*>(row + i);
        const size_t bytes = (end - i) * 2;
        auto eliminate = [&](size_t begin, size_t stop) {
            for (size_t j = begin; j < stop; ++j) {
                if (j == i)
                    continue;
                uint16_t* other = &a[j * W];
                if (const uint16_t g = other[i]; g != 0)
                    par2::mulAddRegion(reinterpret_cast<uint8_t*>(other + i), source, bytes, g);
            }
        };
        if (pieces > 1)
            pool->parallelFor(M, pieces, eliminate);
        else
            eliminate(0, M);
        if (step && !step(i + 1))
            return {};
    }
    std::vector<uint16_t> inverse(M * M);
    for (size_t r = 0; r < M; ++r)
        std::copy_n(&a[r * W + M], M, &inverse[r * M]);
    return inverse;
}

void PAR2Repairer::startFileHasher(size_t threads) {
    stopFileHasher();
    m_fileDigests.clear();
    // One thread asked for means one thread.
    if (threads <= 1)
        return;
    std::unordered_map<const PAR2Block*, size_t> rowOf;
    for (size_t i = 0; i < m_missingBlocks.size(); ++i)
        rowOf.emplace(m_missingBlocks[i].get(), i);
    auto hasher = std::make_unique<FileHasher>();
    for (const auto& file : m_par2File->inputFiles()) {
        const bool damaged = std::any_of(file->blocks.begin(), file->blocks.end(),
                                         [&](const auto& block) { return rowOf.count(block.get()) != 0; });
        if (!damaged)
            continue;
        std::vector<FileHasher::Step> plan;
        for (const auto& block : file->blocks) {
            FileHasher::Step step;
            step.length = static_cast<size_t>(block->length);
            if (auto it = rowOf.find(block.get()); it != rowOf.end())
                step.row = it->second;
            else if (!block->sourceFilePath.empty())
                step.path = block->sourceFilePath, step.offset = block->sourceFileOffset;
            else
                break; // neither found nor solved here: the check after writing decides
            plan.push_back(std::move(step));
        }
        m_fileDigests.emplace_back().file = file.get();
        hasher->plans.push_back(std::move(plan));
    }
    if (m_fileDigests.empty())
        return;
    FileHasher* h = hasher.get();
    const size_t B = m_blockSize;
    hasher->thread = std::thread([this, h, B] {
        PAR2LargeBuffer buffer;
        if (!buffer.allocate(B))
            return;
        SharedSourceFiles sources;
        for (size_t d = 0; d < m_fileDigests.size(); ++d) {
            FileDigest& digest = m_fileDigests[d];
            for (const FileHasher::Step& step : h->plans[d]) {
                const uint8_t* bytes = nullptr;
                {
                    std::unique_lock<std::mutex> guard(h->lock);
                    if (step.row != SIZE_MAX)
                        h->changed.wait(guard, [&] { return h->stop || h->rowsReady > step.row; });
                    if (h->stop)
                        return;
                    if (step.row != SIZE_MAX)
                        bytes = h->rows->data() + step.row * B;
                }
                if (!bytes) {
                    // Read as the check after writing reads it: a short file ends in zeros.
                    const int fd = sources.open(step.path);
                    const size_t want = std::min(step.length, B);
                    size_t got = 0;
                    while (fd >= 0 && got < want) {
                        const ssize_t n =
                            pread(fd, buffer.data() + got, want - got, static_cast<off_t>(step.offset + got));
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            break;
                        got += static_cast<size_t>(n);
                    }
                    if (fd < 0 || got < want)
                        break; // left to the check after writing, which reports it
                    bytes = buffer.data();
                }
                digest.md5.update(bytes, step.length);
                digest.hashed.push_back(
                    FileDigest::Hashed{step.path, step.offset, step.row != SIZE_MAX ? bytes : nullptr});
            }
        }
    });
    m_fileHasher = std::move(hasher);
}

void PAR2Repairer::publishSolvedRows(size_t rows, const std::shared_ptr<PAR2LargeBuffer>& memory) {
    if (!m_fileHasher)
        return;
    {
        std::lock_guard<std::mutex> guard(m_fileHasher->lock);
        m_fileHasher->rowsReady = rows;
        m_fileHasher->rows = memory;
    }
    m_fileHasher->changed.notify_all();
}

void PAR2Repairer::stopFileHasher() {
    if (!m_fileHasher)
        return;
    {
        std::lock_guard<std::mutex> guard(m_fileHasher->lock);
        m_fileHasher->stop = true;
    }
    m_fileHasher->changed.notify_all();
    if (m_fileHasher->thread.joinable())
        m_fileHasher->thread.join();
    m_fileHasher.reset();
}

bool PAR2Repairer::recoverMissingBlocks() {
    const size_t M = m_missingBlocks.size();
    if (M == 0)
        return true;
    if (m_recoveryBlocks->size() < M) {
        platform::conditionFailed("expecting recovery block count == missing block count");
        return false;
    }
    const size_t B = m_blockSize;
    const PAR2BlockList recovery(m_recoveryBlocks->begin(), m_recoveryBlocks->begin() + static_cast<long>(M));
    const std::vector<uint16_t> inverse = invertMatrix(recovery);
    if (isCancelled()) {
        setStatus("Cancelled");
        return false;
    }
    if (inverse.empty())
        return false;
    const size_t A = m_availableBlocks.size();
    const size_t T = M + A;
    PAR2ThreadPool& pool = threadPool();
    const unsigned threads = pool.threadCount();
    const auto started = std::chrono::steady_clock::now();

    // Damaged files are hashed in order beside the solve; a failed solve
    // stops that hashing, a finished one leaves it running into the writing.
    startFileHasher(threads);
    struct StopUnlessSolved {
        PAR2Repairer* repairer;
        bool solved = false;
        ~StopUnlessSolved() {
            if (!solved)
                repairer->stopFileHasher();
        }
    } stopUnlessSolved{this};

    SharedSourceFiles sources;
    std::atomic<bool> readFailed{false};
    const size_t batchSize = std::min(kBatchBlocks, std::max<size_t>(A, 1));
    // One buffer for every output and one for two batches, in huge pages where
    // the system has them; each output keeps its part of the first alive.
    auto outputs = std::make_shared<PAR2LargeBuffer>();
    PAR2LargeBuffer batchMemory;
    if (!outputs->allocate(M * B) || !batchMemory.allocate((A > batchSize ? 2 : 1) * batchSize * B)) {
        platform::logf("PAR2: not enough memory for %zu slices of %zu bytes", M + 2 * batchSize, B);
        return false;
    }

    // R: each recovery slice is read straight into its output, side by side
    // with the first batch below.
    for (size_t j = 0; j < M; ++j) {
        setProgress(static_cast<float>(j) * 0.9f / static_cast<float>(T));
        setStatus(platform::formatString("adding recovery block %zu/%zu", j + 1, T));
        const int fd = sources.open(recovery[j]->sourceFilePath);
        if (fd < 0) {
            pool.wait();
            return false;
        }
        pool.submit([&, j, fd] {
            if (!recovery[j]->loadData(B, outputs->data() + j * B, fd))
                readFailed.store(true);
        });
    }

    // R' = R + Q·Y, a batch of available slices at a time; the next batch is
    // read and its factors made while this one is multiplied.
    auto slot = [&](int set, size_t s) { return batchMemory.data() + (set * batchSize + s) * B; };
    auto submitLoads = [&](size_t k0, int set) {
        const size_t n = std::min(batchSize, A - k0);
        for (size_t s = 0; s < n; ++s) {
            const auto& block = m_availableBlocks[k0 + s];
            uint8_t* buffer = slot(set, s);
            const int fd = sources.open(block->sourceFilePath);
            pool.submit([&block, buffer, fd, B] {
                if (fd < 0 || !block->loadData(B, buffer, fd))
                    std::memset(buffer, 0, B); // the CRC check below will fail
            });
        }
    };
    std::vector<par2::GF16Factor> factors[2];
    auto submitFactors = [&](size_t k0, int set) {
        const size_t n = std::min(batchSize, A - k0);
        factors[set].resize(M * n);
        const size_t tasks = std::min<size_t>(M, threads);
        for (size_t task = 0; task < tasks; ++task) {
            pool.submit([&, k0, n, set, rBegin = M * task / tasks, rEnd = M * (task + 1) / tasks] {
                for (size_t r = rBegin; r < rEnd; ++r) {
                    for (size_t s = 0; s < n; ++s)
                        factors[set][r * n + s] = par2::prepareFactor(
                            par2::gfPower(m_availableBlocks[k0 + s]->constant, recovery[r]->constant));
                }
            });
        }
    };
    if (A > 0) {
        submitLoads(0, 0);
        submitFactors(0, 0);
    }
    pool.wait();
    if (readFailed.load())
        return false;
    const size_t chunks = (B + kChunkBytes - 1) / kChunkBytes;
    for (size_t k0 = 0, batch = 0; k0 < A; k0 += batchSize, ++batch) {
        if (isCancelled()) {
            pool.wait();
            setStatus("Cancelled");
            return false;
        }
        const size_t n = std::min(batchSize, A - k0);
        const int set = static_cast<int>(batch % 2);
        for (size_t s = 0; s < n; ++s) {
            setProgress(static_cast<float>(M + k0 + s) * 0.9f / static_cast<float>(T));
            setStatus(platform::formatString("adding data block %zu/%zu", M + k0 + s + 1, T));
        }
        if (k0 + n < A) {
            submitLoads(k0 + n, 1 - set);
            submitFactors(k0 + n, 1 - set);
        }
        // Chunk-major, so the batch's chunks stay in cache across the rows
        // of a piece; many small pieces, each to the next free thread, so a
        // thread busy with a read delays the batch by one piece at most.
        pool.parallelFor(chunks * M, size_t{threads} * 16, [&](size_t begin, size_t end) {
            for (size_t index = begin; index < end; ++index) {
                const size_t off = index / M * kChunkBytes;
                const size_t r = index % M;
                const size_t len = std::min(kChunkBytes, B - off);
                uint8_t* out = outputs->data() + r * B + off;
                const par2::GF16Factor* rowFactors = &factors[set][r * n];
                for (size_t s = 0; s < n; ++s)
                    par2::mulAddRegion(out, slot(set, s) + off, len, rowFactors[s]);
            }
        });
        pool.wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        platform::debugLogf("%f, avg %f", seconds, seconds / static_cast<double>(M + k0 + n));
    }
    batchMemory.reset();

    // X = P⁻¹·R', chunk by chunk so each output chunk is replaced only after
    // every product that reads it is done.
    std::vector<par2::GF16Factor> inverseFactors(M * M);
    pool.parallelFor(M, threads, [&](size_t rBegin, size_t rEnd) {
        for (size_t i = rBegin; i < rEnd; ++i) {
            for (size_t j = 0; j < M; ++j)
                inverseFactors[i * M + j] = par2::prepareFactor(inverse[i * M + j]);
        }
    });
    const size_t solveChunk = std::clamp<size_t>(kSolveCacheBytes / M / 64 * 64, 1024, 16 * 1024);
    const size_t solveChunks = (B + solveChunk - 1) / solveChunk;
    const size_t solvePieces = std::min(solveChunks, size_t{threads} * 4);
    // While files are hashed beside the solve, the rows are solved a group at
    // a time into memory of their own, so hashing follows group by group;
    // otherwise (or when that memory is too much) in place, all at once.
    auto solved = std::make_shared<PAR2LargeBuffer>();
    if (m_fileHasher && M * B <= kSolveCopyBytes && solved->allocate(M * B)) {
        const size_t groups = std::min(M, kSolveGroups);
        for (size_t g = 0; g < groups; ++g) {
            const size_t first = M * g / groups;
            const size_t last = M * (g + 1) / groups;
            pool.parallelFor(solveChunks, solvePieces, [&](size_t cBegin, size_t cEnd) {
                for (size_t chunk = cBegin; chunk < cEnd; ++chunk) {
                    const size_t off = chunk * solveChunk;
                    const size_t len = std::min(solveChunk, B - off);
                    for (size_t i = first; i < last; ++i) {
                        uint8_t* out = solved->data() + i * B + off;
                        std::memset(out, 0, len);
                        for (size_t j = 0; j < M; ++j)
                            par2::mulAddRegion(out, outputs->data() + j * B + off, len,
                                               inverseFactors[i * M + j]);
                    }
                }
            });
            publishSolvedRows(last, solved);
        }
        outputs = std::move(solved);
    } else {
        solved.reset();
        PAR2LargeBuffer temps;
        if (!temps.allocate(solvePieces * M * solveChunk))
            return false;
        std::atomic<size_t> nextTemp{0};
        pool.parallelFor(solveChunks, solvePieces, [&](size_t cBegin, size_t cEnd) {
            uint8_t* temp = temps.data() + nextTemp.fetch_add(1) * M * solveChunk;
            for (size_t chunk = cBegin; chunk < cEnd; ++chunk) {
                const size_t off = chunk * solveChunk;
                const size_t len = std::min(solveChunk, B - off);
                std::memset(temp, 0, M * solveChunk);
                for (size_t i = 0; i < M; ++i) {
                    for (size_t j = 0; j < M; ++j)
                        par2::mulAddRegion(temp + i * solveChunk, outputs->data() + j * B + off, len,
                                           inverseFactors[i * M + j]);
                }
                for (size_t i = 0; i < M; ++i)
                    std::memcpy(outputs->data() + i * B + off, temp + i * solveChunk, len);
            }
        });
        publishSolvedRows(M, outputs);
    }

    std::vector<uint8_t> passed(M, 0);
    pool.parallelFor(M, size_t{threads} * 4, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            passed[i] = par2::crc32(outputs->data() + i * B, B) == m_missingBlocks[i]->crc;
    });
    bool allPassed = true;
    for (size_t i = 0; i < M; ++i) {
        m_missingBlocks[i]->data = std::shared_ptr<uint8_t>(outputs, outputs->data() + i * B);
        const PAR2Block& block = *m_missingBlocks[i];
        const std::string name = block.sourceFile ? block.sourceFile->name : std::string("?");
        if (passed[i])
            platform::debugLogf("%s (%x) passed", name.c_str(), block.constant);
        else
            platform::logf("%s (%x) FAILED", name.c_str(), block.constant);
        allPassed = allPassed && passed[i];
    }
    stopUnlessSolved.solved = allPassed;
    return allPassed;
}
