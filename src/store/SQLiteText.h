// SPDX-License-Identifier: MIT
// How text read from SQLite becomes a string: UTF-8 when the bytes are valid
// UTF-8, else each byte taken as a Latin-1 character. Any thread.
#pragma once

#include "UnicodeText.h"

#include <string>
#include <string_view>

namespace store {

bool isValidUTF8(std::string_view bytes);
using util::latin1ToUTF8;
std::string decodeStoredText(std::string_view bytes);

} // namespace store
