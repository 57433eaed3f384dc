// SPDX-License-Identifier: MIT
// Writes the newsgroup pane's pictures into the build folder for a person to
// look at: the All Groups browser opened down to a group with its preview
// (group-list-browser.png), the search results (group-list-search.png), the
// Directory while the list loads (group-list-loading.png) and with a topic
// selected (group-list-directory.png); checks a few
// pixels.
#include "GroupListTestSupport.h"

#include "NBGroupListCategoryCell.h"
#include "NBNewsgroupBrowser.h"
#include "LayerHostDriver.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"

using namespace sidebartest;

namespace {

// Takes one pane through browser, preview, search, loading and a Directory topic, and saves a
// picture of each state. The setup fills the database with sixteen groups of varied size, one of
// them with reading history, so that the preview has something to show. The steps share the pane,
// so each starts from the state the one before has left. Before a picture of the pane is taken,
// grab() runs pending events, moves the animations on and flushes the visible lists.
class GroupListPicture : public testing::Test, public GroupListFixture {
protected:
    NBServer* server = nullptr;
    void SetUp() override {
        server = addServer("news.example.test");
        const char* names[] = {"alt.binaries.pictures.landscapes",
                               "alt.binaries.pictures.wallpaper",
                               "alt.binaries.sounds.mp3",
                               "alt.comp.hardware",
                               "comp.lang.c",
                               "comp.lang.c++",
                               "comp.lang.python",
                               "comp.lang.java.programmer",
                               "comp.os.linux.misc",
                               "comp.sys.mac.apps",
                               "misc.test",
                               "news.announce.newgroups",
                               "rec.arts.books",
                               "rec.food.cooking",
                               "sci.math",
                               "sci.physics"};
        int64_t count = 1200;
        for (const char* name : names) {
            auto g = addGroup(server, name, 1, count);
            // Each count is made from the one before, so the figures vary but repeat on every run:
            // 1200, 8711, 61288, 34267 and so on. The remainder keeps the computed ones between
            // 311 and 99075.
            count = count * 7 % 98765 + 311;
            if (std::string(name) == "comp.lang.python") {
                g->setLastOpened(1.7e9);
                // The count has already moved on to the next group here: comp.lang.python was
                // added with 18273, and its last seen index is 29457 / 2 = 14728, still below its
                // own count.
                g->setLastSeenIndex(count / 2);
                g->setUnreadCount(42);
            }
        }
    }
    QImage grab(QWidget& widget) {
        QCoreApplication::processEvents();
        // Made on the first call and not in SetUp, because the pane exists only once the test has
        // called makePane().
        if (!animations)
            animations = std::make_unique<LayerHostDriver>(*pane->searchListView().contentView());
        // A whole second is stepped at once, so that short animations are over when the picture is
        // taken.
        animations->step(1.0);
        QCoreApplication::processEvents();
        for (ZCLayerListView* list : {&pane->searchListView(), &pane->directoryGroupList()})
            if (list->isVisible())
                list->contentView()->flush();
        return widget.grab().toImage();
    }
    std::unique_ptr<LayerHostDriver> animations;
    // The driver was made for a view inside the pane, so it goes before the fixture's destructor
    // resets the pane.
    void TearDown() override { animations.reset(); }
};

TEST_F(GroupListPicture, BrowserSearchAndLoading) {
    auto& p = makePane(server, 1060, 420);
    p.showHierarchyWithFocus(false);
    ASSERT_TRUE(p.browser().setPathToNewsgroup("comp.lang.python"));
    pump(0.2);
    QImage browser = grab(*p.view());
    ASSERT_TRUE(browser.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-browser.png"), "PNG"));
    // The preview alone, as the column right of the group shows it.
    NBGroupListCategoryCell& preview = p.browser().preview();
    ASSERT_TRUE(preview.newsgroup());
    EXPECT_EQ(preview.newsgroup()->name(), "comp.lang.python");
    // A fixed size keeps this picture independent of the browser's column width.
    preview.resize(240, 380);
    QImage previewImage(preview.size(), QImage::Format_ARGB32_Premultiplied);
    previewImage.fill(Qt::white);
    preview.render(&previewImage);
    ASSERT_TRUE(
        previewImage.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-preview.png"), "PNG"));
    // The button sits under the facts.
    const QRectF button = preview.buttonRect();
    EXPECT_GT(button.width(), 60);
    EXPECT_GT(button.top(), 169);

    p.setSearch("comp");
    pump(0.2);
    p.searchListView().setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{1}});
    pump(0.2);
    QImage search = grab(*p.view());
    ASSERT_TRUE(search.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-search.png"), "PNG"));
    // The selected second row is blue.
    QRectF selected = p.searchListView().frameOfRowAtIndexPath(ZCIndexPath{1});
    // The row's frame is in the list's coordinates, while the picture was taken of the whole pane,
    // so the point is mapped before the pixel is read.
    QPoint inRow = p.searchListView().mapTo(p.view(), selected.center().toPoint());
    QColor colour = search.pixelColor(inRow.x(), inRow.y());
    // White and every grey have equal red and blue, so a lead of more than 30 cannot come from an
    // unselected white row.
    EXPECT_GT(colour.blue(), colour.red() + 30);

    p.setSearch("");
    p.showDirectoryWithFocus(false);
    p.setLoading(true);
    pump(0.2);
    QImage loading = grab(*p.view());
    ASSERT_TRUE(loading.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-loading.png"), "PNG"));
    // Ten pixels in from the lower left corner; a red below 40 means that the spot is dark while
    // the list loads.
    QColor corner = loading.pixelColor(10, loading.height() - 10);
    EXPECT_LT(corner.red(), 40);

    // Loading has to end first, since a click on a topic is ignored while the list loads.
    p.setLoading(false);
    p.directoryButtonClicked("programming");
    pump(0.2);
    ASSERT_TRUE(p.directoryListData());
    EXPECT_EQ(p.directoryListData()->size(), 4u);
    QImage directory = grab(*p.view());
    ASSERT_TRUE(
        directory.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/group-list-directory.png"), "PNG"));
}

} // namespace
