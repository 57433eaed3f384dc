// SPDX-License-Identifier: MIT
// Key-value observation for model objects: a subclass reports its property
// values through valueForKey() and brackets each change with
// willChangeValue()/didChangeValue() (or setValueNotifying()). Observers are
// registered per key with a context string and receive old and new values;
// a key may depend on other keys (newMessageCount on firstIndex...), so its
// observers hear about changes of those too. Changes are delivered on the
// thread that calls didChangeValue(); changes of one key are made by one
// thread at a time (the object's owner). Registrations are ObserverTokens that
// may be dropped from any thread. Copying an Observable copies no observers.
#pragma once

#include "ObserverToken.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class KeyValueObservingOptions : unsigned {
    None = 0,
    New = 1,     // fill KeyValueChange::newValue
    Old = 2,     // fill KeyValueChange::oldValue
    Initial = 4, // call once at registration with the current value
    Prior = 8,   // also call before the change (isPrior, old value only)
};
constexpr KeyValueObservingOptions operator|(KeyValueObservingOptions a, KeyValueObservingOptions b) {
    return static_cast<KeyValueObservingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(KeyValueObservingOptions set, KeyValueObservingOptions option) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}

struct KeyValueChange {
    std::string key;
    Value oldValue;
    Value newValue;
    bool isPrior = false;
};

class Observable {
public:
    using Callback = std::function<void(const KeyValueChange& change, const std::string& context)>;

    virtual ~Observable();

    [[nodiscard]] ObserverToken addObserver(std::string key, std::string context,
                                            KeyValueObservingOptions options, Callback callback);

    // Manual change notification; pairs nest, observers hear once at the
    // outermost didChangeValue() of a key.
    void willChangeValue(std::string_view key);
    void didChangeValue(std::string_view key);

    // The current value of a key as observers see it; Null for unknown keys.
    virtual Value valueForKey(std::string_view key) const;

protected:
    Observable();
    Observable(const Observable&);
    Observable& operator=(const Observable&);

    // Declares that `key` changes whenever one of `affectingKeys` changes.
    void setKeysAffectingValue(std::string key, std::vector<std::string> affectingKeys);

    template <class Field, class V> void setValueNotifying(std::string_view key, Field& field, V&& value) {
        willChangeValue(key);
        field = std::forward<V>(value);
        didChangeValue(key);
    }

private:
    class State;
    std::vector<std::string> keysToNotify(std::string_view key) const;
    std::shared_ptr<State> m_state;
};

} // namespace platform
