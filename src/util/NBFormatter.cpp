// SPDX-License-Identifier: MIT
#include "NBFormatter.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <string>

namespace util {

struct NBFormatter::Impl {
    struct Closer {
        void operator()(UNumberFormat* f) const { unum_close(f); }
    };
    std::unique_ptr<UNumberFormat, Closer> format;
};

namespace {

// The locale the environment names for numbers. ICU's own default is fixed by
// its first use, which may come before the program has set its locale from
// the environment: a count would then be written one way in one run and
// another way in the next.
std::string environmentLocale() {
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX")
            return "en_US_POSIX";
        return name;
    }
    return {};
}

} // namespace

NBFormatter::NBFormatter(std::string_view locale) : m_impl(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = locale.empty() ? environmentLocale() : std::string(locale);
    m_impl->format.reset(
        unum_open(UNUM_DECIMAL, nullptr, 0, name.empty() ? nullptr : name.c_str(), nullptr, &status));
    if (U_FAILURE(status))
        m_impl->format.reset();
}

NBFormatter::~NBFormatter() = default;

std::string NBFormatter::format(std::int64_t number) const {
    std::lock_guard lock(m_mutex);
    if (!m_impl->format)
        return std::to_string(number);
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unum_formatInt64(m_impl->format.get(), number, buffer, 64, nullptr, &status);
    if (U_FAILURE(status))
        return std::to_string(number);
    char utf8[256];
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &utf8Length, buffer, length, &status);
    if (U_FAILURE(status))
        return std::to_string(number);
    return std::string(utf8, static_cast<size_t>(utf8Length));
}

std::string NBFormatter::formattedNumber(std::int64_t number) {
    static const NBFormatter shared;
    return shared.format(number);
}

} // namespace util
