// SPDX-License-Identifier: MIT
#include "NBRuleSet.h"

#include "Log.h"
#include "NBFile.h"
#include "NBListItem.h"
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBRuleDictionary.h"
#include "NBRulePattern.h"
#include "TextEncoding.h"
#include "UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace {

using FilterType = NBRuleSet::FilterType;
using ActionType = NBRuleSet::ActionType;

bool isAscii(std::string_view text) {
    // The bytes are read as unsigned: where char is signed, a byte such as 0xC3 would be negative
    // and pass the test below. Empty text counts as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Encodings in which every ASCII byte stands for itself, so ASCII text needs
// no conversion (the common case of a header load).
bool isAsciiCompatible(platform::StringEncoding encoding) {
    // Leaving an encoding out of this list costs a conversion for each text; adding one in which
    // an ASCII byte can mean something else would make reread() skip a conversion it needs.
    switch (encoding) {
    case platform::ASCIIStringEncoding:
    case platform::UTF8StringEncoding:
    case platform::ISOLatin1StringEncoding:
    case platform::ISOLatin2StringEncoding:
    case platform::WindowsCP1250StringEncoding:
    case platform::WindowsCP1251StringEncoding:
    case platform::WindowsCP1252StringEncoding:
    case platform::WindowsCP1253StringEncoding:
    case platform::WindowsCP1254StringEncoding:
    case platform::ISOLatin3StringEncoding:
    case platform::ISOLatin4StringEncoding:
    case platform::ISOLatinCyrillicStringEncoding:
    case platform::ISOLatinArabicStringEncoding:
    case platform::ISOLatinGreekStringEncoding:
    case platform::ISOLatinHebrewStringEncoding:
    case platform::ISOLatin5StringEncoding:
    case platform::ISOLatin6StringEncoding:
    case platform::ISOLatin7StringEncoding:
    case platform::ISOLatin8StringEncoding:
    case platform::ISOLatin9StringEncoding:
    case platform::KOI8RStringEncoding:
    case platform::KOI8UStringEncoding:
        return true;
    default:
        return false;
    }
}

// Header text is stored one character per received byte; rules see it in the
// newsgroup's encoding. Text that converts neither way is compared as stored.
std::string reread(std::string stored, platform::StringEncoding encoding) {
    // Both tests are needed: a byte of 0x80 or more depends on the encoding even in the listed
    // ones, and in an unlisted encoding even plain ASCII bytes may stand for other characters.
    if (isAsciiCompatible(encoding) && isAscii(stored))
        return stored;
    std::optional<std::string> text = util::decodeWithEncoding(stored, encoding);
    return text ? std::move(*text) : std::move(stored);
}

std::string foldCase(std::string_view text) {
    // One non-ASCII byte sends the whole text to the Unicode routine; the loop below handles the
    // ASCII letters and does not depend on the locale. Filter texts and item texts both go through
    // this function, so a comparison sees the same folding on each side.
    if (!isAscii(text))
        return util::lowercaseText(text);
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool hasPrefix(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool hasSuffix(std::string_view s, std::string_view p) {
    // The size test must come first: the sizes are unsigned, so with a longer suffix the
    // subtraction would wrap to a huge position and compare() would throw.
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Both sides already folded.
bool matchFolded(std::string_view subject, std::string_view text, int64_t selection) {
    // An empty text is found nowhere: an unfinished rule must not match every post.
    switch (selection) {
    case 0:
        return !text.empty() && subject.find(text) != std::string_view::npos;
    // The exact opposite of selection 0, so an empty text, which counts as found nowhere, gives
    // true here.
    case 1:
        return text.empty() || subject.find(text) == std::string_view::npos;
    case 2:
        return !text.empty() && hasPrefix(subject, text);
    case 3:
        return !text.empty() && hasSuffix(subject, text);
    // Equality has no test for an empty text: an empty filter text equals an empty subject and
    // nothing else.
    case 4:
        return subject == text;
    default:
        return false;
    }
}

// Decides how compileFilter() keeps the "Text" entry: as folded text or an expression for these
// types, as a number for the others.
bool isTextType(FilterType type) {
    return type == FilterType::Subject || type == FilterType::From || type == FilterType::Newsgroup ||
           type == FilterType::MessageID || type == FilterType::References;
}

// The filter's comparison of one text: its expression or its kept text.
// `folded`, when given, is the text in lower case.
bool compareText(const NBRuleSet::Filter& filter, std::string_view text,
                 const std::string* folded = nullptr) {
    // An expression gets the text unfolded, and patterns are compiled without a caseless option,
    // so case counts unless the pattern itself says otherwise. A pattern that failed to compile is
    // null and matches nothing.
    if (filter.selection == NBRuleSet::kSelectionRegex)
        return filter.pattern && filter.pattern->matches(text);
    if (filter.selection < 0 || filter.selection > 4)
        return false;
    // The caller's folded copy must come from the same text. Passing it saves folding a subject or
    // poster again for each filter that looks at it.
    if (folded)
        return matchFolded(*folded, filter.text, filter.selection);
    return matchFolded(foldCase(text), filter.text, filter.selection);
}

// The pointer leads into the dictionary, so it holds only while the dictionary lives and the entry
// stays in it.
const platform::Value* entry(const platform::ValueDictionary& dict, std::string_view key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

std::string stringEntry(const platform::ValueDictionary& dict, std::string_view key) {
    const platform::Value* value = entry(dict, key);
    // A missing key and a value of another type both end as an empty string; callers cannot tell
    // them apart.
    const std::string* text = value ? value->string() : nullptr;
    return text ? *text : std::string();
}

// A missing or non-numeric value counts as 0.
int64_t numberEntry(const platform::ValueDictionary& dict, std::string_view key) {
    const platform::Value* value = entry(dict, key);
    return value ? value->toInt64(0) : 0;
}

// The leading decimal number of a text, with optional sign after leading
// white space, held to 32 bits; 0 when there is none.
int64_t integerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // One more than the largest 32-bit value, so that the magnitude of the smallest one fits
    // before the sign is applied. Holding the value here at each digit keeps the next
    // multiplication far inside 64 bits however many digits follow. "-2147483648" comes out
    // exactly, "3000000000" becomes 2147483647, and "12 days" gives 12.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(kLimit, value * 10 + (text[i] - '0'));
    value = negative ? -value : value;
    return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max());
}

std::optional<FilterType> filterType(std::string_view name) {
    if (name == store::kRuleCrosspostsFilterName)
        return FilterType::Newsgroup;
    // The position in the name array is cast straight to the enumerator, so both must stay in the
    // same order. "Crossposts" is handled above because it has no position of its own.
    for (size_t i = 0; i < store::kRuleFilterNames.size(); ++i)
        if (store::kRuleFilterNames[i] == name)
            return static_cast<FilterType>(i);
    return std::nullopt;
}

std::optional<ActionType> actionType(std::string_view name) {
    // As with filters, the position is the code. It is also the bit number in the mask that
    // applyRule() returns, so reordering the names or the enumerators changes what callers read
    // from that mask.
    for (size_t i = 0; i < store::kRuleActionNames.size(); ++i)
        if (store::kRuleActionNames[i] == name)
            return static_cast<ActionType>(i);
    return std::nullopt;
}

bool hasStopAction(const platform::ValueDictionary& rule) {
    const platform::Value* actions = entry(rule, store::kRuleActionsKey);
    if (!actions || !actions->array())
        return false;
    // It is enough that the rule contains the action; whether the rule will match depends on the
    // item and is not known here.
    for (const platform::Value& action : *actions->array())
        if (const platform::ValueDictionary* dict = action.dictionary())
            if (actionType(stringEntry(*dict, store::kRuleTypeKey)) == ActionType::StopEvaluatingRules)
                return true;
    return false;
}

// The whole From text of a poster kill rule (one "From" equals filter, one
// "Kill" action), or nothing.
std::optional<std::string> posterKillName(const platform::ValueDictionary& rule) {
    const platform::Value* filters = entry(rule, store::kRuleFiltersKey);
    const platform::Value* actions = entry(rule, store::kRuleActionsKey);
    // The shape must be exact, since a further filter could narrow the rule and a further action
    // would be lost in a plain name lookup. The any/all setting is not consulted: with one filter
    // both give the same answer.
    if (!filters || !actions || !filters->array() || !actions->array() || filters->array()->size() != 1 ||
        actions->array()->size() != 1)
        return std::nullopt;
    const platform::ValueDictionary* filter = filters->array()->front().dictionary();
    const platform::ValueDictionary* action = actions->array()->front().dictionary();
    if (!filter || !action || filterType(stringEntry(*filter, store::kRuleTypeKey)) != FilterType::From ||
        numberEntry(*filter, store::kRuleSelectionKey) != store::kRuleSelectionIsEqual ||
        actionType(stringEntry(*action, store::kRuleTypeKey)) != ActionType::Kill)
        return std::nullopt;
    // A filter without a "Text" entry yields an empty name, which is still a name and not
    // "nothing".
    return stringEntry(*filter, store::kRuleTextKey);
}

NBRuleSet::Filter compileFilter(const platform::ValueDictionary& dict, const std::string& newsgroupName,
                                bool hasNewsgroup) {
    NBRuleSet::Filter filter;
    std::string typeName = stringEntry(dict, store::kRuleTypeKey);
    std::optional<FilterType> type = filterType(typeName);
    if (!type) {
        platform::debugLogf("unknown rule filter type: %s", typeName.c_str());
        // The filter is kept, not dropped, and evaluate() answers nothing for it. If it is the
        // first filter of an "all" rule, the rule therefore fails; a later one leaves the result
        // so far as it was.
        filter.type = FilterType::Unknown;
        return filter;
    }
    filter.type = *type;
    filter.selection = numberEntry(dict, store::kRuleSelectionKey);
    std::string text = stringEntry(dict, store::kRuleTextKey);
    if (!isTextType(filter.type)) {
        // The number is held to 32 bits here, which is what lets evaluate() multiply days by 86400
        // without overflow.
        filter.number = integerValue(text);
        return filter;
    }
    if (filter.selection == NBRuleSet::kSelectionRegex) {
        std::string error;
        // On failure the filter stays in the rule with a null pattern, so it counts as false
        // instead of disappearing and widening an "all" rule.
        filter.pattern = NBRulePattern::compile(text, &error);
        if (!filter.pattern)
            platform::debugLogf("regex compile error: %s", error.c_str());
    } else {
        filter.text = foldCase(text);
    }
    // The newsgroup's own name is the same for every item, so it is compared once here. This has
    // to follow the block above, because compareText() reads the pattern or the folded text set
    // there.
    if (filter.type == FilterType::Newsgroup && hasNewsgroup)
        filter.newsgroupMatched = compareText(filter, newsgroupName);
    return filter;
}

std::optional<NBRuleSet::Action> compileAction(const platform::ValueDictionary& dict) {
    std::string typeName = stringEntry(dict, store::kRuleTypeKey);
    std::optional<ActionType> type = actionType(typeName);
    if (!type) {
        platform::debugLogf("unknown rule action type: %s", typeName.c_str());
        // Unlike an unknown filter, an unknown action is dropped, and the rule's other actions
        // still apply.
        return std::nullopt;
    }
    NBRuleSet::Action action;
    action.type = *type;
    // Only these two actions carry a value; for the others it keeps the default of the type.
    if (action.type == ActionType::SetColor)
        action.value = numberEntry(dict, store::kRuleColorKey);
    else if (action.type == ActionType::ChangeScore)
        action.value = numberEntry(dict, store::kRulePointsKey);
    return action;
}

const NBMessage* asMessage(const NBListItem& item) {
    return dynamic_cast<const NBMessage*>(&item);
}
const NBFile* asFile(const NBListItem& item) {
    return dynamic_cast<const NBFile*>(&item);
}

std::optional<std::string> posterFullName(const NBListItem& item, platform::StringEncoding encoding) {
    NBRef<NBDatabaseObjectID> posterid = item.posterid();
    if (!posterid)
        return std::nullopt;
    // The object is held in a local because the poster pointer below leads into it. An object that
    // is not a poster gives no name, which makes a From filter not applicable, as opposed to
    // false.
    NBRef<NBDatabaseObject> object = posterid->object();
    const NBPoster* poster = dynamic_cast<const NBPoster*>(object.get());
    if (!poster)
        return std::nullopt;
    return reread(poster->fullName(), encoding);
}

std::optional<std::string> messageIDText(const NBListItem& item) {
    std::string id;
    if (const NBMessage* message = asMessage(item)) {
        id = message->messageid();
    } else if (const NBFile* file = asFile(item)) {
        // A file is known by the id of its first part. When that slot is empty the answer is
        // nothing, even if later parts are present.
        std::vector<NBFile::Slot> parts = file->parts();
        if (parts.empty() || !parts.front())
            return std::nullopt;
        id = parts.front()->messageid();
    } else {
        return std::nullopt;
    }
    if (id.empty())
        return std::nullopt;
    // Ids are stored one character per byte, so they are widened to UTF-8, the form that filter
    // texts and expressions work on.
    return util::latin1ToUTF8(id);
}

std::optional<std::string> referencesText(const NBListItem& item) {
    const NBMessage* message = asMessage(item);
    if (!message)
        return std::nullopt;
    std::string text;
    bool any = false;
    // A reference is either an id string or a loaded item. Both forms give the same text, so a
    // filter's answer does not depend on what has been loaded: ids a and b become "<a> <b>". An
    // item that is not a message is passed over and adds no separator.
    for (const NBMessage::Reference& reference : message->references()) {
        std::string id;
        if (const std::string* raw = std::get_if<std::string>(&reference)) {
            id = *raw;
        } else if (const NBMessage* loaded =
                       dynamic_cast<const NBMessage*>(std::get<NBRef<NBListItem>>(reference).get())) {
            id = loaded->messageid();
        } else {
            continue;
        }
        if (any)
            text.push_back(' ');
        text += "<" + util::latin1ToUTF8(id) + ">";
        any = true;
    }
    if (!any)
        return std::nullopt;
    return text;
}

std::optional<NBMessage::Crossposts> crossposts(const NBListItem& item) {
    if (const NBMessage* message = asMessage(item))
        return message->crossposts();
    if (const NBFile* file = asFile(item))
        return file->crossposts();
    // Nothing means that the item is of a kind without crossposts. Callers treat that differently
    // from an empty map: the count filter does not apply, whereas an empty map counts as 0.
    return std::nullopt;
}

std::optional<std::string> comparedText(FilterType type, const NBListItem& item) {
    switch (type) {
    case FilterType::MessageID:
        return messageIDText(item);
    case FilterType::References:
        return referencesText(item);
    default:
        return std::nullopt;
    }
}

// Whole seconds since 1970; a date outside what 64 bits hold is clamped.
int64_t wholeSeconds(double seconds) {
    if (std::isnan(seconds))
        return 0;
    // Just below 2^63, about 9.223e18. Converting a double outside the 64-bit range is undefined
    // behaviour, so the clamp must come before the cast; NaN would pass through the clamp and is
    // caught above.
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::trunc(std::clamp(seconds, -kLimit, kLimit)));
}

std::optional<int64_t> numericValue(FilterType type, const NBListItem& item) {
    switch (type) {
    case FilterType::Size:
        return item.sizeBytes();
    case FilterType::Score:
        return item.points();
    case FilterType::DatePosted: {
        std::optional<double> posted = item.postDate();
        if (!posted)
            return std::nullopt;
        int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        int64_t then = wholeSeconds(*posted);
        int64_t age = 0;
        // The age is now minus the post date: 3600 for a post one hour old, negative for a date in
        // the future. With the clock past 1970, overflow takes a date far before 1970, which
        // counts as the greatest age.
        if (__builtin_sub_overflow(now, then, &age))
            age = then < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return age;
    }
    case FilterType::CrosspostCount: {
        std::optional<NBMessage::Crossposts> map = crossposts(item);
        if (!map)
            return std::nullopt;
        return static_cast<int64_t>(map->size());
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// The item being judged and its subject and poster texts, each read once
// however many filters look at it.
struct NBRuleSet::ItemTexts {
    struct Text {
        // Kept apart from the text, because a poster that could not be found also leaves the text
        // empty and must not be looked up again for each filter.
        bool read = false;
        std::optional<std::string> text;
        std::optional<std::string> folded;
    };

    NBListItem& item;
    platform::StringEncoding encoding;
    Text subject;
    Text from;

    const Text& get(FilterType type) {
        // Any type other than Subject is taken as From, so callers pass just these two.
        Text& t = type == FilterType::Subject ? subject : from;
        if (!t.read) {
            t.read = true;
            t.text = type == FilterType::Subject ? std::optional<std::string>(reread(item.name(), encoding))
                                                 : posterFullName(item, encoding);
        }
        return t;
    }
    const std::string* folded(FilterType type) {
        Text& t = type == FilterType::Subject ? subject : from;
        // This does not read the text itself: get() must have been called for the type first, or
        // the answer is null as if the item had no such text.
        if (!t.text)
            return nullptr;
        if (!t.folded)
            t.folded = foldCase(*t.text);
        return &*t.folded;
    }
};

namespace {

// True, false, or nothing when the filter does not apply to the item.
std::optional<bool> evaluate(const NBRuleSet::Filter& filter, NBRuleSet::ItemTexts& texts) {
    const NBListItem& item = texts.item;
    switch (filter.type) {
    case FilterType::Unknown:
        return std::nullopt;
    case FilterType::Size:
    case FilterType::Score:
    case FilterType::DatePosted:
    case FilterType::CrosspostCount: {
        // Selection 0 means less than and 1 greater than. Another selection makes the filter not
        // applicable instead of false.
        if (filter.selection != 0 && filter.selection != 1)
            return std::nullopt;
        std::optional<int64_t> value = numericValue(filter.type, item);
        if (!value)
            return std::nullopt;
        // Days become seconds in 64 bits: a large day count must not wrap.
        int64_t number = filter.type == FilterType::DatePosted ? filter.number * 86400 : filter.number;
        // Both comparisons are strict, so an equal value satisfies neither. For a date filter of 2
        // days the number is 172800: selection 0 takes posts younger than that, selection 1 older
        // ones.
        return filter.selection == 0 ? *value < number : *value > number;
    }
    case FilterType::Newsgroup: {
        // Settled by compileFilter() for the newsgroup's own name; the item's crossposts need not
        // be read.
        if (filter.newsgroupMatched)
            return true;
        std::optional<NBMessage::Crossposts> map = crossposts(item);
        if (!map)
            return false;
        // One group that satisfies the comparison is enough. For "does not contain" this means one
        // group whose name lacks the text, not that all of them lack it.
        for (const auto& [group, index] : *map)
            if (group && compareText(filter, group->name()))
                return true;
        return false;
    }
    case FilterType::Subject:
    case FilterType::From: {
        const std::optional<std::string>& text = texts.get(filter.type).text;
        if (!text)
            return std::nullopt;
        bool regex = filter.selection == NBRuleSet::kSelectionRegex;
        // The folded copy is made on first need and shared by later filters. An expression works
        // on the text as read, so it does not cause one to be made.
        return compareText(filter, *text, regex ? nullptr : texts.folded(filter.type));
    }
    default: {
        std::optional<std::string> text = comparedText(filter.type, item);
        if (!text)
            return std::nullopt;
        return compareText(filter, *text);
    }
    }
}

// Runs of two or more compiled poster kill rules become one lookup of the
// lower-case From text, which is what each of their filters compares.
void markKillRuns(std::vector<NBRuleSet::Rule>& rules, const std::vector<std::optional<std::string>>& names) {
    // Both vectors must have the same length, one name slot per rule. With names none, A, B, C,
    // none the first pass finds no run at 0 and steps to 1; the next finds 1 up to 4, stores a
    // length of 3 and continues at 4.
    for (size_t start = 0; start < rules.size();) {
        size_t end = start;
        while (end < rules.size() && names[end])
            ++end;
        if (end - start >= 2) {
            auto set = std::make_shared<std::unordered_set<std::string>>();
            for (size_t i = start; i < end; ++i)
                set->insert(foldCase(*names[i]));
            // The set goes on the first rule of the run alone. The other rules stay in the list
            // unchanged, and applyRulesToItem() steps over them by the run's length.
            rules[start].killRun = std::move(set);
            rules[start].killRunLength = end - start;
        }
        // Without the step of one for an empty run, a rule that has no name would hold the loop in
        // place.
        start = end == start ? start + 1 : end;
    }
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

} // namespace

NBRuleSet::~NBRuleSet() = default;

std::shared_ptr<NBRuleSet> NBRuleSet::ruleSetWithList(const platform::ValueArray& list,
                                                      const std::shared_ptr<NBNewsgroup>& newsgroup) {
    // Allocation failure is the one exception compiling can meet; it ends here.
    try {
        std::shared_ptr<NBRuleSet> set(new NBRuleSet());
        // A list that yields no rule at all gives null, so callers can skip rule work altogether.
        if (!set->initWithList(list, newsgroup))
            return nullptr;
        return set;
    } catch (const std::bad_alloc&) {
        platform::debugLogf("-[RuleSet initWithList:newsgroup:]: malloc() failed");
        return nullptr;
    }
}

bool NBRuleSet::initWithList(const platform::ValueArray& list,
                             const std::shared_ptr<NBNewsgroup>& newsgroup) {
    const std::string newsgroupName = newsgroup ? newsgroup->name() : std::string();
    bool stopSeen = false;
    std::vector<std::optional<std::string>> killNames; // per compiled rule
    for (const platform::Value& value : list) {
        const platform::ValueDictionary* dict = value.dictionary();
        if (!dict)
            continue;
        // Poster kill rules become one set lookup, unless a stop rule comes
        // first: then they must stay behind it in order.
        if (!stopSeen) {
            if (std::optional<std::string> name = posterKillName(*dict)) {
                // The name is kept unfolded because applyRulesToItem() looks up the unfolded From
                // text in this set. Equal names collapse into one entry.
                m_postersToKill.insert(std::move(*name));
                continue;
            }
        }
        // The flag stays set for the rest of the list. From here on a poster kill rule is compiled
        // as an ordinary rule, because a stop rule that matches the item must be able to prevent
        // it.
        stopSeen = stopSeen || hasStopAction(*dict);
        std::optional<std::string> keptKillName = posterKillName(*dict);

        Rule rule;
        const platform::Value* anyOrAll = entry(*dict, store::kRuleAnyOrAllKey);
        // A missing or unknown setting means that all filters must hold.
        rule.any = anyOrAll && anyOrAll->string() && *anyOrAll->string() == store::kRuleAny;
        if (const platform::Value* filters = entry(*dict, store::kRuleFiltersKey);
            filters && filters->array()) {
            for (const platform::Value& f : *filters->array()) {
                const platform::ValueDictionary* fd = f.dictionary();
                if (!fd)
                    continue;
                // The flag is passed besides the name so that, with no newsgroup, filters are not
                // compared with the empty name; "does not contain" would be true for it.
                Filter filter = compileFilter(*fd, newsgroupName, newsgroup != nullptr);
                // Set when answering a filter can take the item's crossposts. A Newsgroup filter
                // already matched by the newsgroup's own name needs none, so it does not raise the
                // flag.
                m_requiresCrossposts = m_requiresCrossposts || filter.type == FilterType::CrosspostCount ||
                                       (filter.type == FilterType::Newsgroup && !filter.newsgroupMatched);
                m_requiresReferences = m_requiresReferences || filter.type == FilterType::References;
                rule.filters.push_back(std::move(filter));
            }
        }
        if (const platform::Value* actions = entry(*dict, store::kRuleActionsKey);
            actions && actions->array()) {
            for (const platform::Value& a : *actions->array()) {
                const platform::ValueDictionary* ad = a.dictionary();
                if (!ad)
                    continue;
                if (std::optional<Action> action = compileAction(*ad))
                    rule.actions.push_back(*action);
            }
        }
        m_rules.push_back(std::move(rule));
        // Pushed for every compiled rule, with or without a name, so that markKillRuns() can use
        // one index for both vectors.
        killNames.push_back(std::move(keptKillName));
    }
    markKillRuns(m_rules, killNames);
    return !m_rules.empty() || !m_postersToKill.empty();
}

uint32_t NBRuleSet::applyRulesToItem(NBListItem& item, platform::StringEncoding encoding) const {
    // One set of texts serves all rules, so the subject and poster are each converted at most once
    // per item.
    ItemTexts texts{item, encoding, {}, {}};
    if (!m_postersToKill.empty()) {
        const std::optional<std::string>& poster = texts.get(FilterType::From).text;
        // A listed poster ends the work at once: no rule runs, and the item's points, color and
        // read state stay as they were.
        if (poster && m_postersToKill.count(*poster))
            return kKillMask;
    }
    // Points start from zero so that applying the rules again does not add to the last result. A
    // Score filter therefore sees what earlier rules of this same pass have added.
    item.setPoints(0);
    uint32_t mask = 0;
    for (size_t i = 0; i < m_rules.size();) {
        const Rule& rule = m_rules[i];
        if (rule.killRun) {
            // Same answer as applying each rule of the run: they only kill.
            const std::string* from =
                texts.get(FilterType::From).text ? texts.folded(FilterType::From) : nullptr;
            if (from && rule.killRun->count(*from))
                mask |= kKillMask;
            // The whole run was answered by the one lookup. Stepping by one would evaluate its
            // remaining rules again.
            i += rule.killRunLength;
            continue;
        }
        mask |= applyRule(rule, texts);
        // Tested after the rule has been applied, so the other actions of a stop rule still take
        // effect. The bit only steers this loop and is removed from the answer below.
        if (mask & kStopMask)
            break;
        ++i;
    }
    return mask & ~kStopMask;
}

uint32_t NBRuleSet::applyRule(const Rule& rule, NBListItem& item, platform::StringEncoding encoding) const {
    // Applies a single rule on its own: the poster set is not consulted, the points are not reset
    // first, and a stop bit stays in the returned mask.
    ItemTexts texts{item, encoding, {}, {}};
    return applyRule(rule, texts);
}

uint32_t NBRuleSet::applyRule(const Rule& rule, ItemTexts& texts) const {
    NBListItem& item = texts.item;
    bool result = false;
    for (const Filter& filter : rule.filters) {
        // A filter that does not apply leaves the result of the filters before it. In an "all"
        // rule, true followed by nothing stays true, but nothing as the first answer meets the
        // initial false and fails the rule.
        if (std::optional<bool> r = evaluate(filter, texts))
            result = *r;
        if (result) {
            if (rule.any)
                break;
        } else if (!rule.any) {
            return 0;
        }
    }
    // A rule without filters ends here too, since the result starts as false: an empty rule
    // matches no item.
    if (!result || rule.actions.empty())
        return 0;
    uint32_t mask = 0;
    for (const Action& action : rule.actions) {
        switch (action.type) {
        case ActionType::SetColor:
            item.setColor(static_cast<uint32_t>(action.value));
            break;
        case ActionType::MarkRead:
            item.setRead(true);
            break;
        case ActionType::ChangeScore:
            // The sum is held at the ends of the 64-bit range, so a large score cannot wrap to the
            // opposite sign.
            item.setPoints(saturatingAdd(item.points(), action.value));
            break;
        // These change nothing on the item. They are reported through their bit, and it is for the
        // caller to act on it.
        case ActionType::StopEvaluatingRules:
        case ActionType::Kill:
        case ActionType::AddToDownloads:
            break;
        default:
            platform::conditionFailed(
                platform::formatString("unknown rule type: %i", static_cast<int>(action.type)));
            continue;
        }
        // The action code is the bit number: "Kill" has code 2 and sets 1 << 2, which is 4.
        // Repeated actions of one type set the same bit once.
        mask |= 1u << static_cast<int>(action.type);
    }
    return mask;
}

bool NBRuleSet::string(std::string_view subject, std::string_view text, int64_t selection) {
    // Expressions are not handled here: a selection outside 0 to 4 is false. Both texts are folded
    // on each call, so neither needs to be prepared by the caller.
    if (selection < 0 || selection > 4)
        return false;
    return matchFolded(foldCase(subject), foldCase(text), selection);
}
