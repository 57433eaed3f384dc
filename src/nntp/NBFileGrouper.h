// SPDX-License-Identifier: MIT
// Gathers a header load's new multipart files into file groups: walks them in
// name order keeping neighbours together while their names share a long
// enough part (digit runs that differ count as the same), splits groups of
// more than 1000 files again, gives files without a partner two looser
// chances (by prefix, then by name ending) and makes every file left a group
// of its own. A group may shrink its shared part across a ".part" counter
// whatever its level, so that recovery files named after a RAR set's common
// prefix stay with its volumes.
//
// Threads: one grouper per load, on the load's thread. Groups it returns own
// their files; nothing is stored here.
#pragma once
#include "NBFile.h"
#include "NBFileGroup.h"

#include <cstdint>
#include <vector>

class NBFileGrouper {
public:
    static constexpr int32_t kDefaultMinimumNameLength = 6;
    static constexpr int32_t kDefaultGroupLevel = 14;
    static constexpr size_t kOversizeGroup = 1000;

    // The settings "NBFileGroupingMinimumNameLength" and "NBFileGroupingGroupLevel".
    NBFileGrouper(int32_t minimumNameLength, int32_t groupLevel)
        : m_minimumNameLength(minimumNameLength), m_groupLevel(groupLevel) {}

    std::vector<NBRef<NBFileGroup>> groupFiles(std::vector<NBRef<NBFile>> files) const;

    // One pass over files in walking order.
    void groupFiles(const std::vector<NBRef<NBFile>>& files, std::vector<NBRef<NBFileGroup>>& groups,
                    int32_t minimumNameLength, int32_t groupLevel, bool byPrefix,
                    std::vector<NBRef<NBFile>>& leftovers, std::vector<NBRef<NBFileGroup>>* oversize) const;

    static void findFileType(NBFile& file);

private:
    int32_t m_minimumNameLength;
    int32_t m_groupLevel;
};
