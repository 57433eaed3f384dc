// SPDX-License-Identifier: MIT
// Checks words against the desktop's spelling dictionaries through Enchant 2
// (Hunspell dictionaries first). One dictionary per checker, chosen from the
// user's language, else English (US), else the first one installed.
//
// Threads: one thread at a time (the composer's main thread). Fails soft:
// without a dictionary isAvailable() is false and every word passes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class NBSpellChecker {
public:
    // A checker for the language tag ("de_DE"); empty: the user's language.
    explicit NBSpellChecker(std::string language = {});
    ~NBSpellChecker();
    NBSpellChecker(const NBSpellChecker&) = delete;
    NBSpellChecker& operator=(const NBSpellChecker&) = delete;

    bool isAvailable() const { return m_dict != nullptr; }
    // The tag of the dictionary in use; empty when none.
    const std::string& language() const { return m_language; }
    // A word (UTF-8) the dictionary knows, or any word without a dictionary.
    bool check(std::string_view word) const;

private:
    struct BrokerFree {
        void operator()(struct str_enchant_broker* broker) const;
    };
    struct DictFree {
        struct str_enchant_broker* broker;
        void operator()(struct str_enchant_dict* dict) const;
    };
    // The dictionary goes before its broker.
    std::unique_ptr<struct str_enchant_broker, BrokerFree> m_broker;
    std::unique_ptr<struct str_enchant_dict, DictFree> m_dict;
    std::string m_language;
};
