// SPDX-License-Identifier: MIT
// A model object shown by a layer list, as the list sees it: compared by
// equality and hash (a row is reused for an object equal to the one it
// showed), optionally holding arrays of objects under key paths (its
// children, or a controller's contents) that the list reads, replaces and
// observes. The list holds objects through shared pointers (ZCListItem) and
// never changes them except through setItemsForKeyPath(). Main thread only.
#pragma once

#include "ObserverToken.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class ZCListObject;
using ZCListItem = std::shared_ptr<ZCListObject>;
using ZCListItems = std::vector<ZCListItem>;

class ZCListObject {
public:
    virtual ~ZCListObject() = default;

    // Identity by default.
    virtual bool isEqual(const ZCListObject& other) const { return this == &other; }
    virtual size_t hash() const { return std::hash<const void*>()(this); }

    // The array under keyPath; nothing when the object holds none there.
    virtual std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const {
        (void)keyPath;
        return std::nullopt;
    }
    // Replaces that array and announces the change to observers of the key
    // path; false when the object holds no array there.
    virtual bool setItemsForKeyPath(std::string_view keyPath, ZCListItems items) {
        (void)keyPath, (void)items;
        return false;
    }
    // Calls changed after every change of the array under keyPath for as long
    // as the token lives; an empty token when changes are not observable.
    virtual platform::ObserverToken observeKeyPath(std::string_view keyPath, std::function<void()> changed) {
        (void)keyPath, (void)changed;
        return {};
    }

    // Equality of two held objects (both absent counts as equal).
    static bool itemsEqual(const ZCListItem& a, const ZCListItem& b) {
        if (a == b)
            return true;
        return a && b && a->isEqual(*b);
    }
    static bool arraysEqual(const ZCListItems& a, const ZCListItems& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!itemsEqual(a[i], b[i]))
                return false;
        }
        return true;
    }
    struct Hash {
        size_t operator()(const ZCListItem& item) const { return item ? item->hash() : 0; }
    };
    struct Equal {
        bool operator()(const ZCListItem& a, const ZCListItem& b) const { return itemsEqual(a, b); }
    };
};
