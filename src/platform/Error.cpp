// SPDX-License-Identifier: MIT
#include "Error.h"

#include "LocalizedStrings.h"

namespace platform {

// Builds the program's own errors and reads their texts and network code back from the user info
// dictionary. Parts that were not given have no entry, and the readers treat an entry of the wrong
// type like a missing one.
Error Error::nimbrelError(std::int64_t code, std::string description, std::string recoverySuggestion,
                          std::optional<int> nntpErr) {
    ValueDictionary info;
    if (!description.empty())
        info.emplace(LocalizedDescriptionKey, std::move(description));
    if (!recoverySuggestion.empty())
        info.emplace(LocalizedRecoverySuggestionKey, std::move(recoverySuggestion));
    // Tests whether a code was given, not its value, so a code of 0 is stored too.
    if (nntpErr)
        info.emplace(NNTPErrKey, *nntpErr);
    return Error(NimbrelErrorDomain, code, std::move(info));
}

std::string Error::localizedDescription() const {
    auto it = m_userInfo.find(LocalizedDescriptionKey);
    if (it != m_userInfo.end() && it->second.string())
        return *it->second.string();
    // Code 5 in domain "D" ends the text with "(D error 5.)"; only the sentence before it is
    // localized.
    return localizedString("The operation couldn't be completed.") + " (" + m_domain + " error " +
           std::to_string(m_code) + ".)";
}

std::string Error::localizedRecoverySuggestion() const {
    auto it = m_userInfo.find(LocalizedRecoverySuggestionKey);
    if (it != m_userInfo.end() && it->second.string())
        return *it->second.string();
    return {};
}

std::optional<int> Error::nntpErr() const {
    auto it = m_userInfo.find(NNTPErrKey);
    if (it == m_userInfo.end() || !it->second.intValue())
        return std::nullopt;
    return static_cast<int>(*it->second.intValue());
}

} // namespace platform
