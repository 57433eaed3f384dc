// SPDX-License-Identifier: MIT
// Receives the overview lines of XOVER, in place in the connection's buffer
// (valid only during the call), on the thread that holds the connection.
#pragma once

#include <cstdint>

class NNTPSocket;

class NBMessageOverviewClient {
public:
    virtual ~NBMessageOverviewClient() = default;
    virtual void socketDidReceiveMessageOverview(NNTPSocket& socket, const char* line, int32_t length) = 0;
};
