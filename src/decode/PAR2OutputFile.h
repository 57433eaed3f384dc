// SPDX-License-Identifier: MIT
// One file a PAR 2.0 set being created writes: the index file (no slices) or
// a recovery volume, with its planned name and size. Owned by its PAR2Creator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PAR2OutputSlice;

struct PAR2OutputFile {
    int sliceStart = 0;
    int sliceCount = 0;
    std::vector<PAR2OutputSlice*> slices;
    std::string name;
    int64_t size = 0;
};
