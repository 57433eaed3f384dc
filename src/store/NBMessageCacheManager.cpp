// SPDX-License-Identifier: MIT
#include "NBMessageCacheManager.h"

#include "AppFolders.h"
#include "DataEncoding.h"
#include "Log.h"
#include "NBNewsgroup.h"
#include "StringHelpers.h"
#include "UnicodeText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores articles as compressed files and plays them back as lines, through one shared manager per
// newsgroup name. Reading turns a Message-ID into a path, loads the whole file, inflates it and
// only then splits it into lines; addFile goes the other way and ends with a rename. Both depend
// on the folder that setNewsgroup works out, which cacheForNewsgroup does before it publishes a
// manager.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<NBMessageCacheManager>>& cachesByNewsgroupName() {
    static std::map<std::string, std::shared_ptr<NBMessageCacheManager>> caches;
    return caches;
}

// One write may accept only part of the data, so the loop drops what was written and goes on with
// the rest. On failure errno is left for the caller to report.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::shared_ptr<NBMessageCacheManager>
NBMessageCacheManager::cacheForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) {
    if (!newsgroup)
        return nullptr;
    const std::string name = newsgroup->name();
    if (name.empty())
        return nullptr;
    // Held from the lookup to the insertion, so two threads asking for the same name cannot each
    // create a manager. A later request with a different newsgroup object of that name gets the
    // existing manager, which is not pointed at the new object.
    std::lock_guard lock(registryMutex());
    auto& caches = cachesByNewsgroupName();
    auto it = caches.find(name);
    if (it != caches.end())
        return it->second;
    std::shared_ptr<NBMessageCacheManager> manager(new NBMessageCacheManager());
    manager->setNewsgroup(newsgroup);
    caches.emplace(name, manager);
    return manager;
}

std::shared_ptr<NBNewsgroup> NBMessageCacheManager::newsgroup() const {
    std::lock_guard lock(m_mutex);
    return m_newsgroup;
}

void NBMessageCacheManager::setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) {
    // Stays empty without a newsgroup or when the folder lookup fails, and addFile then refuses to
    // store. The lookup runs before m_mutex is taken; newsgroup and folder are then replaced
    // together.
    std::string dir;
    if (newsgroup) {
        auto folder = util::AppFolders::shared()->cacheFolderForNewsgroup(newsgroup->name());
        if (folder.ok())
            dir = folder.path;
        else
            platform::logf("no cache folder: %s", folder.errorMessage.c_str());
    }
    std::lock_guard lock(m_mutex);
    m_newsgroup = std::move(newsgroup);
    m_cacheDir = std::move(dir);
}

std::string NBMessageCacheManager::cacheDir() const {
    std::lock_guard lock(m_mutex);
    return m_cacheDir;
}

std::string NBMessageCacheManager::pathForMessageID(std::string_view messageId) const {
    std::string dir = cacheDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + util::stringByEscapingFileString(util::latin1ToUTF8(messageId));
}

// Tells only that a regular file exists; its contents may still fail to decompress.
bool NBMessageCacheManager::hasMessageID(std::string_view messageId) const {
    struct stat st {};
    return ::stat(pathForMessageID(messageId).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> NBMessageCacheManager::readFile(const std::string& path, bool& readFailed) const {
    readFailed = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is the ordinary cache miss and is neither logged nor flagged. Other
        // errors set readFailed, which lets giveMessageID tell ReadFailed from NoFile.
        if (errno != ENOENT) {
            readFailed = true;
            platform::logf("%s", std::strerror(errno));
        }
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readFailed = true;
            platform::logf("%s", std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    // Each article is read once for display or search: keep it out of the page cache.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return data;
}

std::optional<std::string> NBMessageCacheManager::contentsForMessageID(std::string_view messageId) const {
    bool readFailed = false;
    auto raw = readFile(pathForMessageID(messageId), readFailed);
    if (!raw)
        return std::nullopt;
    return util::gzipInflate(*raw);
}

// For "a", CR LF, CR LF, "b" the consumer gets "a", an empty line and "b". Data ending in CR LF
// yields no extra empty line, and empty data yields no call. The pointer leads into the data and
// is not null-terminated at the line's end, so the length must be used.
void NBMessageCacheManager::replayLines(std::string_view data, const LineConsumer& consumer) {
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find("\r\n", start);
        if (end == std::string_view::npos) {
            consumer(data.data() + start, static_cast<int32_t>(data.size() - start));
            return;
        }
        consumer(data.data() + start, static_cast<int32_t>(end - start));
        start = end + 2;
    }
}

NBMessageCacheManager::CacheResult NBMessageCacheManager::giveMessageID(std::string_view messageId,
                                                                        const LineConsumer& consumer) const {
    bool readFailed = false;
    auto raw = readFile(pathForMessageID(messageId), readFailed);
    if (!raw)
        return readFailed ? CacheResult::ReadFailed : CacheResult::NoFile;
    auto data = util::gzipInflate(*raw);
    if (!data)
        return CacheResult::Damaged;
    // The lines point into the local buffer, so a consumer that keeps one must copy it before this
    // method returns.
    replayLines(*data, consumer);
    return CacheResult::Replayed;
}

bool NBMessageCacheManager::addFile(std::string_view article, std::string_view messageId) const {
    if (article.empty())
        return false;
    const std::string dir = cacheDir();
    if (dir.empty())
        return false;
    std::error_code ec;
    // The error code is not examined: if the folder could not be made, mkstemp below fails and
    // reports it.
    std::filesystem::create_directories(dir, ec);
    const std::string path = pathForMessageID(messageId);
    auto compressed = util::gzipDeflate(article);
    if (!compressed) {
        platform::debugLogf("couldn't write data to %s: %s", path.c_str(), "compression failed");
        return false;
    }
    // Atomic replacement: a temporary file in the same folder renamed over the target.
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + ".nbcache-XXXXXX";
    // mkstemp fills in the name in place, so temp afterwards holds the real path for rename and
    // unlink. It creates the file for the owner only, hence the fchmod that follows.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        platform::debugLogf("couldn't write data to %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0644);
    bool ok = writeAll(fd, *compressed);
    // Saved at once because the later close and unlink may overwrite errno before it is logged.
    int savedErrno = errno;
    // A failing close can report a delayed write error, so it counts as a failed write, but it
    // does not replace an earlier error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // Renamed only once everything is written and closed, so a partial file never gets the
    // article's name.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        platform::debugLogf("couldn't write data to %s: %s", path.c_str(), std::strerror(savedErrno));
    }
    return ok;
}
