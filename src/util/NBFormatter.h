// SPDX-License-Identifier: MIT
// Counts written with the locale's grouping separators ("1,234,567"). One
// shared formatter serves formattedNumber() under its lock, since ICU number
// formatters are not safe for concurrent use; any thread may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace util {

class NBFormatter {
public:
    // A formatter for a locale ("en_US", "de_DE"); empty means the default locale.
    explicit NBFormatter(std::string_view locale = {});
    ~NBFormatter();
    NBFormatter(const NBFormatter&) = delete;
    NBFormatter& operator=(const NBFormatter&) = delete;

    std::string format(std::int64_t number) const;

    // With the shared formatter of the default locale.
    static std::string formattedNumber(std::int64_t number);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    mutable std::mutex m_mutex;
};

} // namespace util
