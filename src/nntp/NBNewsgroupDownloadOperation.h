// SPDX-License-Identifier: MIT
// Fetches the full articles of a newsgroup whose headers are stored but whose
// articles are not yet in the article cache, so the group reads offline. Up to
// four ARTICLE requests are in flight on the one connection; each article
// received is stored in the cache and its number joins the group's cached
// ranges. Numbers whose article the server no longer has, or whose reading
// failed or was cancelled, stay out of the cached ranges so a later download
// asks again.
//
// Threads: run() on the queue's worker thread with its own header-database
// connection; the group's cachedRanges and loadProgress are written there and
// read by the sidebar. A cancel or yield stops sending; every pending reply is
// still read so the connection stays usable.
#pragma once

#include "NBMessageConsumer.h"
#include "NBNetworkOperation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class NBMessageCacheManager;
class NBMessageDatabase;
class NBNewsgroup;
class NBIndexRangeSet;

class NBNewsgroupDownloadOperation : public NBNetworkOperation, public NBMessageConsumer {
public:
    static constexpr uint64_t kDownloadPriority = 0;
    static constexpr size_t kMaxPendingRequests = 4;
    using DatabaseOpener = std::function<std::unique_ptr<NBMessageDatabase>(std::shared_ptr<NBNewsgroup>)>;

    static std::shared_ptr<NBNewsgroupDownloadOperation>
    downloadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup, uint64_t stringEncoding);
    NBNewsgroupDownloadOperation(std::shared_ptr<NBNewsgroup> newsgroup, uint64_t stringEncoding);
    ~NBNewsgroupDownloadOperation() override;

    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    uint64_t encoding() const { return m_encoding; }
    bool isDeterminate() const override { return true; }
    void run() override;
    // Tests open the header database elsewhere; by default the group's own.
    void setDatabaseOpener(DatabaseOpener opener) { m_databaseOpener = std::move(opener); }

    // Reads one reply and stores the article; 0 also for a skipped non-2xx reply.
    NNTPErr readMessage(const std::string& messageId, NBMessageCacheManager& cache, bool& stored);

    // Article number -> Message-ID of the stored, not deleted messages in the ranges.
    static std::map<int64_t, std::string> messageIDsInRanges(NBMessageDatabase& database,
                                                             const NBIndexRangeSet& ranges);

    // Line consumer: collects the article being read.
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override;

private:
    void reportProgress(int64_t done, int64_t total);

    const std::shared_ptr<NBNewsgroup> m_newsgroup;
    const uint64_t m_encoding;
    DatabaseOpener m_databaseOpener;
    std::string m_fileData; // worker thread only
};
