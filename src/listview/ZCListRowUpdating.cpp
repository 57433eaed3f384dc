// SPDX-License-Identifier: MIT
#include "ZCListRowUpdating.h"

#include "ZCLayerListView.h"
#include "ZCListRow.h"

#include <vector>

namespace {

// Splits the selected paths into runs of neighbouring exposed rows and gives each row the run's
// ends measured from its own bottom edge. The paths must come in list order, since each is
// compared only with the one before it.
void applyRun(ZCLayerListView& view, const std::vector<ZCIndexPath>& run) {
    if (run.empty())
        return;
    // List view coordinates grow downwards.
    double top = view.frameOfRowAtIndexPath(run.front()).top();
    double bottom = view.frameOfRowAtIndexPath(run.back()).bottom();
    for (const ZCIndexPath& path : run) {
        std::shared_ptr<ZCListRow> row = view.rowAtIndexPath(path);
        if (!row)
            continue;
        double b = view.frameOfRowAtIndexPath(path).bottom();
        // For two 20-point rows spanning 0 to 40, the first gets -20 and 20, the second 0 and 40.
        row->setGradientStart(b - bottom);
        row->setGradientEnd(b - top);
    }
}

} // namespace

void ZCListRowUpdating::updateSelectionGradients(ZCLayerListView& view, const ZCIndexPathSet& paths) {
    std::vector<ZCIndexPath> run;
    for (const ZCIndexPath& path : paths) {
        if (!run.empty()) {
            std::optional<ZCIndexPath> next = view.pathOfExposedRowAfter(run.back());
            if (!next || *next != path) {
                applyRun(view, run);
                run.clear();
            }
        }
        run.push_back(path);
    }
    // No later path closes the last run.
    applyRun(view, run);
}
