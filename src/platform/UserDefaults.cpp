// SPDX-License-Identifier: MIT
#include "UserDefaults.h"

#include "Log.h"
#include "ObserverRegistry.h"
#include "ValueJson.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Each entry pairs a settings key, read back as entry->info, with the callback to run for it.
// Defining the class here lets the header get by with a forward declaration.
class UserDefaults::Observers : public ObserverRegistry<std::string, UserDefaults::KeyObserver> {};

namespace {

// Not owned: setStandard() swaps the pointer without deleting anything, so an installed object
// must outlive its use through standard(). The release on exchange pairs with the acquire on load,
// making the object's construction visible to other threads.
std::atomic<UserDefaults*> g_installedStandard{nullptr};

// An empty HOME counts as unset; the password database is asked next, and "/" is the last resort.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".". These last two are where the
// recursion in makeFolders() ends.
std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates missing parents first by recursion, with access for the owner alone. A path that exists
// but is not a folder gives false.
bool makeFolders(const std::string& folder) {
    if (folder.empty() || folder == "/" || folder == ".")
        return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeFolders(parentFolder(folder)))
        return false;
    // EEXIST counts as success because another process may create the folder between the stat and
    // this call.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

enum class ReadStatus { Ok, Missing, Failed };

// Appends to contents and judges success by error being empty, so callers pass both strings empty.
// Missing is kept apart from Failed because a first start without a file is normal, whereas a
// failed read makes load() set the file aside.
ReadStatus readFile(const std::string& path, std::string& contents, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadStatus::Missing;
        error = std::strerror(errno);
        return ReadStatus::Failed;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = std::strerror(errno);
        break;
    }
    ::close(fd);
    return error.empty() ? ReadStatus::Ok : ReadStatus::Failed;
}

// write() may accept fewer bytes than asked, so the loop goes on from the count done so far; an
// interrupted call is repeated.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Readers of a half-written file are impossible: the text goes to a new file
// in the same folder, which replaces the old one in one rename.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    if (!makeFolders(parentFolder(path))) {
        error = std::string("cannot create folder: ") + std::strerror(errno);
        return false;
    }
    std::string temp = path + ".tmp-XXXXXX";
    // mkstemp() replaces the X characters in temp itself, so temp afterwards holds the real name
    // that the rename and unlink below need.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = std::string("cannot create temporary file: ") + std::strerror(errno);
        return false;
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name pointing
    // at contents that had not reached the disk.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        error = std::string("cannot write: ") + std::strerror(errno);
    // A close failure is reported only if nothing failed earlier, so the first error message is
    // kept.
    if (::close(fd) != 0 && ok) {
        error = std::string("cannot close: ") + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot rename: ") + std::strerror(errno);
        ok = false;
    }
    // On any failure the temporary file is removed and the old settings file stays as it was.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Reached from both standard() and setStandard(), hence the once flag. The reader looks up
// standard() on each call, so it follows a later setStandard() instead of holding on to one
// object.
void installDebugLoggingReader() {
    static std::once_flag once;
    std::call_once(once, [] {
        setDebugLoggingReader([] { return UserDefaults::standard().boolForKey("DebugLogging"); });
    });
}

} // namespace

UserDefaults::UserDefaults(std::string filePath)
    : m_filePath(std::move(filePath)), m_observers(std::make_shared<Observers>()) {
    load();
}

// The lock is released before synchronize(), which takes the same non-recursive mutex. A failed
// write here is not reported to anyone beyond the log.
UserDefaults::~UserDefaults() {
    bool dirty;
    {
        std::lock_guard lock(m_mutex);
        dirty = m_dirty;
    }
    if (dirty)
        synchronize();
}

UserDefaults& UserDefaults::standard() {
    if (UserDefaults* installed = g_installedStandard.load(std::memory_order_acquire))
        return *installed;
    // Never destroyed: settings are read until the process ends.
    static UserDefaults* const fileDefaults = [] {
        // The reader is installed after construction because it calls standard() itself, and
        // entering this static's initializer again from the same thread is undefined behaviour.
        auto* defaults = new UserDefaults(defaultFilePath());
        installDebugLoggingReader();
        return defaults;
    }();
    return *fileDefaults;
}

UserDefaults* UserDefaults::setStandard(UserDefaults* defaults) {
    installDebugLoggingReader();
    return g_installedStandard.exchange(defaults, std::memory_order_acq_rel);
}

std::string UserDefaults::defaultFilePath() {
    std::string config;
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = homeDirectory() + "/.config";
    return config + "/nimbrel/defaults.json";
}

// Reading and parsing happen without the lock; the new state is then swapped in under it. A
// missing file gives an empty persistent domain, and so does a corrupt one. Changes not yet
// synchronized are discarded, since m_persistent is replaced and m_dirty cleared.
UserDefaults::LoadResult UserDefaults::load() {
    std::string contents, error;
    ReadStatus status = readFile(m_filePath, contents, error);
    ValueDictionary loaded;
    LoadResult result = LoadResult::Loaded;
    if (status == ReadStatus::Missing) {
        result = LoadResult::NoFile;
    } else {
        std::optional<Value> parsed;
        if (status == ReadStatus::Ok)
            parsed = ValueJson::parse(contents, &error);
        if (parsed && parsed->dictionary()) {
            loaded = std::move(*parsed->dictionary());
        } else {
            if (parsed)
                error = "the top level is not a dictionary";
            // Corrupt covers a failed read, text that does not parse, and valid JSON whose top
            // level is, say, an array.
            result = LoadResult::Corrupt;
        }
    }

    bool blockWrites = false;
    if (result == LoadResult::Corrupt) {
        // Keep the unreadable file for the user; only once it is out of the
        // way may synchronize() write a new one.
        std::string aside = corruptAsidePath(m_filePath);
        if (::rename(m_filePath.c_str(), aside.c_str()) == 0) {
            std::lock_guard lock(m_mutex);
            m_keptAs = aside;
            logf("Settings file %s could not be read (%s); kept as %s, using default settings",
                 m_filePath.c_str(), error.c_str(), aside.c_str());
        } else {
            blockWrites = true;
            logf("Settings file %s could not be read (%s) nor set aside (%s); using default settings and not "
                 "saving changes",
                 m_filePath.c_str(), error.c_str(), std::strerror(errno));
        }
    }

    // Observed keys are collected before locking. Comparing just these keys avoids copying and
    // comparing whole domains.
    std::set<std::string, std::less<>> observed;
    for (const auto& entry : m_observers->matching([](const std::string&) { return true; }))
        observed.insert(entry->info);
    ValueDictionary before, after;
    {
        // Old values, replacement and new values share one locked section, so another thread's
        // change cannot slip in and be reported as part of this load.
        std::lock_guard lock(m_mutex);
        for (const auto& key : observed)
            before[key] = effectiveValueLocked(key);
        m_persistent = std::move(loaded);
        m_dirty = false;
        m_writeBlocked = blockWrites;
        m_lastLoad = result;
        for (const auto& key : observed)
            after[key] = effectiveValueLocked(key);
    }
    notifyChanges(before, after);
    return result;
}

std::string UserDefaults::corruptFileKeptAs() const {
    std::lock_guard lock(m_mutex);
    return m_keptAs;
}

UserDefaults::LoadResult UserDefaults::lastLoadResult() const {
    std::lock_guard lock(m_mutex);
    return m_lastLoad;
}

// Keys already in m_registered are overwritten, but m_dirty stays untouched because this domain is
// not written to the file. Where a persistent value hides the default, observers hear nothing:
// with 3 stored and 5 registered, the effective value is 3 before and after.
void UserDefaults::registerDefaults(const ValueDictionary& defaults) {
    std::set<std::string, std::less<>> observed;
    for (const auto& entry :
         m_observers->matching([&](const std::string& key) { return defaults.count(key) > 0; }))
        observed.insert(entry->info);
    ValueDictionary before, after;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& key : observed)
            before[key] = effectiveValueLocked(key);
        for (const auto& [key, value] : defaults)
            m_registered.insert_or_assign(key, value);
        for (const auto& key : observed)
            after[key] = effectiveValueLocked(key);
    }
    notifyChanges(before, after);
}

// The caller must hold m_mutex. The result is returned by value, so it can be used after the lock
// is released.
Value UserDefaults::effectiveValueLocked(std::string_view key) const {
    if (auto it = m_persistent.find(key); it != m_persistent.end())
        return it->second;
    if (auto it = m_registered.find(key); it != m_registered.end())
        return it->second;
    return {};
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return effectiveValueLocked(key);
}

bool UserDefaults::hasPersistentValueForKey(std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_persistent.find(key) != m_persistent.end();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    return objectForKey(key).toBool(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    return objectForKey(key).toInt64(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
    return objectForKey(key).toDouble(0.0);
}

// The value is kept in a local so that the pointer taken from it stays valid until the text has
// been copied out. The three getters below work the same way.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const std::string* s = v.string())
        return *s;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const Data* d = v.data())
        return *d;
    return std::nullopt;
}

std::optional<ValueArray> UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const ValueArray* a = v.array())
        return *a;
    return std::nullopt;
}

std::optional<ValueDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (const ValueDictionary* d = v.dictionary())
        return *d;
    return std::nullopt;
}

// Updates the persistent domain under the lock, then notifies without it. Removing an absent key
// or storing an equal value returns early and leaves m_dirty alone, so no needless write follows.
void UserDefaults::setObject(Value value, std::string_view key) {
    Value oldValue, newValue;
    {
        std::lock_guard lock(m_mutex);
        oldValue = effectiveValueLocked(key);
        auto it = m_persistent.find(key);
        if (value.isNull()) {
            if (it == m_persistent.end())
                return;
            m_persistent.erase(it);
        } else if (it == m_persistent.end()) {
            m_persistent.emplace(std::string(key), std::move(value));
        } else if (it->second == value) {
            return;
        } else {
            it->second = std::move(value);
        }
        m_dirty = true;
        newValue = effectiveValueLocked(key);
    }
    // The file may need writing although the effective value stayed the same. With 5 registered
    // and nothing stored, setting 5 adds a persistent entry and marks it dirty, yet observers are
    // not called. Removing that entry again is equally silent.
    if (oldValue == newValue)
        return;
    const std::string k(key);
    for (auto& entry : m_observers->matching([&](const std::string& observed) { return observed == k; }))
        entry->deliver([&](const KeyObserver& callback) { callback(k, oldValue, newValue); });
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    setObject(Value(), key);
}

// The lock is held through the whole write, so no setter can change the domain between its
// serialization and the clearing of m_dirty. Other readers and setters wait meanwhile. After a
// failure m_dirty stays set, so a later call tries again.
bool UserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    if (!m_dirty)
        return true;
    // The block lasts until another load() sets m_writeBlocked anew; until then changes live in
    // memory.
    if (m_writeBlocked) {
        logf("Settings not saved: %s could not be set aside", m_filePath.c_str());
        return false;
    }
    std::string error;
    if (!writeFileAtomically(m_filePath, ValueJson::write(Value(m_persistent)), error)) {
        logf("Settings not saved to %s: %s", m_filePath.c_str(), error.c_str());
        return false;
    }
    m_dirty = false;
    return true;
}

ValueDictionary UserDefaults::persistentDomain() const {
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

ValueDictionary UserDefaults::registeredDomain() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
}

ObserverToken UserDefaults::observeKey(std::string key, KeyObserver callback) {
    return m_observers->add(std::move(key), std::move(callback));
}

// Call without m_mutex held, because observers may read or set values and the mutex is not
// recursive. Both dictionaries are built from the same observed keys, so an added or removed
// setting shows up as a Null on one side, not as a missing entry.
void UserDefaults::notifyChanges(const ValueDictionary& before, const ValueDictionary& after) {
    for (const auto& [key, oldValue] : before) {
        auto it = after.find(key);
        if (it == after.end() || it->second == oldValue)
            continue;
        const Value& newValue = it->second;
        // Entries are looked up afresh for each key, so the registry's state at delivery decides
        // who is called, not the earlier snapshot.
        for (auto& entry :
             m_observers->matching([&](const std::string& observed) { return observed == key; }))
            entry->deliver([&](const KeyObserver& callback) { callback(key, oldValue, newValue); });
    }
}

// The UTC stamp has the form YYYYMMDDTHHMMSSZ, 16 characters, which fits the buffer. If the base
// name is taken, "-1" is tried, then "-2", and so on.
std::string corruptAsidePath(const std::string& path) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string base = path + ".corrupt-" + stamp;
    std::string candidate = base;
    struct stat st {};
    // lstat() does not follow links, so even a dangling symbolic link counts as a taken name.
    for (int i = 1; ::lstat(candidate.c_str(), &st) == 0; ++i)
        candidate = base + "-" + std::to_string(i);
    return candidate;
}

} // namespace platform
