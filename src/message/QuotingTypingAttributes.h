// SPDX-License-Identifier: MIT
// The typing attributes of a quoting text view: the attributes the next added
// text gets (paragraph head indent of 12 points per quote level, font, and the
// colour of the level). Shared between the view (main thread) and the loading
// thread that builds an article's text, so every call takes the object's lock.
#pragma once

#include "NBStyledText.h"

#include <cstdint>
#include <mutex>

class QuotingTypingAttributes {
public:
    // Level 0 black; then dark blue, dark green, dark red, repeating.
    static util::NBTextColor colorForQuoteLevel(int32_t level);

    // False when the level is the current one; else new attributes for it.
    bool setQuoteLevel(int32_t level);
    // New font and level-0 attributes (no colour); the level is kept.
    void setTextFont(const util::NBTextFont& font);
    util::NBTextAttributes textAttributes() const;
    util::NBTextFont font() const;
    int32_t quoteLevel() const;

private:
    mutable std::mutex m_lock;
    util::NBTextAttributes m_textAttributes;  // guarded by m_lock
    util::NBTextFont m_font{"Helvetica", 12}; // guarded by m_lock
    int32_t m_lastQuoteLevel = 0;             // guarded by m_lock
};
