// SPDX-License-Identifier: MIT
// Verifies and repairs the files one PAR 2.0 set protects. Verification scans
// candidate files for the set's slices at every byte offset (rolling CRC-32,
// sorted table, MD5 to confirm), counts available and missing slices and
// moves complete copies found under a wrong name to their proper names.
// Repair solves for the missing slices over GF(2^16), checks each against its
// CRC-32, writes every damaged file under a temporary name, checks its MD5
// and moves the files into place only when all of them verify.
// A file whose download kept the CRC-32s of what it wrote (and which is still
// that file on disk) is checked slice by slice from those CRCs, reading only
// the bytes between a slice edge and the nearest recorded point; any doubt (a
// CRC that differs, a file changed since, a slice CRC the set shares with
// another slice) sends it through the full scan, which gives the same result.
// Names from the set are outside input: a name that is not one safe path
// component is never used as a path. One repairer serves one run on the one
// thread that made it (the repair may use helper threads internally);
// `status` and `progress` are reported to the observer on that thread;
// cancel() may come from any thread.
#pragma once

#include "NBWrittenChecksums.h"
#include "PAR2File.h"
#include "PAR2MD5.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class PAR2LargeBuffer;
class PAR2ThreadPool;

class PAR2Repairer {
public:
    // Told "status" or "progress" after it changed.
    using Observer = std::function<void(PAR2Repairer&, std::string_view key)>;

    // Resets the set and reads its own file; nullptr when that file cannot be read.
    static std::unique_ptr<PAR2Repairer> initWithPAR2File(std::shared_ptr<PAR2File> par2File);
    ~PAR2Repairer();
    PAR2Repairer(const PAR2Repairer&) = delete;
    PAR2Repairer& operator=(const PAR2Repairer&) = delete;

    std::vector<std::string> inputFileNames() const;
    void scanInputFiles(const std::vector<std::string>& paths, bool updatingProgress);
    void scanFileAtPath(const std::string& path);
    // The CRCs the download of the file at `path` kept; used by later scans.
    void setWrittenChecksums(const std::string& path, std::shared_ptr<const NBWrittenChecksums> checksums);
    // Whether scans use the CRCs downloads kept (on unless turned off: a
    // benchmark compares both ways in one process). Any thread.
    static void setUsesWrittenChecksums(bool use);
    static bool usesWrittenChecksums();
    // Bytes the scans have read from the files so far.
    uint64_t bytesScanned() const { return m_bytesScanned.load(); }

    int availableBlockCount() const { return static_cast<int>(m_availableBlocks.size()); }
    int missingBlockCount() const { return static_cast<int>(m_missingBlocks.size()); }
    int recoveryBlockCount() const { return static_cast<int>(m_recoveryBlocks->size()); }
    // How many more recovery blocks a repair needs (0 when it can go ahead).
    int blocksNeeded() const { return std::max(0, missingBlockCount() - recoveryBlockCount()); }
    const std::vector<std::string>& openedPARFilePaths() const { return m_par2File->openedPARFilePaths(); }
    const std::optional<std::map<std::string, std::string>>& renamedFiles() const { return m_renamedFiles; }
    const std::optional<std::vector<std::string>>& recoveredFiles() const { return m_recoveredFiles; }
    const PAR2BlockList& missingBlocks() const { return m_missingBlocks; }
    const PAR2BlockList& availableBlocks() const { return m_availableBlocks; }
    const std::shared_ptr<PAR2File>& par2File() const { return m_par2File; }

    const std::string& status() const { return m_status; }
    float progress() const { return m_progress; }
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    void* userInfo() const { return m_userInfo; }
    void setUserInfo(void* info) { m_userInfo = info; }
    // Threads of the scan and the repair arithmetic, the caller's among them;
    // 0 means one per processor. They are started at first use and kept
    // until the repairer goes.
    void setThreadCount(unsigned count);

    // Computes every missing slice; true when each matches its CRC-32.
    // A cancel stops it with the status "Cancelled".
    bool recoverMissingBlocks();
    // May be called from any thread, the observer's among them.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    // Rewrites every protected file that is not intact inside `folder`;
    // true when every file written matches its MD5 and was moved into place.
    bool recoverFilesToPath(const std::string& folder);
    // Writes one file at its path; true when it matches its MD5.
    bool recoverFile(PAR2RepairerInputFile& file);
    // Replaces whatever is at `to`; false (logged) when the move fails.
    static bool moveFileFrom(const std::string& from, const std::string& to);

    // One path component that cannot leave its folder: not empty, ".", "..",
    // and free of "/", "\", NUL and control characters.
    static bool isSafeFileName(std::string_view name);
    // Inverse of an M x M matrix over GF(2^16) (row-major), by Gauss-Jordan
    // elimination with row exchanges, each row operation one region
    // multiply-add over the row's live columns, rows shared out over the
    // pool's threads when one is given. `step`, when given, is called on the
    // calling thread with the number of pivot rows done; answering false
    // stops the work. Empty when the matrix is singular or the work was stopped.
    static std::vector<uint16_t> invertSquareMatrix(const std::vector<uint16_t>& matrix, size_t M,
                                                    PAR2ThreadPool* pool = nullptr,
                                                    const std::function<bool(size_t)>& step = {});

private:
    struct LookupEntry {
        uint32_t crc;
        PAR2Block* block;
    };
    // Which table entries are still looked for, with a count per top 16 CRC
    // bits to reject most windows without a search. Copied per thread when
    // files are scanned side by side.
    struct ScanState {
        std::vector<uint8_t> taken;
        std::vector<uint16_t> counts;
    };
    using Hits = std::vector<std::pair<size_t, uint64_t>>; // table entry, offset

    // Looks for the slices still wanted in one file; marks what it finds in `state`.
    Hits probeFile(const std::string& path, ScanState& state) const;
    // The slices of a file checked from its download's CRCs, as the full scan
    // would find them; nullopt when that cannot be shown (the caller scans).
    std::optional<Hits> checkWrittenFile(const std::string& path, int fd, const struct stat& st,
                                         const NBWrittenChecksums& sums, const ScanState& state) const;
    // Records the slices a file held, in order, as available.
    void recordHits(const std::string& path, const Hits& hits);
    // A scanned file stays in the system's cache while a repair may still
    // read its slices (reading them twice from disk costs more than the
    // scan); it is let go once nothing is missing, after the files are
    // rewritten, or with the repairer.
    void keepScannedFile(const std::string& path);
    void releaseScannedFiles();

    explicit PAR2Repairer(std::shared_ptr<PAR2File> par2File);
    void setStatus(std::string status);
    void setProgress(float progress);
    void moveMisnamedCopies();
    bool isIntact(const PAR2RepairerInputFile& file) const;
    // The inverse of the square matrix of the missing slices' coefficients in
    // the chosen recovery slices, row-major; empty when it is singular.
    std::vector<uint16_t> invertMatrix(const PAR2BlockList& recovery);
    // One damaged file being written: its output, opened by the owning
    // thread, and whether a write queued for it failed.
    struct FileWrite;
    // Opens the file's output and queues the writing of its slices on the
    // pool; false (logged) when it cannot start.
    bool startWriting(PAR2RepairerInputFile& file, FileWrite& write);
    // Whether the file's slices, read in order, match its MD5. Any thread.
    bool hashMatches(const PAR2RepairerInputFile& file) const;
    // Closes the output once its queued writes are done; true when all succeeded.
    static bool finishWriting(FileWrite& write);
    // The digest of a damaged file taken in file order on a helper thread
    // beside the solve: found slices read from their files, solved slices as
    // soon as their rows are done. The check after writing resumes from it
    // when the slices hashed are still the ones the file is written from.
    struct FileDigest {
        const PAR2RepairerInputFile* file = nullptr;
        PAR2MD5 md5;
        struct Hashed {
            std::string path; // found slices: where they were read
            uint64_t offset = 0;
            const uint8_t* data = nullptr; // solved slices: their computed bytes
        };
        std::vector<Hashed> hashed; // the file's first slices, in order
    };
    struct FileHasher {
        // What to hash for one slice: a found slice's place, or a solved row.
        struct Step {
            std::string path;
            uint64_t offset = 0;
            size_t row = SIZE_MAX;
            size_t length = 0;
        };
        std::vector<std::vector<Step>> plans; // one per digest, made before the thread starts
        std::thread thread;
        std::mutex lock;
        std::condition_variable changed;
        bool stop = false;                     // guarded by lock
        size_t rowsReady = 0;                  // guarded by lock
        std::shared_ptr<PAR2LargeBuffer> rows; // guarded by lock
    };
    // Starts hashing the damaged files (with helper threads only).
    void startFileHasher(size_t threads);
    // Tells the hasher that solved rows [0, rows) are in `memory`.
    void publishSolvedRows(size_t rows, const std::shared_ptr<PAR2LargeBuffer>& memory);
    // Stops the hasher where it is and waits for it.
    void stopFileHasher();
    unsigned threadCount() const;
    // The threads of this repairer, started at first use.
    PAR2ThreadPool& threadPool();

    std::shared_ptr<PAR2File> m_par2File;
    uint32_t m_blockSize = 0;
    std::vector<LookupEntry> m_lookupTable;
    ScanState m_scanState;
    PAR2BlockList m_missingBlocks;
    PAR2BlockList m_availableBlocks;
    std::shared_ptr<PAR2BlockList> m_recoveryBlocks;
    std::optional<std::map<std::string, std::string>> m_renamedFiles;
    std::optional<std::vector<std::string>> m_recoveredFiles;
    std::string m_status;
    float m_progress = 0;
    Observer m_observer;
    void* m_userInfo = nullptr;
    unsigned m_threadCount = 0;
    std::unique_ptr<PAR2ThreadPool> m_pool;
    std::map<std::string, std::shared_ptr<const NBWrittenChecksums>> m_writtenChecksums;
    std::vector<std::string> m_scannedPaths; // kept in the system's cache
    std::vector<FileDigest> m_fileDigests;
    std::unique_ptr<FileHasher> m_fileHasher;
    mutable std::atomic<uint64_t> m_bytesScanned{0};
    std::atomic<bool> m_cancelled{false};
};
