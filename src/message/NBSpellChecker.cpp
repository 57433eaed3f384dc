// SPDX-License-Identifier: MIT
#include "NBSpellChecker.h"

#include <QLocale>

#include <enchant.h>

#include <vector>

void NBSpellChecker::BrokerFree::operator()(EnchantBroker* broker) const {
    enchant_broker_free(broker);
}

// Enchant frees a dictionary through the broker that issued it, so the deleter carries that
// pointer, and the broker must still be alive when this runs.
void NBSpellChecker::DictFree::operator()(EnchantDict* dict) const {
    if (broker)
        enchant_broker_free_dict(broker, dict);
}

// The dictionary's deleter takes its pointer from m_broker, which works because m_broker is
// declared, and so initialized, first.
NBSpellChecker::NBSpellChecker(std::string language)
    : m_broker(enchant_broker_init()), m_dict(nullptr, DictFree{m_broker.get()}) {
    if (!m_broker)
        return;
    // Hunspell's dictionaries are what Debian installs for every language.
    enchant_broker_set_ordering(m_broker.get(), "*", "hunspell,aspell,hspell");
    std::vector<std::string> tags;
    if (language.empty())
        language = QLocale::system().name().toStdString();
    // "de_DE" makes the order de_DE, de, en_US, en. The "C" locale names no language, so it goes
    // straight to English.
    if (!language.empty() && language != "C") {
        tags.push_back(language);
        if (size_t cut = language.find('_'); cut != std::string::npos)
            tags.push_back(language.substr(0, cut));
    }
    tags.emplace_back("en_US");
    tags.emplace_back("en");
    for (const std::string& tag : tags)
        if (enchant_broker_dict_exists(m_broker.get(), tag.c_str())) {
            // A dictionary that is listed may still fail to load; the loop then tries the next
            // tag.
            m_dict.reset(enchant_broker_request_dict(m_broker.get(), tag.c_str()));
            if (m_dict) {
                m_language = tag;
                return;
            }
        }
    // Any dictionary at all rather than none.
    std::string first;
    // Enchant calls this once per dictionary before returning. The callback is a plain C function
    // pointer and cannot capture, so the first tag travels out through the data argument.
    enchant_broker_list_dicts(
        m_broker.get(),
        [](const char* const tag, const char* const, const char* const, const char* const, void* data) {
            auto* chosen = static_cast<std::string*>(data);
            if (chosen->empty())
                *chosen = tag;
        },
        &first);
    if (!first.empty()) {
        m_dict.reset(enchant_broker_request_dict(m_broker.get(), first.c_str()));
        if (m_dict)
            m_language = first;
    }
}

NBSpellChecker::~NBSpellChecker() = default;

// The length is passed explicitly because a string_view need not end in a null character.
bool NBSpellChecker::check(std::string_view word) const {
    if (!m_dict || word.empty())
        return true;
    // Positive: misspelt; negative: the dictionary failed, which is no reason to mark a word.
    return enchant_dict_check(m_dict.get(), word.data(), static_cast<ssize_t>(word.size())) <= 0;
}
