// SPDX-License-Identifier: MIT
// Posts one upload item as a multipart yEnc binary: the item's bytes cut into
// parts of "NBPostPartSize" bytes, one article per part with the part counter
// in its subject, yEnc lines of 128 columns and a CRC-32 per part. A part the
// server refuses as a duplicate Message-ID is posted again (with a new
// Message-ID) up to the third refusal of the item. The operation ends
// Finished only when every byte of the item was accepted; a source that ends
// early, a refused part or a failed write ends it Errored with the reason in
// the item's error text.
//
// run() is on the queue's worker thread and writes the item's counters
// (atomics); the file and the store are fixed before the operation is queued.
#pragma once

#include "NBNetworkOperation.h"
#include "NBUploadFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class NBFileUploadOperation : public NBNetworkOperation {
public:
    // Where the item's progress is kept between runs (the transfer queue's database).
    class ProgressStore {
    public:
        virtual ~ProgressStore() = default;
        virtual void updateUploadFile(NBUploadFile& file) = 0;
        virtual void deleteUploadFile(NBUploadFile& file) = 0;
    };

    static constexpr int kLineLength = 128;
    static constexpr int64_t kDefaultPartSize = 350000;
    static constexpr const char* kDuplicateMessageIdReply = "Posting Failed (Duplicate Message-ID)";

    // A new operation holding the file; the file's operation becomes this one.
    static std::shared_ptr<NBFileUploadOperation> uploadOperationForFile(std::shared_ptr<NBUploadFile> file);
    explicit NBFileUploadOperation(std::shared_ptr<NBUploadFile> file);
    ~NBFileUploadOperation() override;

    void run() override;
    bool isDeterminate() const override { return true; }

    std::shared_ptr<NBUploadFile> file() const { return std::atomic_load(&m_file); }
    void setProgressStore(std::shared_ptr<ProgressStore> store) { m_store = std::move(store); }
    // Part size in bytes; 0 reads "NBPostPartSize" from the settings when run.
    void setPartSize(int64_t bytes) { m_partSize = bytes; }

    // One yEnc line from the source: at most `maxlen` source bytes, appended
    // to `out` without its line end; the running CRC is updated. Answers the
    // number of source bytes consumed (0 at the end of the source).
    static size_t yencodeLineFromFile(std::FILE* source, std::string& out, uint32_t& crc, size_t maxlen);
    static uint32_t crc32Update(uint32_t crc, uint8_t byte);

private:
    void fail(NNTPErr result, const std::string& errorText);

    std::shared_ptr<NBUploadFile> m_file; // read and written with the atomic shared_ptr functions
    std::shared_ptr<ProgressStore> m_store;
    int64_t m_partSize = 0;
};
