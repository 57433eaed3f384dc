// SPDX-License-Identifier: MIT
// Multipart subject analysis: finds a post's part counter ("name (3/15)",
// "[1/7] - name") and decides whether the post is part of a multipart file
// or a message. Pure functions over UTF-8 text; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nbnntp {

// Below this effective size a post is small (a reply or text, not a binary).
inline constexpr int32_t kSmallPostSize = 15000;
// Counters with a larger total are not believed.
inline constexpr int32_t kMaximumPartTotal = 10000;
// Longer subjects are not scanned.
inline constexpr size_t kMaximumSubjectLength = 1024;

// The subject without the last counter of that bracket kind whose total
// closes it directly, or nullopt. part and total may be written even then.
std::optional<std::string> scanPartNumber(std::string_view subject, int32_t& part, int32_t& total,
                                          char opener, char closer);
// Parentheses first, then square brackets.
std::optional<std::string> scanPartNumber(std::string_view subject, int32_t& part, int32_t& total);

// What a subject says about its post.
struct FilePartInfo {
    std::string name; // the subject without its counter, trailing white space cut
    int32_t part = -1;
    int32_t total = 0;
};
// The file and part a post belongs to, or nullopt when it is a message.
std::optional<FilePartInfo> analyzeSubject(std::string_view subject, int32_t size);

} // namespace nbnntp
