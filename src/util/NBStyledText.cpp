// SPDX-License-Identifier: MIT
#include "NBStyledText.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "UnicodeText.h"

#include <algorithm>

namespace util {

namespace {
// Keeps a string of 32-bit characters and a list of attribute runs in step. The runs tile the
// string from 0 to its end in order, with no gap, overlap or empty run, and neighbours with equal
// attributes are joined into one. Appending, substring, deletion and decoding all build text
// through appendCharacters, which upholds this; changeAttributes rebuilds the list under the same
// rule, and replaceCharacters leaves every length alone. Lookup by index, comparison and archiving
// rely on that tiling.
const NBTextAttributes kNoAttributes;

std::u32string decodeUTF8(std::string_view utf8) {
    std::u32string out;
    std::size_t index = 0;
    // The loop ends because nextCodePoint takes the index by reference and moves it past what it
    // has read.
    while (index < utf8.size())
        out += nextCodePoint(utf8, index);
    return out;
}
} // namespace

// Tests presence, not value: a head indent of 0 or an empty link still sets its bit. Centering has
// no bit of its own and shares the paragraph one, so a centered paragraph without an indent gives
// 1.
unsigned NBTextAttributes::keys() const {
    unsigned k = 0;
    if (headIndent || centered)
        k |= ParagraphKey;
    if (foregroundColor)
        k |= ColorKey;
    if (font)
        k |= FontKey;
    if (link)
        k |= LinkKey;
    if (underline)
        k |= UnderlineKey;
    if (attachment)
        k |= AttachmentKey;
    return k;
}

bool NBTextAttributes::operator==(const NBTextAttributes& other) const {
    // Files match by identity first, then by names and bytes, so a wrapper restored from an
    // archive equals its original. It also means two equal files side by side share one run of
    // length 2: count attachment characters, not runs, to count files.
    bool sameAttachment = attachment == other.attachment ||
                          (attachment && other.attachment && *attachment == *other.attachment);
    return headIndent == other.headIndent && centered == other.centered &&
           foregroundColor == other.foregroundColor && font == other.font && link == other.link &&
           underline == other.underline && sameAttachment;
}

NBStyledText::NBStyledText(std::string_view utf8) {
    append(utf8);
}

void NBStyledText::appendCharacters(const std::u32string& characters, const NBTextAttributes& attributes) {
    // An empty run would break the tiling that lookup and decoding depend on.
    if (characters.empty())
        return;
    // Taken before the string grows, as the new run starts at the old end. Appending "ab" and then
    // "cd" gives one run {0, 4} if the attributes are equal, otherwise {0, 2} and {2, 2}.
    std::size_t location = m_characters.size();
    m_characters += characters;
    if (!m_runs.empty() && m_runs.back().attributes == attributes)
        m_runs.back().length += characters.size();
    else
        m_runs.push_back({location, characters.size(), attributes});
}

void NBStyledText::append(std::string_view utf8, const NBTextAttributes& attributes) {
    appendCharacters(decodeUTF8(utf8), attributes);
}

void NBStyledText::appendAttachment(std::shared_ptr<const NBFileWrapper> file, NBTextAttributes attributes) {
    // Replaces whatever attachment the caller's attributes held; the other attributes stay. With a
    // null file the character is added but carries no attachment.
    attributes.attachment = std::move(file);
    appendCharacters(std::u32string(1, kAttachmentCharacter), attributes);
}

void NBStyledText::append(const NBStyledText& other) {
    for (const Run& run : other.m_runs)
        appendCharacters(other.m_characters.substr(run.location, run.length), run.attributes);
}

void NBStyledText::append(const std::u32string& characters, const NBTextAttributes& attributes) {
    appendCharacters(characters, attributes);
}

// The new run list is built aside and swapped in at the end, so the text keeps its old runs if the
// callback throws. The callback runs once for each old run the range touches, and may see
// different attributes each time.
void NBStyledText::changeAttributes(std::size_t location, std::size_t length,
                                    const std::function<void(NBTextAttributes&)>& change) {
    if (location >= m_characters.size() || length == 0)
        return;
    // Clips against what is left after location, so a huge length cannot overflow the sum.
    std::size_t end = location + std::min(length, m_characters.size() - location);
    std::vector<Run> runs;
    // Only the range's two ends can split a run, so at most two runs are added.
    runs.reserve(m_runs.size() + 2);
    // Drops empty pieces and joins equal neighbours, so a change that makes two runs alike leaves
    // one.
    auto add = [&runs](std::size_t from, std::size_t to, const NBTextAttributes& attributes) {
        if (from >= to)
            return;
        if (!runs.empty() && runs.back().attributes == attributes)
            runs.back().length += to - from;
        else
            runs.push_back({from, to - from, attributes});
    };
    for (const Run& run : m_runs) {
        std::size_t runEnd = run.location + run.length;
        if (runEnd <= location || run.location >= end) {
            add(run.location, runEnd, run.attributes);
            continue;
        }
        // Cuts the run into the parts before, inside and after the range. For one run of 6
        // characters and the range at 2 of length 3, the pieces are [0, 2), [2, 5) and [5, 6);
        // only the middle one is changed.
        std::size_t from = std::max(run.location, location);
        std::size_t to = std::min(runEnd, end);
        add(run.location, from, run.attributes);
        NBTextAttributes changed = run.attributes;
        change(changed);
        add(from, to, changed);
        add(to, runEnd, run.attributes);
    }
    m_runs = std::move(runs);
}

void NBStyledText::replaceCharacters(std::size_t location, std::u32string_view characters) {
    if (location >= m_characters.size())
        return;
    // Writes exactly as many characters as it removes, so the runs stay valid untouched. In a text
    // of 5, four characters placed at 3 are cut to two.
    std::size_t count = std::min(characters.size(), m_characters.size() - location);
    m_characters.replace(location, count, characters.substr(0, count));
}

// Location and length count characters, not bytes, so the result can be longer than length. A
// location past the end gives an empty string.
std::string NBStyledText::utf8(std::size_t location, std::size_t length) const {
    std::string out;
    std::size_t end = std::min(m_characters.size(), location + std::min(length, m_characters.size()));
    for (std::size_t i = location; i < end; ++i)
        appendCodePoint(out, m_characters[i]);
    return out;
}

// The reference points into the run list, so it must not be kept across a change to the text.
const NBTextAttributes& NBStyledText::attributesAt(std::size_t index) const {
    // Finds the first run starting after index; the one before it is the only candidate. With runs
    // at 0, 5 and 9, index 6 finds the run at 9 and steps back to the one at 5.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                               [](std::size_t i, const Run& run) { return i < run.location; });
    if (it == m_runs.begin())
        return kNoAttributes;
    --it;
    // Past the end of the text the step back lands on the last run, which does not hold the index.
    if (index >= it->location + it->length)
        return kNoAttributes;
    return it->attributes;
}

NBStyledText NBStyledText::substring(std::size_t location, std::size_t length) const {
    NBStyledText out;
    if (location >= m_characters.size())
        return out;
    std::size_t end = location + std::min(length, m_characters.size() - location);
    for (const Run& run : m_runs) {
        // Intersects the run with the range: a run at 4 of length 6 and the range [2, 7) give [4,
        // 7). Runs outside the range give from >= to and are skipped.
        std::size_t from = std::max(run.location, location);
        std::size_t to = std::min(run.location + run.length, end);
        if (from < to)
            out.appendCharacters(m_characters.substr(from, to - from), run.attributes);
    }
    return out;
}

void NBStyledText::deleteCharacters(std::size_t location, std::size_t length) {
    if (location >= m_characters.size() || length == 0)
        return;
    length = std::min(length, m_characters.size() - location);
    // Rebuilds the text from the two sides of the gap, so runs that meet there with equal
    // attributes are joined. A deletion reaching the end appends an empty tail.
    NBStyledText before = substring(0, location);
    before.append(substring(location + length, m_characters.size()));
    *this = std::move(before);
}

bool NBStyledText::operator==(const NBStyledText& other) const {
    if (m_characters != other.m_characters || m_runs.size() != other.m_runs.size())
        return false;
    // Comparing run by run is enough because equal neighbours are joined, so the same styling has
    // one run list.
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        if (m_runs[i].location != other.m_runs[i].location || m_runs[i].length != other.m_runs[i].length ||
            !(m_runs[i].attributes == other.m_runs[i].attributes))
            return false;
    return true;
}

void NBStyledText::encodeWithCoder(platform::KeyedArchiver& coder) const {
    using platform::Value;
    // The string is stored as UTF-8, yet run locations and lengths count characters: an "é" is two
    // bytes but counts as 1.
    coder.encodeString(utf8(), "string");
    Value::Array runs;
    for (const Run& run : m_runs) {
        const NBTextAttributes& a = run.attributes;
        Value::Dictionary d;
        d["location"] = Value(static_cast<int64_t>(run.location));
        d["length"] = Value(static_cast<int64_t>(run.length));
        // Absent attributes get no key, and the decoder then leaves them unset.
        if (a.headIndent)
            d["headIndent"] = Value(*a.headIndent);
        if (a.centered)
            d["centered"] = Value(true);
        if (a.foregroundColor)
            d["color"] = Value(Value::Array{Value(a.foregroundColor->red), Value(a.foregroundColor->green),
                                            Value(a.foregroundColor->blue), Value(a.foregroundColor->alpha)});
        if (a.font)
            d["font"] = Value(Value::Dictionary{{"family", Value(a.font->family)},
                                                {"size", Value(a.font->pointSize)},
                                                {"bold", Value(a.font->bold)},
                                                {"italic", Value(a.font->italic)}});
        if (a.link)
            d["link"] = Value(*a.link);
        if (a.underline)
            d["underline"] = Value(static_cast<int64_t>(*a.underline));
        // The whole file is written with each run that holds it, so runs sharing one wrapper come
        // back with separate but equal ones.
        if (a.attachment)
            d["attachment"] =
                Value(Value::Dictionary{{"filename", Value(a.attachment->filename)},
                                        {"preferredFilename", Value(a.attachment->preferredFilename)},
                                        {"contents", Value(platform::Data(a.attachment->contents.begin(),
                                                                          a.attachment->contents.end()))}});
        runs.push_back(Value(std::move(d)));
    }
    coder.encodeValue(Value(std::move(runs)), "runs");
}

std::unique_ptr<NBStyledText> NBStyledText::initWithCoder(platform::KeyedUnarchiver& coder) {
    using platform::Value;
    std::optional<std::string> string = coder.decodeStringForKey("string");
    if (!string)
        return nullptr;
    std::u32string characters = decodeUTF8(*string);
    Value runsValue = coder.decodeValueForKey("runs");
    const Value::Array* runs = runsValue.array();
    if (!runs)
        return nullptr;
    auto text = std::make_unique<NBStyledText>();
    // Characters covered so far, and so the place where the next run must start.
    std::size_t expected = 0;
    for (const Value& runValue : *runs) {
        const Value::Dictionary* d = runValue.dictionary();
        if (!d)
            return nullptr;
        auto get = [&](const char* key) -> const Value* {
            auto it = d->find(key);
            return it == d->end() ? nullptr : &it->second;
        };
        const Value* location = get("location");
        const Value* length = get("length");
        if (!location || !length || !location->intValue() || !length->intValue())
            return nullptr;
        // The sign is tested before the cast to unsigned, and expected never passes the size, so
        // the subtraction cannot wrap. For 5 characters, runs {0, 3} and {3, 2} pass, while {3, 3}
        // is refused because 3 > 2.
        if (*location->intValue() != static_cast<int64_t>(expected) || *length->intValue() <= 0 ||
            static_cast<uint64_t>(*length->intValue()) > characters.size() - expected)
            return nullptr;
        NBTextAttributes a;
        if (const Value* v = get("headIndent"))
            a.headIndent = v->toDouble();
        if (const Value* v = get("centered"))
            a.centered = v->toBool();
        // A color, font, link or attachment of the wrong shape is dropped and the text still
        // loads; only a bad string, run list or run position refuses the archive.
        if (const Value* v = get("color"); v && v->array() && v->array()->size() == 4) {
            const auto& c = *v->array();
            a.foregroundColor =
                NBTextColor{c[0].toDouble(), c[1].toDouble(), c[2].toDouble(), c[3].toDouble()};
        }
        if (const Value* v = get("font"); v && v->dictionary()) {
            const auto& f = *v->dictionary();
            NBTextFont font;
            if (auto it = f.find("family"); it != f.end() && it->second.string())
                font.family = *it->second.string();
            if (auto it = f.find("size"); it != f.end())
                font.pointSize = it->second.toDouble(12);
            if (auto it = f.find("bold"); it != f.end())
                font.bold = it->second.toBool();
            if (auto it = f.find("italic"); it != f.end())
                font.italic = it->second.toBool();
            a.font = font;
        }
        if (const Value* v = get("link"); v && v->string())
            a.link = *v->string();
        if (const Value* v = get("underline"))
            a.underline = static_cast<int>(v->toInt64());
        if (const Value* v = get("attachment"); v && v->dictionary()) {
            const auto& f = *v->dictionary();
            auto file = std::make_shared<NBFileWrapper>();
            if (auto it = f.find("filename"); it != f.end() && it->second.string())
                file->filename = *it->second.string();
            if (auto it = f.find("preferredFilename"); it != f.end() && it->second.string())
                file->preferredFilename = *it->second.string();
            if (auto it = f.find("contents"); it != f.end() && it->second.data())
                file->contents.assign(it->second.data()->begin(), it->second.data()->end());
            a.attachment = std::move(file);
        }
        auto count = static_cast<std::size_t>(*length->intValue());
        // Neighbouring runs archived with equal attributes are joined here, so the result may hold
        // fewer runs than the archive.
        text->appendCharacters(characters.substr(expected, count), a);
        expected += count;
    }
    // Characters after the last run refuse the archive too: "abc" with no runs fails, while an
    // empty string with an empty run list gives an empty text.
    if (expected != characters.size())
        return nullptr;
    return text;
}

} // namespace util
