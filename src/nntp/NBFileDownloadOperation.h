// SPDX-License-Identifier: MIT
// Downloads one multipart binary file: every article of the file is fetched
// (ARTICLE for the first of a run, BODY after it, two requests in flight),
// its lines go through the article decoder, and the decoded bytes are
// buffered and written to the output file. A resume point is stored in the
// transfer queue's database after every article, so a later run continues
// where this one stopped. Articles the server cannot deliver are fetched from
// its backup server; connection failures reconnect (bounded per article).
//
// Output: the name comes from the article but is reduced to one path
// component inside the download folder and never replaces an existing file
// (a free "name.N.ext" is taken). A failed disk write ends the run Errored
// with the write's reason; the file is never reported Finished over data
// that did not reach the disk. A run that wrote the file whole and in order
// leaves the CRCs of what it wrote on the item (NBWrittenChecksums), so its
// PAR 2.0 check need not read the file back.
//
// Threads: run() and the decoder callbacks run on the queue's worker thread;
// the file item's fields are atomics read by the user interface. The
// operation owns its decoder and output file only during run().
#pragma once

#include "NBBinaryDecoderInterface.h"
#include "NBDownloadFile.h"
#include "NBNetworkOperation.h"
#include "UniqueFd.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBFileDownloadObserver;
class NBTransfersDatabase;
namespace platform {
class Error;
}

class NBFileDownloadOperation : public NBNetworkOperation, public NBBinaryDecoderClient {
public:
    static constexpr size_t kFlushThreshold = 65536;
    // Reconnects and re-logins allowed per article.
    static constexpr int kMaxRetries = 3;
    // Reconnects after "400" replies allowed per article before it fails.
    static constexpr int kMax400Reconnects = 5;

    using DatabaseOpener = std::function<std::unique_ptr<NBTransfersDatabase>()>;
    using ErrorHandler = std::function<void(const platform::Error&)>;

    // Wiring done once at start-up: the decoder factory (the decoding
    // library's), where the queue is stored and who shows errors.
    static void setDefaultDecoderFactory(NBBinaryDecoderFactory factory);
    static void setDefaultDatabaseOpener(DatabaseOpener opener);
    static void setDefaultErrorHandler(ErrorHandler handler);
    // Whether start-up installed them (the engine's wiring check).
    static bool hasDefaultDecoderFactory();
    static bool hasDefaultDatabaseOpener();

    static std::shared_ptr<NBFileDownloadOperation>
    downloadOperationForFile(std::shared_ptr<NBDownloadFile> file);
    explicit NBFileDownloadOperation(std::shared_ptr<NBDownloadFile> file);
    ~NBFileDownloadOperation() override;

    void run() override;
    bool isDeterminate() const override { return true; }
    bool reportsOwnConnectionErrors() const override { return true; }
    bool retriesOnOwnSchedule() const override { return true; }

    std::shared_ptr<NBDownloadFile> file() const { return m_file; }
    std::shared_ptr<NBFileDownloadObserver> observer() const { return std::atomic_load(&m_observer); }
    void setObserver(std::shared_ptr<NBFileDownloadObserver> observer) {
        m_hasObserver.store(observer != nullptr, std::memory_order_relaxed);
        std::atomic_store(&m_observer, std::move(observer));
    }
    bool ignoreMissingParts() const { return m_ignoreMissingParts.load(); }
    // The last run stopped because its output could not be written (a full
    // disk, say): worth trying again later, like a lost connection.
    bool writeFailed() const { return m_writeFailed.load(); }
    void setIgnoreMissingParts(bool ignore) { m_ignoreMissingParts.store(ignore); }
    int32_t retries() const { return m_retries.load(); }
    void setRetries(int32_t retries) { m_retries.store(retries); }
    void setDecoderFactory(NBBinaryDecoderFactory factory) { m_decoderFactory = std::move(factory); }
    void setDatabaseOpener(DatabaseOpener opener) { m_databaseOpener = std::move(opener); }

    // Part numbers that neither the server nor its backup could deliver in
    // the last run (read after the run).
    std::vector<int32_t> missingPartNumbers() const;

    // Decoder client.
    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool isRoot) override;
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>& segment) override;
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                                 const std::shared_ptr<NBMessageSegment>& segment) override;

private:
    struct RunState;
    void flushDataToFile();
    void noteWritten(const char* bytes, size_t length);
    bool openOutputFile(std::string folder, std::string name);
    void closeOutputFile();
    bool seekOutput(int64_t offset);
    void fetchFromBackup(RunState& state, const std::string& messageId, int32_t partNumber);
    void drainOutstanding(RunState& state);
    void finishRun(RunState& state);
    void reportOpenFailure(const std::string& path);
    void reportWriteFailure(int error);
    std::string errorText(const NNTPSocket& connection, NNTPErr result) const;
    void forgetWriteFailure();

    std::shared_ptr<NBDownloadFile> m_file;
    std::shared_ptr<NBFileDownloadObserver> m_observer; // atomic_load / atomic_store
    // Lets the per-line paths skip the locked load while nobody observes.
    std::atomic<bool> m_hasObserver{false};
    std::atomic<bool> m_ignoreMissingParts{false};
    std::atomic<int32_t> m_retries{0};
    NBBinaryDecoderFactory m_decoderFactory;
    DatabaseOpener m_databaseOpener;
    ErrorHandler m_errorHandler;

    // Worker-thread state of one run.
    std::unique_ptr<NBBinaryDecoderInterface> m_decoder;
    std::unique_ptr<NBTransfersDatabase> m_database;
    platform::UniqueFd m_savefile;
    // CRCs of what this run wrote, kept only while every byte went to the
    // file in order from its start; handed to the file item when it finishes.
    std::shared_ptr<NBWrittenChecksums> m_written;
    std::string m_savebuffer;
    std::string m_protocolError; // the last reply of this run that was not NNTP
    std::optional<std::string> m_lastSegmentFilename;
    double m_lastStatusUpdate = 0;
    bool m_drainRequests = false;
    std::atomic<bool> m_writeFailed{false};
    bool m_hasParts = false;
    int m_linesSinceClock = 0;
    mutable std::mutex m_missingLock;
    std::vector<int32_t> m_missingParts; // guarded by m_missingLock
};
