// SPDX-License-Identifier: MIT
// Writes a keyed archive: a tree of keyed values (32/64-bit integers, bool,
// double, string, bytes, Value arrays and dictionaries, nested objects and
// arrays of objects) in our own versioned binary format with a checksum. An
// archivable class T provides
//     void encodeWithCoder(KeyedArchiver& coder) const;
//     static std::unique_ptr<T> initWithCoder(KeyedUnarchiver& coder); // or shared_ptr
// The archive names no types: KeyedUnarchiver builds what its caller asks for.
// One archiver per thread; encoding cannot fail.
#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

struct ArchiveNode;

class KeyedArchiver {
public:
    // The key under which archivedDataWithRootObject() stores its root.
    static constexpr std::string_view RootKey = "root";

    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // A key written twice keeps the last value.
    void encodeInt32(std::int32_t value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeString(std::string_view value, std::string_view key);
    void encodeData(std::span<const std::uint8_t> value, std::string_view key);
    void encodeValue(const Value& value, std::string_view key);

    template <class T> void encodeObject(const T& object, std::string_view key) {
        beginObject(key);
        object.encodeWithCoder(*this);
        endObject();
    }
    // Elements are objects, or (smart) pointers to objects, all non-null.
    template <class Range> void encodeArrayOfObjects(const Range& objects, std::string_view key) {
        beginObjectArray(key);
        for (const auto& element : objects) {
            beginArrayElement();
            deref(element).encodeWithCoder(*this);
            endObject();
        }
        endObjectArray();
    }

    // The archive of everything encoded so far.
    Data encodedData() const;

    template <class T> static Data archivedDataWithRootObject(const T& root) {
        KeyedArchiver archiver;
        archiver.encodeObject(root, RootKey);
        return archiver.encodedData();
    }
    template <class Range> static Data archivedDataWithRootArray(const Range& objects) {
        KeyedArchiver archiver;
        archiver.encodeArrayOfObjects(objects, RootKey);
        return archiver.encodedData();
    }

private:
    template <class T> static const T& deref(const T& object) { return object; }
    template <class P> static auto& deref(const P* pointer) { return *pointer; }
    template <class P>
    requires requires(const P& p) {
        *p;
        p.get();
    }
    static auto& deref(const P& pointer) { return *pointer; }

    void beginObject(std::string_view key);
    void endObject();
    void beginObjectArray(std::string_view key);
    void beginArrayElement();
    void endObjectArray();

    std::unique_ptr<ArchiveNode> m_root;
    std::vector<ArchiveNode*> m_stack; // containers being filled; back() is current
};

} // namespace platform
