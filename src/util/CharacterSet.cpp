// SPDX-License-Identifier: MIT
#include "CharacterSet.h"

#include "UnicodeText.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace util {

// Builds sets as predicates: a listed set searches its sorted code points, the others wrap a
// Unicode property test. An empty text gives a set that contains nothing.
CharacterSet CharacterSet::withCharactersInString(std::string_view utf8) {
    auto members = std::make_shared<std::vector<char32_t>>();
    size_t i = 0;
    while (i < utf8.size())
        members->push_back(nextCodePoint(utf8, i));
    // binary_search() needs sorted input; duplicates do no harm.
    std::sort(members->begin(), members->end());
    // Copies of the set share this one list.
    return CharacterSet(
        [members](char32_t c) { return std::binary_search(members->begin(), members->end(), c); });
}

CharacterSet CharacterSet::whitespace() {
    return CharacterSet(isWhitespace);
}
CharacterSet CharacterSet::whitespaceAndNewlines() {
    return CharacterSet(isWhitespaceOrNewline);
}
CharacterSet CharacterSet::punctuation() {
    return CharacterSet(isPunctuation);
}
CharacterSet CharacterSet::alphanumerics() {
    return CharacterSet(isAlphanumeric);
}

} // namespace util
