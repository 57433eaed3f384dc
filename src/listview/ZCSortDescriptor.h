// SPDX-License-Identifier: MIT
// One key of a list's sort order: the column identifier to sort by and the
// direction. A value; a header hands arrays of them to its client, the
// first being the primary key.
#pragma once

#include <string>

struct ZCSortDescriptor {
    std::string key;
    bool ascending = true;

    bool operator==(const ZCSortDescriptor&) const = default;
};
