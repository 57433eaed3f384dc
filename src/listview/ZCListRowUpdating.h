// SPDX-License-Identifier: MIT
// Makes each run of adjacent selected rows of a ZCLayerListView share one
// continuous selection gradient by giving every ZCListRow of the run its slice
// (gradientStart/gradientEnd). Clients call it from their selection validation
// with the selection they are about to answer, and after their rows change
// height. Main thread only; owns nothing.
#pragma once

#include "ZCIndexPathSet.h"

class ZCLayerListView;

class ZCListRowUpdating {
public:
    static void updateSelectionGradients(ZCLayerListView& view, const ZCIndexPathSet& paths);
};
