// SPDX-License-Identifier: MIT
// Base64 for posted MIME bodies, gzip for cached articles, and hexadecimal
// and SHA-1 digests. Bytes travel in std::string. Stateless: any thread may
// call these. Failures come back as std::nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// Base64 text in lines of 72 characters, each ending in a line feed, followed
// by one more line feed (empty input gives one line feed).
std::string dataByBase64EncodingData(std::string_view data);

// One gzip stream at level 9; empty input comes back empty; nullopt on a
// compression error.
std::optional<std::string> gzipDeflate(std::string_view data);

// The content of a gzip or zlib stream; empty input comes back empty;
// nullopt when the stream is damaged, truncated or needs a dictionary.
std::optional<std::string> gzipInflate(std::string_view data);

// The 32 lower-case hexadecimal digits of a 16-byte digest; nullopt for any
// other length. Computes no digest itself.
std::optional<std::string> zcMD5String(std::string_view digest);

// The 20-byte SHA-1 digest of the data.
std::string zcSHA1Hash(std::string_view data);

// The 20-byte HMAC-SHA1 of the data under the key.
std::string zcHMACSHA1WithKey(std::string_view data, std::string_view key);

} // namespace util
