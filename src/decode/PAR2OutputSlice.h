// SPDX-License-Identifier: MIT
// One recovery slice of a PAR 2.0 set being created: its exponent, its volume
// and its buffer while the recovery data is computed. Owned by its PAR2Creator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct PAR2OutputFile;

struct PAR2OutputSlice {
    PAR2OutputFile* file = nullptr; // not owned
    int exponent = 0;
    // Its part of the creator's recovery memory while the set is computed.
    std::span<uint8_t> outputBuffer;
    // The recovery packet's header up to the buffer (with its digest), made
    // on the worker threads once the buffer is complete.
    std::vector<uint8_t> packetHeader;
};
