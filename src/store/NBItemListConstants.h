// SPDX-License-Identifier: MIT
// Names the item list passes into the header store: the media categories of a
// file-group row and the keys and values of its search filter. Each text
// equals its own name. Plain constants, usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr const char NBItemListFileRowFilterImages[] = "images";
inline constexpr const char NBItemListFileRowFilterMusic[] = "music";
inline constexpr const char NBItemListFileRowFilterMovies[] = "movies";
inline constexpr const char NBItemListFileRowFilterDiscussion[] = "discussion";

inline constexpr const char NBSearchScopeKeyName[] = "NBSearchScopeKeyName";
inline constexpr const char NBSearchScopeSubject[] = "NBSearchScopeSubject";
inline constexpr const char NBSearchScopePoster[] = "NBSearchScopePoster";
inline constexpr const char NBSearchScopeContents[] = "NBSearchScopeContents";
inline constexpr const char NBSearchFileTypeKeyName[] = "NBSearchFileTypeKeyName";
inline constexpr const char NBSearchFileTypeMusic[] = "NBSearchFileTypeMusic";
inline constexpr const char NBSearchFileTypeMovies[] = "NBSearchFileTypeMovies";
inline constexpr const char NBSearchFileTypePictures[] = "NBSearchFileTypePictures";
inline constexpr const char NBSearchTermsKeyName[] = "NBSearchTermsKeyName";

// The search filter of the item list: scope (one of the NBSearchScope values),
// file kind (one of the NBSearchFileType values) and terms that must all match.
struct NBItemFilter {
    std::optional<std::string> scope;
    std::optional<std::string> fileType;
    std::vector<std::string> terms;
};

// One sort descriptor of the item list: "name", "date", "from" or "size".
struct NBSortDescriptor {
    std::string key;
    bool ascending = true;
};
