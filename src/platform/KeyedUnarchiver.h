// SPDX-License-Identifier: MIT
// Reads a keyed archive made by KeyedArchiver. The whole input is checked
// (format, version, checksum, structure, bounds) before anything is decoded;
// bad input makes isValid() false and every decode answer empty. Objects are
// built only as the type the caller names (decodeObjectForKey<T>), through
// T::initWithCoder; a decode that finds the wrong kind of value for a key
// records a failure, and the object being decoded around it is then dropped.
// One unarchiver per thread.
#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ArchiveNode;

class KeyedUnarchiver {
public:
    explicit KeyedUnarchiver(std::span<const std::uint8_t> data);
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool isValid() const { return m_root != nullptr; }
    // Why the input was rejected, or the first decode failure; empty if none.
    const std::string& error() const { return m_error; }
    bool hasFailed() const { return m_failures > 0; }

    // Keys of the object being decoded (the root object at first).
    bool containsValueForKey(std::string_view key) const;
    // Absent keys give 0 / false / nullopt / Null.
    std::int32_t decodeInt32ForKey(std::string_view key);
    std::int64_t decodeInt64ForKey(std::string_view key);
    bool decodeBoolForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    std::optional<std::string> decodeStringForKey(std::string_view key);
    std::optional<Data> decodeDataForKey(std::string_view key);
    Value decodeValueForKey(std::string_view key);

    // The object under `key` built as T, or null when absent or undecodable.
    template <class T>
    auto decodeObjectForKey(std::string_view key)
        -> decltype(T::initWithCoder(std::declval<KeyedUnarchiver&>())) {
        using Result = decltype(T::initWithCoder(*this));
        if (!enterObject(key))
            return Result{};
        const unsigned failuresBefore = m_failures;
        Result object = T::initWithCoder(*this);
        leaveObject();
        if (!object || m_failures != failuresBefore) {
            noteObjectFailure(key);
            return Result{};
        }
        return object;
    }

    // The array of objects under `key`, each built as T; nullopt when absent
    // or when any element cannot be decoded.
    template <class T>
    auto decodeArrayOfObjectsForKey(std::string_view key)
        -> std::optional<std::vector<decltype(T::initWithCoder(std::declval<KeyedUnarchiver&>()))>> {
        using Result = decltype(T::initWithCoder(*this));
        std::optional<std::size_t> count = enterObjectArray(key);
        if (!count)
            return std::nullopt;
        std::vector<Result> objects;
        objects.reserve(*count);
        for (std::size_t i = 0; i < *count; ++i) {
            if (!enterArrayElement(i))
                break;
            const unsigned failuresBefore = m_failures;
            Result object = T::initWithCoder(*this);
            leaveObject();
            if (!object || m_failures != failuresBefore)
                break;
            objects.push_back(std::move(object));
        }
        leaveObjectArray();
        if (objects.size() != *count) {
            noteObjectFailure(key);
            return std::nullopt;
        }
        return objects;
    }

    template <class T> static auto unarchiveObjectWithData(std::span<const std::uint8_t> data) {
        KeyedUnarchiver unarchiver(data);
        return unarchiver.decodeObjectForKey<T>("root");
    }
    template <class T> static auto unarchiveArrayWithData(std::span<const std::uint8_t> data) {
        KeyedUnarchiver unarchiver(data);
        return unarchiver.decodeArrayOfObjectsForKey<T>("root");
    }

private:
    const ArchiveNode* find(std::string_view key) const;
    bool enterObject(std::string_view key);
    void leaveObject();
    std::optional<std::size_t> enterObjectArray(std::string_view key);
    bool enterArrayElement(std::size_t index);
    void leaveObjectArray();
    void fail(std::string_view key, const char* what);
    void noteObjectFailure(std::string_view key);

    std::unique_ptr<ArchiveNode> m_root;
    std::vector<const ArchiveNode*> m_stack; // objects and arrays entered; back() is current
    std::string m_error;
    unsigned m_failures = 0;
};

} // namespace platform
