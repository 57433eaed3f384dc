// SPDX-License-Identifier: MIT
// Where the critical packets go in a recovery volume: after each recovery
// packet, the input files whose FileDesc and IFSC packets follow (their
// indexes) and -1 for the Main packet that closes each round. A volume of n
// slices holds floor(log2 n) + 1 rounds, spread evenly. Pure function.
#pragma once

#include <vector>

namespace PAR2CreatorLayout {

std::vector<std::vector<int>> criticalPackets(int sliceCount, int fileCount);

} // namespace PAR2CreatorLayout
