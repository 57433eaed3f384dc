// SPDX-License-Identifier: MIT
// Natural order of file names: digit runs compare as numbers, part counters
// ("3/10", "3|10", "3 of 10", "3of10") compare by their totals, and short
// leading numbers (track numbers) only break ties. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace store {

// -1 when a sorts first, 0 when equal, +1 when b sorts first. Works on 16-bit
// code units; never reads past the end of either name.
int compareFileNames(std::u16string_view a, std::u16string_view b);
// The same over UTF-8 names (bytes that are not UTF-8 are taken as Latin-1).
int compareFileNames(std::string_view a, std::string_view b);
// Compares from the last characters towards the first; a proper tail sorts first.
int tailCompareFileNames(std::u16string_view a, std::u16string_view b);
int tailCompareFileNames(std::string_view a, std::string_view b);

// The names as 16-bit code units: UTF-8 when valid, else Latin-1.
std::u16string fileNameCodeUnits(std::string_view name);

} // namespace store
