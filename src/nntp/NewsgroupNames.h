// SPDX-License-Identifier: MIT
// The check applied to newsgroup names that come from a server (LIST,
// NEWGROUPS, Xref) before they become groups, database rows or folder names.
#pragma once
#include <string_view>

namespace nbnntp {

// RFC 3977 newsgroup-name characters (printable ASCII except space and
// "!*,?[\]"), at most 497 bytes, and dot-separated components that are never
// empty (so no "..", no leading or trailing dot).
bool isUsableNewsgroupName(std::string_view name);

} // namespace nbnntp
