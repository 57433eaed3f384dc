// SPDX-License-Identifier: MIT
#include "KeyedArchiver.h"

#include "KeyedArchiveFormat.h"
#include "Log.h"

#include <array>
#include <cstring>

namespace platform {

namespace archive {

// Builds a tree of ArchiveNodes in memory as callers encode keyed values, and turns it into bytes
// only when encodedData() is called. Encode calls put their node through setMember() into the
// container on top of m_stack; the begin methods push a new container there and endObject() pops
// it, so they must be paired. writeNode() then walks the tree depth-first, writing a kind byte and
// a little-endian payload for each node. The function below gives the checksum that closes the
// archive, and KeyedUnarchiver checks it with the same function.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        // Each entry is the effect of one byte value on the checksum: for 0x80, seven plain shifts
        // bring it to 1 and the eighth gives 0xEDB88320.
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace archive

namespace {

void putU32(Data& out, std::uint32_t v) {
    // Low byte first whatever the host's byte order: 0x0A0B0C0D goes out as 0D 0C 0B 0A, which
    // Reader::u32() reassembles.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putU64(Data& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBytes(Data& out, std::string_view bytes) {
    putU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void writeNode(Data& out, const ArchiveNode& node) {
    // The enum's numeric value becomes part of the format, so renumbering Kind would change the
    // meaning of stored archives.
    out.push_back(static_cast<std::uint8_t>(node.kind));
    switch (node.kind) {
    case ArchiveNode::Kind::Null:
        break;
    case ArchiveNode::Kind::Bool:
        out.push_back(node.boolValue ? 1 : 0);
        break;
    case ArchiveNode::Kind::Int32:
        putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(node.intValue)));
        break;
    case ArchiveNode::Kind::Int64:
        putU64(out, static_cast<std::uint64_t>(node.intValue));
        break;
    case ArchiveNode::Kind::Double: {
        std::uint64_t bits;
        // Copies the bit pattern, so -0.0 and NaN survive unchanged; this needs an eight-byte
        // double.
        std::memcpy(&bits, &node.doubleValue, sizeof bits);
        putU64(out, bits);
        break;
    }
    case ArchiveNode::Kind::String:
    case ArchiveNode::Kind::Data:
        putBytes(out, node.bytes);
        break;
    case ArchiveNode::Kind::Array:
        putU32(out, static_cast<std::uint32_t>(node.elements.size()));
        for (const auto& element : node.elements)
            writeNode(out, *element);
        break;
    case ArchiveNode::Kind::Dictionary:
    case ArchiveNode::Kind::Object:
        putU32(out, static_cast<std::uint32_t>(node.members.size()));
        for (const auto& [key, member] : node.members) {
            putBytes(out, key);
            writeNode(out, *member);
        }
        break;
    }
}

// Copies a Value recursively into nodes of its own. Integers become Int64 whatever their size, so
// decodeInt32ForKey() has to accept that kind when the number fits.
std::unique_ptr<ArchiveNode> nodeFromValue(const Value& value) {
    using Kind = ArchiveNode::Kind;
    std::unique_ptr<ArchiveNode> node;
    switch (value.type()) {
    case Value::Type::Null:
        node = std::make_unique<ArchiveNode>(Kind::Null);
        break;
    case Value::Type::Bool:
        node = std::make_unique<ArchiveNode>(Kind::Bool);
        node->boolValue = *value.boolValue();
        break;
    case Value::Type::Int:
        node = std::make_unique<ArchiveNode>(Kind::Int64);
        node->intValue = *value.intValue();
        break;
    case Value::Type::Double:
        node = std::make_unique<ArchiveNode>(Kind::Double);
        node->doubleValue = *value.doubleValue();
        break;
    case Value::Type::String:
        node = std::make_unique<ArchiveNode>(Kind::String);
        node->bytes = *value.string();
        break;
    case Value::Type::Data:
        node = std::make_unique<ArchiveNode>(Kind::Data);
        node->bytes.assign(value.data()->begin(), value.data()->end());
        break;
    case Value::Type::Array:
        node = std::make_unique<ArchiveNode>(Kind::Array);
        for (const Value& element : *value.array())
            node->elements.push_back(nodeFromValue(element));
        break;
    case Value::Type::Dictionary:
        node = std::make_unique<ArchiveNode>(Kind::Dictionary);
        // Appends without looking for repeats, so it relies on the dictionary holding each key
        // once; readNode() rejects a node with duplicate keys.
        for (const auto& [key, member] : *value.dictionary())
            node->members.emplace_back(key, nodeFromValue(member));
        break;
    }
    return node;
}

} // namespace

KeyedArchiver::KeyedArchiver() : m_root(std::make_unique<ArchiveNode>(ArchiveNode::Kind::Object)) {
    m_stack.push_back(m_root.get());
}

KeyedArchiver::~KeyedArchiver() = default;

namespace {
// Replaces the node under an existing key in place, or appends a new member, and returns a pointer
// to the node that the object now owns. Replacing destroys the old subtree; m_stack stays valid
// because callers pass its top, whose children are not on the stack.
ArchiveNode* setMember(ArchiveNode& object, std::string_view key, std::unique_ptr<ArchiveNode> node) {
    ArchiveNode* raw = node.get();
    for (auto& [k, existing] : object.members) {
        if (k == key) {
            existing = std::move(node);
            return raw;
        }
    }
    object.members.emplace_back(std::string(key), std::move(node));
    return raw;
}
} // namespace

void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::Int32);
    node->intValue = value;
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::Int64);
    node->intValue = value;
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::Bool);
    node->boolValue = value;
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::Double);
    node->doubleValue = value;
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeString(std::string_view value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::String);
    node->bytes = value;
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeData(std::span<const std::uint8_t> value, std::string_view key) {
    auto node = std::make_unique<ArchiveNode>(ArchiveNode::Kind::Data);
    node->bytes.assign(value.begin(), value.end());
    setMember(*m_stack.back(), key, std::move(node));
}

void KeyedArchiver::encodeValue(const Value& value, std::string_view key) {
    setMember(*m_stack.back(), key, nodeFromValue(value));
}

// Opening a key a second time starts an empty object in place of the old one; the two are not
// merged.
void KeyedArchiver::beginObject(std::string_view key) {
    m_stack.push_back(
        setMember(*m_stack.back(), key, std::make_unique<ArchiveNode>(ArchiveNode::Kind::Object)));
}

// Closes whichever container is on top, be it an object, an array or an array element, but keeps
// the root.
void KeyedArchiver::endObject() {
    NB_CONDITION(m_stack.size() > 1);
    if (m_stack.size() > 1)
        m_stack.pop_back();
}

void KeyedArchiver::beginObjectArray(std::string_view key) {
    m_stack.push_back(
        setMember(*m_stack.back(), key, std::make_unique<ArchiveNode>(ArchiveNode::Kind::Array)));
}

void KeyedArchiver::beginArrayElement() {
    ArchiveNode* array = m_stack.back();
    // The top must be an array here. Growing elements moves the unique_ptrs and not the nodes, so
    // pointers in m_stack stay good.
    array->elements.push_back(std::make_unique<ArchiveNode>(ArchiveNode::Kind::Object));
    m_stack.push_back(array->elements.back().get());
}

void KeyedArchiver::endObjectArray() {
    endObject();
}

Data KeyedArchiver::encodedData() const {
    Data out(std::begin(archive::Magic), std::end(archive::Magic));
    out.push_back(static_cast<std::uint8_t>(archive::Version & 0xFF));
    out.push_back(static_cast<std::uint8_t>(archive::Version >> 8));
    writeNode(out, *m_root);
    // The checksum is computed before putU32() appends to out, so it covers magic, version and
    // body but not itself.
    putU32(out, archive::crc32(out));
    return out;
}

} // namespace platform
