// SPDX-License-Identifier: MIT
// The rules active for one newsgroup, compiled once from their dictionaries
// (NBRuleDictionary.h) and applied to every new header and to selections.
// Applying answers a mask of actions; colour, read flag and score are set on
// the item itself, removing (kill) and queueing for download are the caller's.
//
// Immutable after ruleSetWithList(): header-load threads and the main thread
// may apply one rule set at the same time; applying changes only the item
// passed in, which belongs to the calling thread. Shared through shared_ptr so
// a replaced set lives on while a caller still holds it.
#pragma once

#include "StringEncoding.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class NBListItem;
class NBNewsgroup;
class NBRulePattern;

class NBRuleSet {
public:
    enum class FilterType : int32_t {
        Unknown = -1, // a type name the engine does not know: never applies
        Subject = 0,
        From = 1,
        Size = 2,
        Score = 3,
        DatePosted = 4,
        Newsgroup = 5,
        CrosspostCount = 6,
        MessageID = 7,
        References = 8,
    };
    enum class ActionType : int32_t {
        StopEvaluatingRules = 0,
        SetColor = 1,
        Kill = 2,
        MarkRead = 3,
        AddToDownloads = 4,
        ChangeScore = 5,
    };
    // Bits of the answered mask: 1 shifted left by the action's code.
    static constexpr uint32_t kStopMask = 1u << 0;
    static constexpr uint32_t kSetColorMask = 1u << 1;
    static constexpr uint32_t kKillMask = 1u << 2;
    static constexpr uint32_t kMarkReadMask = 1u << 3;
    static constexpr uint32_t kAddToDownloadsMask = 1u << 4;
    static constexpr uint32_t kChangeScoreMask = 1u << 5;
    // Index of a regular-expression comparison.
    static constexpr int64_t kSelectionRegex = 5;

    struct Filter {
        FilterType type = FilterType::Subject;
        bool newsgroupMatched = false; // Newsgroup filters: the set's own group matched
        int64_t selection = 0;
        int64_t number = 0;                           // numeric filters
        std::string text;                             // text filters, in lower case
        std::shared_ptr<const NBRulePattern> pattern; // regex filters; none when it did not compile
    };
    struct Action {
        ActionType type = ActionType::Kill;
        int64_t value = 0; // colour or points
    };
    struct Rule {
        bool any = false;
        std::vector<Filter> filters;
        std::vector<Action> actions;
        // Set on the first of consecutive poster kill rules kept as ordinary
        // rules (behind a stop rule): their whole From texts in lower case and
        // the run's length, so the run costs one lookup per item.
        std::shared_ptr<const std::unordered_set<std::string>> killRun;
        size_t killRunLength = 0;
    };

    // Compiles the rule dictionaries for `newsgroup` (which may be null: no
    // own name then). Answers nullptr when the list yields nothing to apply.
    static std::shared_ptr<NBRuleSet> ruleSetWithList(const platform::ValueArray& list,
                                                      const std::shared_ptr<NBNewsgroup>& newsgroup);
    ~NBRuleSet();
    NBRuleSet(const NBRuleSet&) = delete;
    NBRuleSet& operator=(const NBRuleSet&) = delete;

    int32_t ruleCount() const { return static_cast<int32_t>(m_rules.size()); }
    const std::vector<Rule>& rules() const { return m_rules; }
    // Whole From texts of posters whose posts are killed outright (exact case).
    const std::unordered_set<std::string>& postersToKill() const { return m_postersToKill; }

    // Runs the set on one item: resets its points, applies the rules in order
    // until one stops evaluation; answers the mask without the stop bit.
    uint32_t applyRulesToItem(NBListItem& item, platform::StringEncoding encoding) const;
    // The mask of one compiled rule (the stop bit included).
    uint32_t applyRule(const Rule& rule, NBListItem& item, platform::StringEncoding encoding) const;

    // The caller must load the items' cross-posts before applying.
    bool requiresCrossposts() const { return m_requiresCrossposts; }
    // The caller must load the messages' references before applying.
    bool requiresReferences() const { return m_requiresReferences; }

    // The text comparison of selection 0 (contains) to 4 (is equal), ignoring
    // letter case; false for any other selection. An empty text is found
    // nowhere, so only "does not contain" and an equally empty string match it.
    static bool string(std::string_view subject, std::string_view text, int64_t selection);

    // Texts of the item under evaluation, read once per application (internal).
    struct ItemTexts;

private:
    NBRuleSet() = default;
    uint32_t applyRule(const Rule& rule, ItemTexts& texts) const;
    bool initWithList(const platform::ValueArray& list, const std::shared_ptr<NBNewsgroup>& newsgroup);

    std::vector<Rule> m_rules;
    std::unordered_set<std::string> m_postersToKill;
    bool m_requiresCrossposts = false;
    bool m_requiresReferences = false;
};
