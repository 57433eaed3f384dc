// SPDX-License-Identifier: MIT
// Makes the PAR 2.0 recovery set of an upload: an index file and recovery
// volumes in the folder of the first input file. The plan (setInputFiles)
// reads only file sizes and fixes slice size, segments, names and exact
// output sizes on the caller's thread. The computation (runWithObserver)
// runs once on a background thread of the lowest priority: it hashes every
// slice, computes the recovery slices over GF(2^16) and writes the files.
// cancel() may be called from any thread; a cancelled or failed computation
// leaves no output files. The observer is called exactly once at the end,
// through the given main-thread dispatcher; error() tells a failure apart.
#pragma once

#include "PAR2InputFile.h"
#include "PAR2LargeBuffer.h"
#include "PAR2InputSlice.h"
#include "PAR2OutputFile.h"
#include "PAR2OutputSlice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class NBUploadFile;
class PAR2ThreadPool;

class PAR2Creator {
public:
    using Hash = PAR2InputFile::Hash;
    using Callback = std::function<void(PAR2Creator&)>;
    // Runs a function on the main thread and waits for it.
    using MainThreadDispatcher = std::function<void(std::function<void()>)>;

    static constexpr int kDefaultSliceSizeBytes = 350000;
    static constexpr int kMaxRecoverySlices = 32768;

    // defaultSliceSizeBytes: the "NBPostPartSize" setting (0 means the default).
    explicit PAR2Creator(int defaultSliceSizeBytes = kDefaultSliceSizeBytes);
    ~PAR2Creator();
    PAR2Creator(const PAR2Creator&) = delete;
    PAR2Creator& operator=(const PAR2Creator&) = delete;

    int rowid() const { return m_rowid; }
    void setRowid(int rowid) { m_rowid = rowid; }
    int redundancyPercent() const { return m_redundancyPercent; }
    void setRedundancyPercent(int percent) { m_redundancyPercent = percent; }
    int segmentSizeBytes() const { return m_segmentSizeBytes; }
    void setSegmentSizeBytes(int bytes) { m_segmentSizeBytes = bytes; }
    int defaultSliceSizeBytes() const { return m_defaultSliceSizeBytes; }
    int sliceSizeBytes() const { return m_sliceSizeBytes; }
    void setSliceSizeBytes(int bytes) { m_sliceSizeBytes = bytes; }
    const std::string& filename() const { return m_filename; }
    void setFilename(std::string name) { m_filename = std::move(name); }
    const std::string& outputPath() const { return m_outputPath; }
    void setOutputPath(std::string path) { m_outputPath = std::move(path); }
    // Helper threads of the recovery arithmetic; 0 means one per processor.
    void setThreadCount(unsigned count) { m_threadCount = count; }

    // Plans the set; nullopt plans none (no output files).
    void setInputFiles(std::optional<std::vector<std::string>> paths);
    const std::optional<std::vector<std::string>>& inputFiles() const { return m_storedInputFiles; }
    const std::vector<std::unique_ptr<PAR2InputFile>>& plannedInputFiles() const { return m_inputFiles; }
    const std::vector<std::unique_ptr<PAR2OutputFile>>& outputFiles() const { return m_outputFiles; }
    int64_t outputSizeBytes() const;
    int inputSliceCount() const { return m_totalSlices; }
    int recoverySliceCount() const { return m_recoverySlices; }

    std::vector<std::shared_ptr<NBUploadFile>> uploadFiles() const;
    void setUploadFiles(std::vector<std::shared_ptr<NBUploadFile>> files);
    void addUploadFile(std::shared_ptr<NBUploadFile> file);

    // Starts the computation; false when it already ran or nothing is planned.
    bool runWithObserver(Callback callback, MainThreadDispatcher dispatcher = {});
    void cancel() { m_cancelFlag.store(true); }
    bool isCancelled() const { return m_cancelFlag.load(); }
    bool isRunning() const { return m_isRunning.load(); }
    // Waits for the computation thread (tests and shutdown).
    void wait();
    // Percent of the recovery computation done.
    float progress() const { return m_progress.load(); }
    // Why the computation stopped, when it failed.
    std::optional<std::string> error() const;

    // Packet of the set: header (with the digest over set ID, type and body) and body.
    std::vector<uint8_t> dataForPacket(const std::vector<uint8_t>& body, const char* type) const;
    std::vector<uint8_t> creatorPacket() const;
    // The header of a recovery packet: what dataForPacket() puts before the
    // slice's buffer for the body (exponent, buffer), without copying the buffer.
    std::vector<uint8_t> recoveryPacketHeader(const PAR2OutputSlice& slice) const;

    // Runs the whole computation on the calling thread (the background thread's body).
    void buildRecoveryData();

private:
    bool setupInputSlices();
    void setupOutputSlices();
    std::vector<uint8_t> descriptionPacketForFile(const PAR2InputFile& file) const;
    std::vector<uint8_t> checksumPacketForFile(const PAR2InputFile& file) const;
    bool hashAndMultiply(PAR2ThreadPool& pool);
    bool completeOutputFiles(PAR2ThreadPool& pool);
    void removeOutputFiles() const;
    void setProgress(float percent);
    void fail(std::string why);
    unsigned threadCount() const;

    int m_rowid = 0;
    std::vector<std::unique_ptr<PAR2InputFile>> m_inputFiles;
    std::vector<PAR2InputFile*> m_sortedFiles;
    std::optional<std::vector<std::string>> m_storedInputFiles;
    std::vector<std::unique_ptr<PAR2InputSlice>> m_inputSlices;
    std::vector<std::unique_ptr<PAR2OutputFile>> m_outputFiles;
    std::vector<std::unique_ptr<PAR2OutputSlice>> m_outputSlices;
    // Every recovery slice's buffer, in huge pages where the system has them.
    PAR2LargeBuffer m_recoveryMemory;
    Hash m_recoverySetID{};
    int m_redundancyPercent = 10;
    int m_segmentSizeBytes = 0;
    int m_defaultSliceSizeBytes;
    int m_sliceSizeBytes = 0;
    int m_totalSlices = 0;
    int m_recoverySlices = 0;
    std::string m_outputPath;
    std::string m_filename = "Recovery Set";
    std::vector<uint8_t> m_mainPacket;
    int64_t m_fileDescLength = 0;
    std::atomic<float> m_progress{0};
    std::atomic<bool> m_cancelFlag{false};
    std::atomic<bool> m_isRunning{false};
    bool m_started = false;
    Callback m_callback;
    MainThreadDispatcher m_dispatcher;
    mutable std::mutex m_lock; // guards upload files and the error text
    std::vector<std::shared_ptr<NBUploadFile>> m_uploadFiles;
    std::optional<std::string> m_error;
    std::thread m_thread;
    unsigned m_threadCount = 0;
};
