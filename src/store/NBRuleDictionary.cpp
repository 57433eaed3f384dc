// SPDX-License-Identifier: MIT
#include "NBRuleDictionary.h"

#include "LocalizedStrings.h"
#include "UserDefaults.h"
#include "Uuid.h"

namespace store {

namespace {

// Fills the first "%@" of a localized format; the name is inserted as text,
// never read as a format.
std::string substituteObject(std::string format, std::string_view object) {
    std::string::size_type at = format.find("%@");
    // A translation without the placeholder comes back unchanged, so the name is then left out of
    // the title.
    if (at != std::string::npos)
        format.replace(at, 2, object);
    return format;
}

} // namespace

// One "From" equals filter and one "Kill" action is the exact shape that posterKillName() in
// NBRuleSet.cpp looks for. Adding a second filter or action here would turn the result into an
// ordinary rule that is evaluated filter by filter.
platform::ValueDictionary killRuleForAddress(std::string_view fullName) {
    platform::ValueDictionary filter{{kRuleTypeKey, platform::Value(kRuleFilterNames[1])},
                                     {kRuleSelectionKey, platform::Value(kRuleSelectionIsEqual)},
                                     {kRuleTextKey, platform::Value(fullName)}};
    platform::ValueDictionary action{{kRuleTypeKey, platform::Value(kRuleActionNames[2])}};
    return platform::ValueDictionary{
        {kRuleNameKey, platform::Value(substituteObject(platform::localizedString("Ignore %@"), fullName))},
        {kRuleAnyOrAllKey, platform::Value(kRuleAny)},
        {kRuleFiltersKey, platform::Value(platform::ValueArray{platform::Value(std::move(filter))})},
        {kRuleActionsKey, platform::Value(platform::ValueArray{platform::Value(std::move(action))})},
        {kRuleActiveKey, platform::Value(true)},
        {kRuleUuidKey, platform::Value(platform::Uuid::createString())},
    };
}

void addKillRuleForAddress(platform::UserDefaults& defaults, std::string_view fullName) {
    // The whole array is read, extended and stored back. Nothing looks for an equal rule first, so
    // adding the same name twice leaves two rules that differ in their "uuid".
    platform::ValueArray rules = defaults.arrayForKey(NBPrefKeyRuleList).value_or(platform::ValueArray{});
    rules.emplace_back(killRuleForAddress(fullName));
    defaults.setObject(platform::Value(std::move(rules)), NBPrefKeyRuleList);
    defaults.synchronize();
}

} // namespace store
