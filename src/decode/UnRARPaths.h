// SPDX-License-Identifier: MIT
// Path helpers shared by the RAR extraction worker's files: plain string
// operations on "/"-separated paths, no file-system lookups except isFile().
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace decode {

// Cuts paths at the last slash, joins them again, and compares or tests names as text; the helpers
// keep no state and don't depend on each other.
inline std::string lastComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "a/b/" gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/", where the cut alone would give an empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string joinPath(const std::string& folder, const std::string& name) {
    // folder must not be empty, as back() needs a character.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first so that b isn't read past its end.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

inline bool allDigits(std::string_view text) {
    // all_of() is true for empty text, hence the separate test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool isFile(const std::string& path) {
    std::error_code error;
    // With the error argument a failed lookup gives false instead of throwing.
    return std::filesystem::is_regular_file(path, error);
}

} // namespace decode
