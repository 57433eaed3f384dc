// SPDX-License-Identifier: MIT
// Receives the raw lines of the server's newsgroup list (LIST), one call per
// line, on the thread that holds the connection.
#pragma once

#include <string>

class NBNewsgroupListObserver {
public:
    virtual ~NBNewsgroupListObserver() = default;
    virtual void addNewsgroup(const std::string& line) = 0;
};
