// SPDX-License-Identifier: MIT
#include "NewsgroupNames.h"

#include "NNTPSocket.h"

namespace nbnntp {

// Adds to the socket's own name check a ban on "]" and on empty components, so "a..b" and ".a"
// fail.
bool isUsableNewsgroupName(std::string_view name) {
    if (!NNTPSocket::isValidNewsgroupName(name) || name.find(']') != std::string_view::npos)
        return false;
    if (name.front() == '.' || name.back() == '.')
        return false;
    return name.find("..") == std::string_view::npos;
}

} // namespace nbnntp
