// SPDX-License-Identifier: MIT
// A set of Unicode characters for the trimming and removing helpers: either
// an explicit list or a Unicode property. Immutable; share it freely.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace util {

class CharacterSet {
public:
    // The characters of a UTF-8 text.
    static CharacterSet withCharactersInString(std::string_view utf8);
    static CharacterSet whitespace();            // spaces and tabs
    static CharacterSet whitespaceAndNewlines(); // plus line and paragraph ends
    static CharacterSet punctuation();
    static CharacterSet alphanumerics();

    bool contains(char32_t c) const { return m_test(c); }

private:
    explicit CharacterSet(std::function<bool(char32_t)> test) : m_test(std::move(test)) {}
    std::function<bool(char32_t)> m_test;
};

} // namespace util
