// SPDX-License-Identifier: MIT
// Link detection in article text: web, file-transfer, news and mail
// addresses and Message-IDs become links (link, single underline, colour)
// word by word, incrementally during a load; and the rule for which links a
// click may open. Pure functions; any thread, one text at a time.
#pragma once

#include "NBStyledText.h"

#include <cstddef>
#include <string_view>

namespace message {

// Detects links from *location (0 when location is null) onwards. With
// toEnd false the last word is left for a later call, since it may still
// grow. Stores where the next call must start in *location.
void detectURLs(util::NBStyledText& text, const util::NBTextColor& color, size_t* location, bool toEnd);
inline void detectURLs(util::NBStyledText& text, const util::NBTextColor& color) {
    detectURLs(text, color, nullptr, true);
}

// Only http, https, news, nntp, nntps and mailto links are ever opened;
// anything else (file:, javascript:, data:, ...) stays text.
bool isOpenableURL(std::string_view url);

} // namespace message
