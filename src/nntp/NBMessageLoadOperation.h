// SPDX-License-Identifier: MIT
// Loads articles by Message-ID into one line consumer (the article decoder or
// the message saver). Each article comes from its newsgroup's article cache
// when it is there; otherwise from the server by Message-ID, then by article
// number after selecting the group, then from the server's backup server.
// Every article fetched from a server is stored in the cache.
//
// Threads: run() runs on a queue worker with a connected socket, or on the
// caller's thread without one when allMessagesCached() answered yes; the
// consumer gets every call on that thread. The message list and consumer are
// fixed at creation.
//
// Failures: the first article that fails ends the load Errored with its
// NNTPErr; a cancel ends it with NNTPErrCancelled and the status left
// Cancelling (the queue turns it into Cancelled): neither is reported as a
// success. A cached file that does not read is fetched again from the server,
// or fails the article when there is no connection. An article larger than
// articleByteLimit() fails with NNTPErrGetMessageFailed as soon as the limit is
// passed: its connection is dropped rather than read to the end, and nothing
// of it is cached.
#pragma once

#include "NBMessage.h"
#include "NBMessageConsumer.h"
#include "NBNetworkOperation.h"
#include "NBRef.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NBMessageLoadOperation : public NBNetworkOperation {
public:
    static constexpr uint64_t kLoadPriority = 2;
    // Articles are held whole in memory by the consumers that read them.
    static constexpr int64_t kArticleByteLimit = int64_t{64} << 20;

    static std::shared_ptr<NBMessageLoadOperation>
    loadOperationForMessage(NBRef<NBMessage> message, std::shared_ptr<NBMessageConsumer> consumer);
    static std::shared_ptr<NBMessageLoadOperation>
    loadOperationForMessages(std::vector<NBRef<NBMessage>> messages,
                             std::shared_ptr<NBMessageConsumer> consumer);
    // The parts of one file: headers only with the first, part numbers 1, 2, ...
    static std::shared_ptr<NBMessageLoadOperation>
    loadOperationForFileParts(std::vector<NBRef<NBMessage>> messages,
                              std::shared_ptr<NBMessageConsumer> consumer);

    NBMessageLoadOperation(std::vector<NBRef<NBMessage>> messages,
                           std::shared_ptr<NBMessageConsumer> consumer);

    // True when every article is in its newsgroup's cache (and for no articles):
    // the caller may then run() at once on its own thread without a socket.
    bool allMessagesCached() const;

    void run() override;
    bool isDeterminate() const override { return m_messages.size() > 1; }
    // The consumer hears of a load that never connected as of any other
    // failed load: it ends with the code.
    void didFailBeforeRunning(NNTPErr code) override;
    NNTPErr getMessage(const NBRef<NBMessage>& message);

    const std::vector<NBRef<NBMessage>>& messages() const { return m_messages; }
    const std::shared_ptr<NBMessageConsumer>& consumer() const { return m_consumer; }
    // 2: every article with its headers, 1: only the first, 0: none.
    int32_t whichHeaders() const { return m_whichHeaders.load(); }
    void setWhichHeaders(int32_t which) { m_whichHeaders.store(which); }
    bool isFile() const { return m_isFile.load(); }
    void setIsFile(bool isFile) { m_isFile.store(isFile); }
    int64_t bytesTotal() const { return m_bytesTotal; }
    int64_t bytesLoaded() const {
        return static_cast<int64_t>(static_cast<double>(m_bytesTotal) * progress());
    }
    std::string path() const;
    void setPath(std::string path);
    int64_t articleByteLimit() const { return m_articleByteLimit.load(); }
    void setArticleByteLimit(int64_t bytes) { m_articleByteLimit.store(bytes); }

private:
    NNTPErr fetchFromServer(const NBRef<NBMessage>& message, const std::string& messageId, bool withHeaders,
                            NBMessageConsumer& target);
    NNTPErr fetchFromBackup(const std::string& messageId, bool withHeaders, NBMessageConsumer& target);

    const std::vector<NBRef<NBMessage>> m_messages;
    const std::shared_ptr<NBMessageConsumer> m_consumer;
    std::atomic<int32_t> m_whichHeaders{2};
    std::atomic<bool> m_isFile{false};
    std::atomic<int64_t> m_articleByteLimit{kArticleByteLimit};
    bool m_articleTooLarge = false; // worker thread of run()
    const int64_t m_bytesTotal;
    mutable std::mutex m_pathMutex;
    std::string m_path; // guarded by m_pathMutex
};
