// SPDX-License-Identifier: MIT
#include "Observable.h"

#include "Log.h"
#include "ObserverRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {

namespace {
// Tracks changes of keyed values and tells observers about them, including observers of dependent
// keys. willChangeValue() captures the old value and makes the prior calls; didChangeValue() reads
// the new value and makes the final ones. Both expand the key through keysToNotify(), and they
// share a per-key pending record, so calls must come in matching pairs. The mutex guards the
// dependency and pending maps and is released before valueForKey() or a callback runs, so those
// may call back into the object.
struct KeyObserver {
    std::string key;
    std::string context;
    KeyValueObservingOptions options;
};
} // namespace

class Observable::State {
public:
    using Registry = ObserverRegistry<KeyObserver, Observable::Callback>;
    std::shared_ptr<Registry> registry = Registry::make();

    std::mutex mutex;
    // affecting key -> keys that depend on it; guarded by mutex
    std::map<std::string, std::vector<std::string>, std::less<>> dependents;
    // One open change of a key: depth counts the nested willChangeValue() calls, and oldValue is
    // what the outermost one read.
    struct Pending {
        int depth = 0;
        Value oldValue;
    };
    // keys between willChangeValue and didChangeValue; guarded by mutex
    std::map<std::string, Pending, std::less<>> pending;

    std::vector<Registry::EntryPtr> observersOf(std::string_view key) const {
        return registry->matching([&](const KeyObserver& o) { return o.key == key; });
    }
};

Observable::Observable() : m_state(std::make_shared<State>()) {}

// Takes only the dependencies, under the source's lock. The copy starts with its own state, no
// observers and no open changes.
Observable::Observable(const Observable& other) : m_state(std::make_shared<State>()) {
    std::lock_guard lock(other.m_state->mutex);
    m_state->dependents = other.m_state->dependents;
}

Observable& Observable::operator=(const Observable&) {
    // Observers and dependencies belong to the object, not to its value.
    return *this;
}

Observable::~Observable() = default;

Value Observable::valueForKey(std::string_view) const {
    return {};
}

// Stored in reverse, from the affecting key to its dependents, because a change starts from the
// affecting key. Repeating a declaration adds no duplicate.
void Observable::setKeysAffectingValue(std::string key, std::vector<std::string> affectingKeys) {
    std::lock_guard lock(m_state->mutex);
    for (auto& affecting : affectingKeys) {
        auto& list = m_state->dependents[affecting];
        if (std::find(list.begin(), list.end(), key) == list.end())
            list.push_back(key);
    }
}

// The list grows while it is walked, so indirect dependents are found too. If a affects b and b
// affects a, starting at a gives a, then b, and stops because a is already listed.
std::vector<std::string> Observable::keysToNotify(std::string_view key) const {
    std::vector<std::string> keys{std::string(key)};
    std::lock_guard lock(m_state->mutex);
    // Breadth first, each key once, so dependency cycles end.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = m_state->dependents.find(keys[i]);
        if (it == m_state->dependents.end())
            continue;
        for (const auto& dependent : it->second)
            if (std::find(keys.begin(), keys.end(), dependent) == keys.end())
                keys.push_back(dependent);
    }
    return keys;
}

ObserverToken Observable::addObserver(std::string key, std::string context, KeyValueObservingOptions options,
                                      Callback callback) {
    const bool initial = hasOption(options, KeyValueObservingOptions::Initial);
    KeyValueChange change;
    if (initial) {
        change.key = key;
        if (hasOption(options, KeyValueObservingOptions::New))
            change.newValue = valueForKey(key);
        // The initial call runs on the registering thread before the observer is added, so the
        // caller has no token yet. Its newValue stays Null unless New was also asked for.
        callback(change, context);
    }
    return m_state->registry->add(KeyObserver{std::move(key), std::move(context), options},
                                  std::move(callback));
}

void Observable::willChangeValue(std::string_view key) {
    for (const std::string& k : keysToNotify(key)) {
        bool first = false;
        {
            std::lock_guard lock(m_state->mutex);
            // Only the step from 0 to 1 counts as first. A nested call raises the depth to 2 and
            // skips both reading the old value and the prior calls.
            first = m_state->pending[k].depth++ == 0;
        }
        if (!first)
            continue;
        auto observers = m_state->observersOf(k);
        // With nobody watching, valueForKey() is not called and the stored old value stays Null.
        if (observers.empty())
            continue;
        Value oldValue = valueForKey(k);
        {
            std::lock_guard lock(m_state->mutex);
            // Looked up again because the lock was released while the value was read, and the
            // entry may have been erased since.
            auto it = m_state->pending.find(k);
            if (it != m_state->pending.end())
                it->second.oldValue = oldValue;
        }
        for (auto& entry : observers) {
            if (!hasOption(entry->info.options, KeyValueObservingOptions::Prior))
                continue;
            KeyValueChange change{k, {}, {}, true};
            if (hasOption(entry->info.options, KeyValueObservingOptions::Old))
                change.oldValue = oldValue;
            entry->deliver([&](const Callback& callback) { callback(change, entry->info.context); });
        }
    }
}

void Observable::didChangeValue(std::string_view key) {
    for (const std::string& k : keysToNotify(key)) {
        Value oldValue;
        {
            std::lock_guard lock(m_state->mutex);
            auto it = m_state->pending.find(k);
            if (it == m_state->pending.end()) {
                // An unmatched call is logged but still delivered, with a Null old value.
                conditionFailed("didChangeValue without willChangeValue for " + k);
            } else {
                // After two nested willChangeValue() calls, the first didChangeValue() lowers the
                // depth from 2 to 1 and moves on to the next key; the second reaches 0, takes the
                // old value and delivers.
                if (--it->second.depth > 0)
                    continue;
                oldValue = std::move(it->second.oldValue);
                // Erased before delivery, so a callback that changes the same key again starts a
                // fresh outermost pair.
                m_state->pending.erase(it);
            }
        }
        auto observers = m_state->observersOf(k);
        if (observers.empty())
            continue;
        // Read once after the change, so the observers of this key all get the same new value.
        Value newValue = valueForKey(k);
        for (auto& entry : observers) {
            KeyValueChange change{k, {}, {}, false};
            if (hasOption(entry->info.options, KeyValueObservingOptions::Old))
                change.oldValue = oldValue;
            if (hasOption(entry->info.options, KeyValueObservingOptions::New))
                change.newValue = newValue;
            entry->deliver([&](const Callback& callback) { callback(change, entry->info.context); });
        }
    }
}

} // namespace platform
