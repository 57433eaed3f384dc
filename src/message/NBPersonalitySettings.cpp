// SPDX-License-Identifier: MIT
#include "NBPersonalitySettings.h"

#include "NBAppPrefKeys.h"
#include "UserDefaults.h"
#include "Value.h"

namespace {

using platform::Value;
using namespace platform;

// A missing key and a value of another type both give nullopt, while a stored empty string comes
// back as an empty string.
std::optional<std::string> stringAt(const Value::Dictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.string())
        return std::nullopt;
    return *it->second.string();
}

// No dictionary is rejected here: a missing name or address becomes an empty string, while the
// optional fields stay absent so that writeInto can leave their keys out again.
NBPersonality personalityFrom(const Value::Dictionary& d) {
    NBPersonality p;
    p.fullName = stringAt(d, NBPrefKeyPersonalitiesName).value_or("");
    p.emailAddress = stringAt(d, NBPrefKeyPersonalitiesEmail).value_or("");
    p.organization = stringAt(d, NBPrefKeyPersonalitiesOrganization);
    if (auto it = d.find(NBPrefKeyPersonalitiesSignature); it != d.end()) {
        // A position held as a double is cut to a whole number, so 1.0 gives 1. A value that is
        // neither kind of number leaves the field absent, which signatureFor reads as 0.
        if (const int64_t* v = it->second.intValue())
            p.signature = *v;
        else if (const double* f = it->second.doubleValue())
            p.signature = static_cast<int64_t>(*f);
    }
    // Entries that are not strings are dropped and the others keep their order; a missing key or a
    // value that is not an array leaves the list empty.
    if (auto it = d.find(NBPrefKeyPersonalitiesCustomHeaders); it != d.end() && it->second.array())
        for (const Value& line : *it->second.array())
            if (line.string())
                p.headers.push_back(*line.string());
    p.uuid = stringAt(d, "uuid");
    return p;
}

// Name and address are written even when empty. An absent organization or signature removes its
// key instead of storing a blank, so absence survives a round trip through personalityFrom.
void writeInto(Value::Dictionary& d, const NBPersonality& p) {
    d[NBPrefKeyPersonalitiesName] = Value(p.fullName);
    d[NBPrefKeyPersonalitiesEmail] = Value(p.emailAddress);
    if (p.organization)
        d[NBPrefKeyPersonalitiesOrganization] = Value(*p.organization);
    else
        d.erase(NBPrefKeyPersonalitiesOrganization);
    if (p.signature)
        d[NBPrefKeyPersonalitiesSignature] = Value(*p.signature);
    else
        d.erase(NBPrefKeyPersonalitiesSignature);
    // No headers means no key; personalityFrom reads that the same way as the empty array
    // setPersonalityHeaders can store.
    if (!p.headers.empty()) {
        Value::Array lines;
        for (const auto& h : p.headers)
            lines.push_back(Value(h));
        d[NBPrefKeyPersonalitiesCustomHeaders] = Value(std::move(lines));
    } else {
        d.erase(NBPrefKeyPersonalitiesCustomHeaders);
    }
    if (p.uuid)
        d["uuid"] = Value(*p.uuid);
}

} // namespace

// Reads the defaults anew on each call, so the result is a snapshot that later writes do not
// change. A missing array gives an empty list.
std::vector<NBPersonality> NBPersonalitySettings::personalities() const {
    std::vector<NBPersonality> out;
    if (auto array = m_defaults.arrayForKey(NBPrefKeyPersonalities))
        for (const Value& v : *array)
            if (v.dictionary())
                out.push_back(personalityFrom(*v.dictionary()));
    return out;
}

// A dictionary with neither key still yields an entry with both fields absent. It has to keep its
// place, because personalities refer to signatures by position.
std::vector<NBSignature> NBPersonalitySettings::signatures() const {
    std::vector<NBSignature> out;
    if (auto array = m_defaults.arrayForKey(NBPrefKeySignatures))
        for (const Value& v : *array)
            if (v.dictionary())
                out.push_back({stringAt(*v.dictionary(), NBPrefKeySignatureDescription),
                               stringAt(*v.dictionary(), NBPrefKeySignatureText)});
    return out;
}

// Each dictionary is built from nothing, so stored keys that NBPersonality has no field for are
// lost here. To change one value and keep such keys, use the setters that go through
// updatePersonality.
void NBPersonalitySettings::setPersonalities(const std::vector<NBPersonality>& personalities) {
    Value::Array array;
    for (const auto& p : personalities) {
        Value::Dictionary d;
        writeInto(d, p);
        array.push_back(Value(std::move(d)));
    }
    m_defaults.setObject(Value(std::move(array)), NBPrefKeyPersonalities);
    m_defaults.synchronize();
}

// A signature with neither field is stored as an empty dictionary rather than skipped, which keeps
// the positions of those after it.
void NBPersonalitySettings::setSignatures(const std::vector<NBSignature>& signatures) {
    Value::Array array;
    for (const auto& s : signatures) {
        Value::Dictionary d;
        if (s.description)
            d[NBPrefKeySignatureDescription] = Value(*s.description);
        if (s.text)
            d[NBPrefKeySignatureText] = Value(*s.text);
        array.push_back(Value(std::move(d)));
    }
    m_defaults.setObject(Value(std::move(array)), NBPrefKeySignatures);
    m_defaults.synchronize();
}

// Reads the stored array, lets the callback edit one entry and writes the whole array back. With
// no array, an index past the end (2 of 2 entries) or an entry that is not a dictionary, it
// returns without calling the callback or writing, and the caller is not told.
void NBPersonalitySettings::updatePersonality(size_t index,
                                              const std::function<void(Value::Dictionary&)>& change) {
    auto array = m_defaults.arrayForKey(NBPrefKeyPersonalities);
    if (!array || index >= array->size() || !(*array)[index].dictionary())
        return;
    Value::Dictionary d = *(*array)[index].dictionary();
    change(d);
    (*array)[index] = Value(std::move(d));
    m_defaults.setObject(Value(std::move(*array)), NBPrefKeyPersonalities);
    m_defaults.synchronize();
}

// The value is stored as a string whatever the key, so a signature position belongs in
// setPersonalitySignature: personalityFrom looks for a number there.
void NBPersonalitySettings::setPersonalityValue(size_t index, const std::string& key,
                                                const std::string& value) {
    updatePersonality(index, [&](Value::Dictionary& d) { d[key] = Value(value); });
}

// The position is not compared with the stored signatures; signatureFor handles one that is out of
// range when it is used.
void NBPersonalitySettings::setPersonalitySignature(size_t index, int64_t signature) {
    updatePersonality(index,
                      [&](Value::Dictionary& d) { d[NBPrefKeyPersonalitiesSignature] = Value(signature); });
}

// Lines are stored as given, including ones that postableHeaders would later leave out.
void NBPersonalitySettings::setPersonalityHeaders(size_t index, const std::vector<std::string>& headers) {
    updatePersonality(index, [&](Value::Dictionary& d) {
        Value::Array lines;
        for (const auto& h : headers)
            lines.push_back(Value(h));
        d[NBPrefKeyPersonalitiesCustomHeaders] = Value(std::move(lines));
    });
}

std::optional<NBPersonality> NBPersonalitySettings::personalityFor(const std::string& fullName,
                                                                   const std::string& emailAddress) const {
    for (auto& p : personalities())
        if (p.fullName == fullName && p.emailAddress == emailAddress)
            return p;
    return std::nullopt;
}

std::optional<size_t> NBPersonalitySettings::indexOfPersonalityNamed(const std::string& fullName) const {
    auto all = personalities();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].fullName == fullName)
            return i;
    return std::nullopt;
}

// With three signatures, an absent position or 0 gives the first and 2 the third, while 3 and -1
// give none. A random choice from an empty list fails both tests below and also gives none.
std::optional<NBSignature>
NBPersonalitySettings::signatureFor(const NBPersonality& personality,
                                    const std::function<size_t(size_t count)>& random) const {
    auto list = signatures();
    const int64_t v = personality.signature.value_or(0);
    const int64_t n = static_cast<int64_t>(list.size());
    if (v == kRandomSignature && n > 0) {
        // Without a callback, or when it returns a number past the end, the first signature is
        // used; the check for n > 0 guarantees there is one.
        size_t pick = random ? random(list.size()) : 0;
        return list[pick < list.size() ? pick : 0];
    }
    if (v >= 0 && v < n)
        return list[static_cast<size_t>(v)];
    return std::nullopt;
}

// "X-Note: hi" passes and "X-Note:hi" does not. Line breaks are refused first, since one would
// begin a further header line in the article.
bool NBPersonalitySettings::isPostableHeader(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos)
        return false;
    return line.find(": ") != std::string::npos || line.find(":\t") != std::string::npos;
}

std::vector<std::string> NBPersonalitySettings::postableHeaders(const std::vector<std::string>& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (isPostableHeader(h))
            out.push_back(h);
    return out;
}
