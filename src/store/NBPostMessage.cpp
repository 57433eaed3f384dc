// SPDX-License-Identifier: MIT
#include "NBPostMessage.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Uuid.h"

using platform::Value;

// Creates articles and converts them to and from a keyed archive. encodeWithCoder and
// initWithCoder are a pair: a key or value kind changed in one must change in the other, or the
// field is lost on reading. The array helpers above them carry the optional lists, as strings for
// headers and as raw data for reference IDs.
NBPostMessage::NBPostMessage() : m_uuid(platform::Uuid::createString()) {}

NBPostMessage::NBPostMessage(std::string uuid) : m_uuid(std::move(uuid)) {}

namespace {

Value stringArray(const std::vector<std::string>& strings) {
    Value::Array array;
    for (const std::string& s : strings)
        array.emplace_back(s);
    return Value(std::move(array));
}

// Stored as data rather than strings because the bytes need not be valid text in any encoding.
Value dataArray(const std::vector<std::string>& bytes) {
    Value::Array array;
    for (const std::string& s : bytes)
        array.emplace_back(platform::Data(s.begin(), s.end()));
    return Value(std::move(array));
}

// nullopt when the value is not an array of that kind.
std::optional<std::vector<std::string>> readArray(const Value& value, bool bytes) {
    const Value::Array* array = value.array();
    if (!array)
        return std::nullopt;
    std::vector<std::string> out;
    // One element of the wrong kind rejects the whole array, so a partial list is never returned.
    // An empty array gives an empty list, not nullopt.
    for (const Value& element : *array) {
        if (bytes && element.data())
            out.emplace_back(element.data()->begin(), element.data()->end());
        else if (!bytes && element.string())
            out.push_back(*element.string());
        else
            return std::nullopt;
    }
    return out;
}

} // namespace

void NBPostMessage::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeString(m_uuid, "uuid");
    coder.encodeString(m_from, "from");
    coder.encodeString(m_email, "email");
    // An unset optional writes no key at all, which lets the reader tell it from an empty value.
    if (m_organization)
        coder.encodeString(*m_organization, "organization");
    coder.encodeString(m_newsgroups, "newsgroups");
    if (m_referenceids)
        coder.encodeValue(dataArray(*m_referenceids), "referenceids");
    coder.encodeString(m_subject, "subject");
    if (m_headers)
        coder.encodeValue(stringArray(*m_headers), "headers");
    // The dereference relies on m_body never being null: it starts as an empty text, and both
    // setBody and the reader put a real object there.
    coder.encodeObject(*m_body, "body");
    coder.encodeInt64(static_cast<int64_t>(m_encoding), "encoding");
    coder.encodeBool(m_isDraft, "isDraft");
    coder.encodeValue(Value(Value::Array{Value(m_windowFrame.x), Value(m_windowFrame.y),
                                         Value(m_windowFrame.width), Value(m_windowFrame.height)}),
                      "windowFrame");
    coder.encodeInt64(m_serverid, "serverid");
}

std::shared_ptr<NBPostMessage> NBPostMessage::initWithCoder(platform::KeyedUnarchiver& coder) {
    std::optional<std::string> uuid = coder.decodeStringForKey("uuid");
    // An empty UUID is refused like a missing one, since equality rests on it alone and such
    // articles would all be equal.
    if (!uuid || uuid->empty())
        return nullptr;
    auto message = std::make_shared<NBPostMessage>(*uuid);
    message->m_from = coder.decodeStringForKey("from").value_or("");
    message->m_email = coder.decodeStringForKey("email").value_or("");
    if (coder.containsValueForKey("organization"))
        message->m_organization = coder.decodeStringForKey("organization");
    message->m_newsgroups = coder.decodeStringForKey("newsgroups").value_or("");
    if (coder.containsValueForKey("referenceids"))
        message->m_referenceids = readArray(coder.decodeValueForKey("referenceids"), true);
    message->m_subject = coder.decodeStringForKey("subject").value_or("");
    if (coder.containsValueForKey("headers"))
        message->m_headers = readArray(coder.decodeValueForKey("headers"), false);
    std::unique_ptr<util::NBStyledText> body = coder.decodeObjectForKey<util::NBStyledText>("body");
    if (!body)
        return nullptr;
    message->m_body = std::move(body);
    message->m_encoding = static_cast<uint64_t>(coder.decodeInt64ForKey("encoding"));
    message->m_isDraft = coder.decodeBoolForKey("isDraft");
    Value frame = coder.decodeValueForKey("windowFrame");
    // Anything but four values leaves the frame at zeros; the order is x, y, width, height, as
    // written.
    if (const Value::Array* a = frame.array(); a && a->size() == 4)
        message->m_windowFrame = {(*a)[0].toDouble(), (*a)[1].toDouble(), (*a)[2].toDouble(),
                                  (*a)[3].toDouble()};
    // Written as 64 bits, read as 32.
    message->m_serverid = static_cast<int32_t>(coder.decodeInt64ForKey("serverid"));
    return message;
}
