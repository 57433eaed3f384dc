// SPDX-License-Identifier: MIT
#include "KeyedUnarchiver.h"

#include "KeyedArchiveFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace platform {
namespace {

using Kind = ArchiveNode::Kind;

// Checks an archive completely in the constructor, then answers keyed lookups from the resulting
// node tree. Reader takes bounds-checked little-endian values off the input and readNode() uses it
// to build the tree recursively; the root is kept only if the checks pass. Decoding moves a
// cursor, m_stack: the enter methods push a node, the leave methods pop it, and find() looks up
// keys in the object on top. fail() counts wrong kinds in m_failures, which the decode templates
// compare before and after building an object to decide whether to drop it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // m_pos never passes the end, since each read checks first, so the subtraction cannot wrap.
    std::size_t remaining() const { return m_bytes.size() - m_pos; }

    bool u8(std::uint8_t& v) {
        if (remaining() < 1)
            return false;
        v = m_bytes[m_pos++];
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (remaining() < 4)
            return false;
        v = 0;
        // The cast comes before the shift because a byte would otherwise be promoted to int, where
        // a shift by 24 can reach the sign bit.
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(m_bytes[m_pos++]) << (8 * i);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (remaining() < 8)
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(m_bytes[m_pos++]) << (8 * i);
        return true;
    }
    bool bytes(std::string& out) {
        std::uint32_t length;
        // Comparing the length with the bytes left, not adding it to m_pos, avoids overflow for a
        // huge length.
        if (!u32(length) || remaining() < length)
            return false;
        out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
        m_pos += length;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// Builds the node tree; every count is checked against the bytes left (each
// entry takes at least one byte) so that bad counts cannot make us allocate.
bool hasDuplicateKey(const ArchiveNode& node) {
    std::vector<std::string_view> keys;
    keys.reserve(node.members.size());
    for (const auto& [key, member] : node.members)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Reads one node and, recursively, its children; null means failure, with the reason in error. The
// depth limit bounds the recursion here and in valueFromNode(), which walks the finished tree.
std::unique_ptr<ArchiveNode> readNode(Reader& in, int depth, std::string& error) {
    if (depth > archive::MaximumDepth) {
        error = "archive nested too deeply";
        return nullptr;
    }
    std::uint8_t kindByte = 0;
    // The range check precedes the cast to Kind and relies on Object being the last enumerator.
    if (!in.u8(kindByte) || kindByte > static_cast<std::uint8_t>(Kind::Object)) {
        error = "bad value kind";
        return nullptr;
    }
    auto node = std::make_unique<ArchiveNode>(static_cast<Kind>(kindByte));
    bool ok = true;
    switch (node->kind) {
    case Kind::Null:
        break;
    case Kind::Bool: {
        std::uint8_t b = 0;
        ok = in.u8(b) && b <= 1;
        node->boolValue = b == 1;
        break;
    }
    case Kind::Int32: {
        std::uint32_t v = 0;
        ok = in.u32(v);
        // Restores the sign before widening: 0xFFFFFFFE becomes -2, not 4294967294.
        node->intValue = static_cast<std::int32_t>(v);
        break;
    }
    case Kind::Int64: {
        std::uint64_t v = 0;
        ok = in.u64(v);
        node->intValue = static_cast<std::int64_t>(v);
        break;
    }
    case Kind::Double: {
        std::uint64_t bits = 0;
        ok = in.u64(bits);
        std::memcpy(&node->doubleValue, &bits, sizeof bits);
        break;
    }
    case Kind::String:
    case Kind::Data:
        ok = in.bytes(node->bytes);
        break;
    case Kind::Array: {
        std::uint32_t count;
        ok = in.u32(count) && count <= in.remaining();
        for (std::uint32_t i = 0; ok && i < count; ++i) {
            auto element = readNode(in, depth + 1, error);
            ok = element != nullptr;
            if (ok)
                node->elements.push_back(std::move(element));
        }
        break;
    }
    case Kind::Dictionary:
    case Kind::Object: {
        std::uint32_t count;
        // A member takes at least five bytes, four for the key length and one for the kind, so 12
        // bytes left allow a count of 2 at most.
        ok = in.u32(count) && count <= in.remaining() / 5;
        for (std::uint32_t i = 0; ok && i < count; ++i) {
            std::string key;
            ok = in.bytes(key);
            if (!ok)
                break;
            auto member = readNode(in, depth + 1, error);
            ok = member != nullptr;
            if (ok)
                node->members.emplace_back(std::move(key), std::move(member));
        }
        // Sorted views of the keys find a repeat in n log n; asking member()
        // for each key was quadratic.
        if (ok && hasDuplicateKey(*node)) {
            error = "duplicate key";
            return nullptr;
        }
        break;
    }
    }
    if (!ok) {
        if (error.empty())
            error = "archive truncated or malformed";
        return nullptr;
    }
    return node;
}

// Converts a tree to a plain Value, with both integer kinds becoming one. A single Object at any
// depth makes the whole result nullopt, so no partial arrays or dictionaries come back.
std::optional<Value> valueFromNode(const ArchiveNode& node) {
    switch (node.kind) {
    case Kind::Null:
        return Value();
    case Kind::Bool:
        return Value(node.boolValue);
    case Kind::Int32:
    case Kind::Int64:
        return Value(node.intValue);
    case Kind::Double:
        return Value(node.doubleValue);
    case Kind::String:
        return Value(node.bytes);
    case Kind::Data:
        return Value(Data(node.bytes.begin(), node.bytes.end()));
    case Kind::Array: {
        ValueArray array;
        for (const auto& element : node.elements) {
            std::optional<Value> v = valueFromNode(*element);
            if (!v)
                return std::nullopt;
            array.push_back(std::move(*v));
        }
        return Value(std::move(array));
    }
    case Kind::Dictionary: {
        ValueDictionary dict;
        for (const auto& [key, member] : node.members) {
            std::optional<Value> v = valueFromNode(*member);
            if (!v)
                return std::nullopt;
            dict.emplace(key, std::move(*v));
        }
        return Value(std::move(dict));
    }
    case Kind::Object:
        return std::nullopt; // objects are decoded by their class, never as plain values
    }
    return std::nullopt;
}

} // namespace

// Each failed check returns early with m_error set, leaving m_root null and m_stack empty, so
// find() then misses every key. The nodes own copies of their bytes, so data need not outlive the
// constructor.
KeyedUnarchiver::KeyedUnarchiver(std::span<const std::uint8_t> data) {
    constexpr std::size_t HeaderSize = sizeof archive::Magic + 2;
    // The minimum size makes it valid to read the version at indexes 4 and 5 and to subtract the
    // four checksum bytes.
    if (data.size() < HeaderSize + 4 ||
        std::memcmp(data.data(), archive::Magic, sizeof archive::Magic) != 0) {
        m_error = "not a keyed archive";
        return;
    }
    const std::uint16_t version = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    // Comes before the checksum, so an archive of another version is reported as that and not as
    // damaged.
    if (version != archive::Version) {
        m_error = "unknown archive version " + std::to_string(version);
        return;
    }
    const std::size_t bodyEnd = data.size() - 4;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= std::uint32_t(data[bodyEnd + static_cast<std::size_t>(i)]) << (8 * i);
    if (stored != archive::crc32(data.first(bodyEnd))) {
        m_error = "archive checksum mismatch";
        return;
    }
    Reader in(data.subspan(HeaderSize, bodyEnd - HeaderSize));
    std::string error;
    std::unique_ptr<ArchiveNode> root = readNode(in, 0, error);
    if (!root) {
        m_error = error;
        return;
    }
    if (root->kind != Kind::Object || in.remaining() != 0) {
        m_error = root->kind != Kind::Object ? "archive root is not an object" : "bytes after the archive";
        return;
    }
    m_root = std::move(root);
    m_stack.push_back(m_root.get());
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

// Null means an absent key, an archive that was rejected, or an array on top of the stack; none of
// these counts as a failure.
const ArchiveNode* KeyedUnarchiver::find(std::string_view key) const {
    if (m_stack.empty() || m_stack.back()->kind != Kind::Object)
        return nullptr;
    return m_stack.back()->member(key);
}

// Counts every failure but keeps only the first message. The count must rise even when a message
// exists, because decodeObjectForKey() notices a wrong kind by the change in m_failures.
void KeyedUnarchiver::fail(std::string_view key, const char* what) {
    ++m_failures;
    if (m_error.empty())
        m_error = std::string(what) + " for key \"" + std::string(key) + "\"";
}

// Does not touch m_failures: if initWithCoder() just returns null for a nested object, the
// enclosing object is not dropped for that alone.
void KeyedUnarchiver::noteObjectFailure(std::string_view key) {
    if (m_error.empty())
        m_error = "object for key \"" + std::string(key) + "\" could not be decoded";
}

// A key stored with Null counts as present here, though decodeStringForKey() answers nullopt for
// it.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return find(key) != nullptr;
}

std::int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node)
        return 0;
    // An Int64 node is accepted when its value fits: 2147483647 passes, 2147483648 is a failure. A
    // stored Null fails too, unlike an absent key.
    if ((node->kind == Kind::Int32 || node->kind == Kind::Int64) &&
        node->intValue >= std::numeric_limits<std::int32_t>::min() &&
        node->intValue <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(node->intValue);
    fail(key, "not a 32-bit integer");
    return 0;
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node)
        return 0;
    if (node->kind == Kind::Int32 || node->kind == Kind::Int64)
        return node->intValue;
    fail(key, "not an integer");
    return 0;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node)
        return false;
    if (node->kind == Kind::Bool)
        return node->boolValue;
    fail(key, "not a bool");
    return false;
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node)
        return 0;
    if (node->kind == Kind::Double)
        return node->doubleValue;
    // Integers are accepted too; beyond 2^53 the conversion may round.
    if (node->kind == Kind::Int32 || node->kind == Kind::Int64)
        return static_cast<double>(node->intValue);
    fail(key, "not a number");
    return 0;
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    // A stored Null reads as absent, without a failure.
    if (!node || node->kind == Kind::Null)
        return std::nullopt;
    if (node->kind == Kind::String)
        return node->bytes;
    fail(key, "not a string");
    return std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node || node->kind == Kind::Null)
        return std::nullopt;
    if (node->kind == Kind::Data)
        return Data(node->bytes.begin(), node->bytes.end());
    fail(key, "not data");
    return std::nullopt;
}

Value KeyedUnarchiver::decodeValueForKey(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node)
        return {};
    std::optional<Value> v = valueFromNode(*node);
    if (!v) {
        fail(key, "an object where a plain value was expected");
        return {};
    }
    return std::move(*v);
}

// Pushes the object only when it returns true, so leaveObject() must be called exactly then. An
// absent or Null member is no failure; another kind is.
bool KeyedUnarchiver::enterObject(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node || node->kind == Kind::Null)
        return false;
    if (node->kind != Kind::Object) {
        fail(key, "not an object");
        return false;
    }
    m_stack.push_back(node);
    return true;
}

void KeyedUnarchiver::leaveObject() {
    if (m_stack.size() > 1)
        m_stack.pop_back();
}

// An empty array gives 0 and stays entered, so it still needs leaveObjectArray(); nullopt means
// nothing was pushed.
std::optional<std::size_t> KeyedUnarchiver::enterObjectArray(std::string_view key) {
    const ArchiveNode* node = find(key);
    if (!node || node->kind == Kind::Null)
        return std::nullopt;
    if (node->kind != Kind::Array) {
        fail(key, "not an array");
        return std::nullopt;
    }
    m_stack.push_back(node);
    return node->elements.size();
}

// Needs the array from enterObjectArray() on top, so each element must be left before the next is
// entered.
bool KeyedUnarchiver::enterArrayElement(std::size_t index) {
    const ArchiveNode* array = m_stack.back();
    if (array->kind != Kind::Array || index >= array->elements.size())
        return false;
    const ArchiveNode* element = array->elements[index].get();
    if (element->kind != Kind::Object) {
        // Elements have no key, so "[]" takes its place in the message.
        fail("[]", "array element is not an object");
        return false;
    }
    m_stack.push_back(element);
    return true;
}

void KeyedUnarchiver::leaveObjectArray() {
    leaveObject();
}

} // namespace platform
