// SPDX-License-Identifier: MIT
// The article cache of one newsgroup: one gzip file per fetched article in
// the newsgroup's cache folder, named by the article's Message-ID (one path
// component: "/" written as ":"), written atomically (a temporary file
// renamed over the target) and replayed line by line into a consumer.
//
// Threads: managers are shared by worker threads and the main thread. The
// process-wide registry and a manager's newsgroup are guarded by locks; the
// files need none (a reader sees no file, the old one or the new one).
// Managers live for the whole process; cacheForNewsgroup() hands out one per
// newsgroup name.
//
// Failures: reading answers nullopt or a CacheResult that says why; nothing
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class NBNewsgroup;

class NBMessageCacheManager {
public:
    enum class CacheResult { Replayed, NoFile, ReadFailed, Damaged };
    // One article line: its bytes without CR LF and its length.
    using LineConsumer = std::function<void(const char* line, int32_t length)>;

    // The manager of the newsgroup's name, made on first request; nullptr for
    // no newsgroup or one without a name.
    static std::shared_ptr<NBMessageCacheManager>
    cacheForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup);

    std::shared_ptr<NBNewsgroup> newsgroup() const;
    // Also sets cacheDir to the cache folder plus the newsgroup's name.
    void setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup);
    std::string cacheDir() const;

    // The file of the article (it need not exist).
    std::string pathForMessageID(std::string_view messageId) const;
    bool hasMessageID(std::string_view messageId) const;
    // The decompressed article; nullopt when there is no file or it does not
    // decompress (an empty file gives empty data).
    std::optional<std::string> contentsForMessageID(std::string_view messageId) const;
    // Sends every line of the stored article to the consumer (lines split at
    // CR LF; bytes after the last CR LF form a final line). Nothing is sent
    // unless the whole file read and decompressed.
    CacheResult giveMessageID(std::string_view messageId, const LineConsumer& consumer) const;
    // Stores the article (CR LF lines) compressed, replacing an earlier file;
    // empty data is not stored. false when nothing was written.
    bool addFile(std::string_view article, std::string_view messageId) const;

    // Splits bytes into lines as the replay does (exposed for tests and callers with data in hand).
    static void replayLines(std::string_view data, const LineConsumer& consumer);

private:
    NBMessageCacheManager() = default;
    std::optional<std::string> readFile(const std::string& path, bool& readFailed) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<NBNewsgroup> m_newsgroup; // guarded by m_mutex
    std::string m_cacheDir;                   // guarded by m_mutex
};
