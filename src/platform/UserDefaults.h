// SPDX-License-Identifier: MIT
// The application's settings: a registered domain (defaults set at start-up,
// never stored) under a persistent domain kept in one file, by default
// $XDG_CONFIG_HOME/nimbrel/defaults.json (~/.config when unset). The file is
// written atomically (temporary file, then rename) by synchronize(). A file
// that cannot be read or parsed is logged and renamed aside with ".corrupt-"
// and the time appended; the registered defaults then serve, and the file is
// never overwritten while it could not be set aside.
//
// Callable from any thread. Key observers run on the thread that changed the
// value, after the change, with no lock held.
#pragma once

#include "ObserverToken.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UserDefaults {
public:
    enum class LoadResult { Loaded, NoFile, Corrupt };

    // Settings stored in `filePath`, read at once (see load()).
    explicit UserDefaults(std::string filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide settings: the one installed with setStandard(), else
    // one on defaultFilePath(). Making the default one also installs the
    // reader of the "DebugLogging" setting (Log.h).
    static UserDefaults& standard();
    // Installs `defaults` as the standard object (nullptr restores the file
    // one); answers the previous. For tests and the entry point.
    static UserDefaults* setStandard(UserDefaults* defaults);
    // $XDG_CONFIG_HOME/nimbrel/defaults.json, or ~/.config/nimbrel/defaults.json.
    static std::string defaultFilePath();

    const std::string& filePath() const { return m_filePath; }
    // Replaces the persistent domain with the file's contents.
    LoadResult load();
    LoadResult lastLoadResult() const;
    // Where the last load kept an unreadable file aside; empty when it did not.
    std::string corruptFileKeptAs() const;

    // Adds to the registered domain (later registrations win per key).
    void registerDefaults(const ValueDictionary& defaults);

    // Persistent value, else registered value, else Null.
    Value objectForKey(std::string_view key) const;
    bool hasPersistentValueForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Empty/nullopt when the value is absent or of another type.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<ValueArray> arrayForKey(std::string_view key) const;
    std::optional<ValueDictionary> dictionaryForKey(std::string_view key) const;

    // Setting Null is the same as removing.
    void setObject(Value value, std::string_view key);
    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setInteger(std::int64_t value, std::string_view key) { setObject(Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    void setString(std::string value, std::string_view key) { setObject(Value(std::move(value)), key); }
    void setData(Data value, std::string_view key) { setObject(Value(std::move(value)), key); }
    void removeObjectForKey(std::string_view key);

    // Writes the persistent domain when it changed since the last write.
    // Answers false (and logs) when the file could not be written.
    bool synchronize();

    ValueDictionary persistentDomain() const;
    ValueDictionary registeredDomain() const;

    // `callback(key, oldValue, newValue)` after the effective value of `key`
    // changed (by a set, a removal, a registration or a load).
    using KeyObserver =
        std::function<void(const std::string& key, const Value& oldValue, const Value& newValue)>;
    [[nodiscard]] ObserverToken observeKey(std::string key, KeyObserver callback);

private:
    class Observers;
    Value effectiveValueLocked(std::string_view key) const;
    void notifyChanges(const ValueDictionary& before, const ValueDictionary& after);

    const std::string m_filePath;
    mutable std::mutex m_mutex;
    ValueDictionary m_registered;               // guarded by m_mutex
    ValueDictionary m_persistent;               // guarded by m_mutex
    bool m_dirty = false;                       // guarded by m_mutex
    bool m_writeBlocked = false;                // guarded by m_mutex: a bad file could not be set aside
    LoadResult m_lastLoad = LoadResult::NoFile; // guarded by m_mutex
    std::string m_keptAs;                       // guarded by m_mutex
    std::shared_ptr<Observers> m_observers;
};

// A free name beside `path` for an unreadable file kept aside:
// "<path>.corrupt-<UTC time>", with "-<n>" added when that is taken.
std::string corruptAsidePath(const std::string& path);

} // namespace platform
