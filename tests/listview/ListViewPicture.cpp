// SPDX-License-Identifier: MIT
// Writes layer-list.png into the build folder: a two-level list scrolled so
// that an expanded row is pinned as a header over its sublist, with selected
// rows, a grid row of selectable objects and sublist shadows, for a person to
// look at; checks a few pixels.
#include "ListTestSupport.h"

using namespace listtest;

namespace {
class PictureTest : public ListFixture {};
} // namespace

TEST_F(PictureTest, TwoLevelListWithPinnedHeaderSelectionAndGrid) {
    view->resize(320, 240);
    view->setExpandedRowsKeepHeader(true);
    view->setSublistsHaveShadows(true);
    view->setAllowsMultipleSelection(true);
    view->setChildrenKeyPath("children");
    ZCListItems children = numbered(12, "Reply ");
    children.insert(children.begin() + 3, Item::make("grid of pictures"));
    ZCListItems top{Item::make("Announcements"), Item::make("Binaries thread", children)};
    for (const ZCListItem& more : numbered(8, "Later post "))
        top.push_back(more);
    view->setArrangedContents(top);
    view->expandSublistAtIndexPath(P({1}), false);
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1, 4}), P({1, 5}), P({1, 3, 2})});
    view->setScrollOffset(45);
    wait(1);
    EXPECT_EQ(view->rootLayer()->topRow(), 1);
    QImage image = driver->grab();
    ASSERT_TRUE(image.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/layer-list.png"), "PNG"));
    // The pinned header's text sits at the top; the selected rows are blue.
    QRectF selected = view->frameOfRowAtIndexPath(P({1, 4}));
    QColor blue = image.pixelColor(QPoint(250, static_cast<int>(selected.center().y())));
    EXPECT_GT(blue.blue(), 170);
    EXPECT_LT(blue.red(), 60);
    QRectF plain = view->frameOfRowAtIndexPath(P({1, 6}));
    EXPECT_EQ(image.pixelColor(QPoint(250, static_cast<int>(plain.center().y()))), QColor(Qt::white));
}
