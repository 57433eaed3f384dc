// SPDX-License-Identifier: MIT
// An error object as handed to the user interface: domain, code and a user
// info dictionary holding the description, the recovery suggestion and, for
// network errors, the NNTPErr code under "NBErrorNNTPErr". A plain value.
#pragma once

#include "Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class Error {
public:
    static constexpr const char* NimbrelErrorDomain = "NimbrelErrorDomain";
    static constexpr const char* LocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* LocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
    static constexpr const char* NNTPErrKey = "NBErrorNNTPErr";

    Error(std::string domain, std::int64_t code, ValueDictionary userInfo = {})
        : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo)) {}

    // An error of NimbrelErrorDomain with the texts given (either may be empty,
    // then left out) and, when set, the NNTPErr code under "NBErrorNNTPErr".
    static Error nimbrelError(std::int64_t code, std::string description, std::string recoverySuggestion,
                              std::optional<int> nntpErr = std::nullopt);

    const std::string& domain() const { return m_domain; }
    std::int64_t code() const { return m_code; }
    const ValueDictionary& userInfo() const { return m_userInfo; }

    // The description from the user info, else a generic text naming the
    // domain and code.
    std::string localizedDescription() const;
    // Empty when there is none.
    std::string localizedRecoverySuggestion() const;
    std::optional<int> nntpErr() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string m_domain;
    std::int64_t m_code;
    ValueDictionary m_userInfo;
};

} // namespace platform
