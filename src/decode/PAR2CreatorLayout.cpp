// SPDX-License-Identifier: MIT
#include "PAR2CreatorLayout.h"

#include "Log.h"

#include <cmath>

namespace PAR2CreatorLayout {

// For each recovery slice, the file indices whose packets follow it; -1, the main packet, ends
// each round over the files.
std::vector<std::vector<int>> criticalPackets(int sliceCount, int fileCount) {
    std::vector<std::vector<int>> layout(static_cast<size_t>(std::max(sliceCount, 0)));
    if (sliceCount <= 0)
        return layout;
    const int copies = static_cast<int>(std::floor(std::log2(static_cast<double>(sliceCount)))) + 1;
    // Single precision on purpose: the planned sizes assume exactly this spread.
    const float step =
        (static_cast<float>(copies) * static_cast<float>(fileCount) - 0.5f) / static_cast<float>(sliceCount);
    // With 5 slices and 2 files there are 3 copies and step is 1.1, giving {0, 1, -1}, {0}, {1,
    // -1}, {0}, {1, -1}. The subtracted 0.5 keeps rounding from losing the last item or starting
    // another round.
    float accumulator = 0;
    int cursor = 0;
    for (int k = 0; k < sliceCount; ++k) {
        accumulator += step;
        while (accumulator > static_cast<float>(cursor) && fileCount > 0) {
            layout[static_cast<size_t>(k)].push_back(cursor);
            ++cursor;
            if (cursor == fileCount) {
                layout[static_cast<size_t>(k)].push_back(-1);
                accumulator -= static_cast<float>(fileCount);
                cursor = 0;
            }
        }
        // Without files the main packet alone follows each of the first `copies` slices.
        if (fileCount == 0 && k < copies)
            layout[static_cast<size_t>(k)].push_back(-1);
    }
    if (cursor != 0)
        platform::conditionFailed("didn't end file list at end of list");
    return layout;
}

} // namespace PAR2CreatorLayout
