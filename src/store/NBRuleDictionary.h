// SPDX-License-Identifier: MIT
// The rule dictionary form shared by the rule editor, the sidebar's
// per-newsgroup activation and the rule engine: the "NBRuleList" setting is
// an array of these dictionaries, filters and actions named by their English
// type names, comparisons by index. Also the poster kill rule that the item
// list's ignore-poster command appends. Stateless helpers; the writer runs on
// the main thread like every other settings editor.
#pragma once

#include "NBAppPrefKeys.h"
#include "Value.h"

#include <array>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace store {

using platform::NBPrefKeyRuleList;

// Keys of a rule dictionary.
inline constexpr char kRuleNameKey[] = "Name";
inline constexpr char kRuleAnyOrAllKey[] = "AnyOrAll";
inline constexpr char kRuleFiltersKey[] = "Filters";
inline constexpr char kRuleActionsKey[] = "Actions";
inline constexpr char kRuleActiveKey[] = "Active";
inline constexpr char kRuleUuidKey[] = "uuid";
// Keys of filter and action dictionaries.
inline constexpr char kRuleTypeKey[] = "Type";
inline constexpr char kRuleSelectionKey[] = "Selection";
inline constexpr char kRuleTextKey[] = "Text";
inline constexpr char kRuleColorKey[] = "Color";
inline constexpr char kRulePointsKey[] = "Points";

inline constexpr char kRuleAny[] = "Any";
inline constexpr char kRuleAll[] = "All";

// Filter type names by code; "Crossposts" is a second name of code 5.
inline constexpr std::array<std::string_view, 9> kRuleFilterNames = {
    "Subject",         "From",      "Size",      "Score", "Date Posted", "Newsgroup",
    "Crosspost Count", "MessageID", "References"};
inline constexpr std::string_view kRuleCrosspostsFilterName = "Crossposts";
// Action type names by code.
inline constexpr std::array<std::string_view, 6> kRuleActionNames = {
    "Stop evaluating rules", "Set Color", "Kill", "Mark read", "Add to downloads", "Change score"};

// Comparison index of "is equal to" for text filters.
inline constexpr int kRuleSelectionIsEqual = 4;

// A new rule dictionary ("Ignore <name>") that kills every post whose whole
// From text is `fullName`: one "From" filter with "Selection" 4, one "Kill"
// action, active, with a new "uuid".
platform::ValueDictionary killRuleForAddress(std::string_view fullName);

// Appends killRuleForAddress(fullName) to "NBRuleList" in `defaults` and
// writes the settings. A stored value that is not an array is replaced.
void addKillRuleForAddress(platform::UserDefaults& defaults, std::string_view fullName);

} // namespace store
