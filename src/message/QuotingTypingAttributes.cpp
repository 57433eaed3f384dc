// SPDX-License-Identifier: MIT
#include "QuotingTypingAttributes.h"

// The colours repeat every three levels: 1 is blue, 2 green, 3 red, and 4 blue again. Level 0 and
// below is black.
util::NBTextColor QuotingTypingAttributes::colorForQuoteLevel(int32_t level) {
    static const util::NBTextColor quoteColors[3] = {{0.5, 0, 0, 1}, {0, 0, 0.5, 1}, {0, 0.5, 0, 1}};
    if (level <= 0)
        return {0, 0, 0, 1};
    return quoteColors[level % 3];
}

// Returns true only when the level changed and the attributes were rebuilt, so a caller can skip
// work for consecutive lines of one level.
bool QuotingTypingAttributes::setQuoteLevel(int32_t level) {
    std::lock_guard lock(m_lock);
    if (level == m_lastQuoteLevel)
        return false;
    util::NBTextAttributes attributes;
    attributes.headIndent = level * util::kQuoteLevelIndent;
    attributes.font = m_font;
    attributes.foregroundColor = colorForQuoteLevel(level);
    m_textAttributes = std::move(attributes);
    m_lastQuoteLevel = level;
    return true;
}

void QuotingTypingAttributes::setTextFont(const util::NBTextFont& font) {
    std::lock_guard lock(m_lock);
    m_font = font;
    util::NBTextAttributes attributes;
    attributes.font = font;
    m_textAttributes = std::move(attributes);
}

// Returns a copy made under the lock, so a loading thread can go on using it while the font or
// level changes.
util::NBTextAttributes QuotingTypingAttributes::textAttributes() const {
    std::lock_guard lock(m_lock);
    return m_textAttributes;
}

util::NBTextFont QuotingTypingAttributes::font() const {
    std::lock_guard lock(m_lock);
    return m_font;
}

int32_t QuotingTypingAttributes::quoteLevel() const {
    std::lock_guard lock(m_lock);
    return m_lastQuoteLevel;
}
