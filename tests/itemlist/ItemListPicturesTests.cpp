// SPDX-License-Identifier: MIT
// A file group of pictures opened on its images: the grid of thumbnails,
// pictures already downloaded decoded from their files as they come into
// view, downloads queued for the others, one that ends without a picture
// shown broken and fetched again from its button, and the image viewer
// stepping through the downloaded ones. Writes thumbnail-grid.png and
// image-viewer.png into the build folder.
#include "ItemListPictureFiles.h"
#include "ItemListTestSupport.h"

#include "NBFileGroup.h"
#include "NBImageDownloadOperation.h"
#include "NBImageViewerLayer.h"
#include "NBImageViewerWindow.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListImagesSubrow.h"
#include "ZCButtonLayer.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace itemlisttest;

namespace {

// A picture worth looking at: a sky, a sea and a sun, in the given hue.
QImage scene(int width, int height, int hue) {
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(0.6, QColor::fromHsv((hue + 20) % 360, 200, 200));
    sky.setColorAt(1, QColor::fromHsv((hue + 180) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.7, height * 0.35), height * 0.12, height * 0.12);
    p.setBrush(QColor::fromHsv((hue + 200) % 360, 180, 110));
    p.drawRect(QRectF(0, height * 0.65, width, height * 0.35));
    return image;
}

class PicturesFixture : public ItemListFixture {
protected:
    struct Picture {
        std::string name;
        QImage image;
        bool downloaded;
    };

    void build(const std::vector<Picture>& pictures) {
        group = makeGroup("alt.binaries.pictures.album");
        auto db = open(group);
        HeaderRows rows(*db);
        const int poster = rows.poster("Ann Example");
        const int g = rows.group("Harbour album", poster, 1.0e9 - 3600, "jpg");
        for (const auto& picture : pictures) {
            const std::string ext = picture.name.substr(picture.name.rfind('.') + 1);
            const int row = rows.file(picture.name, ext, poster, 1.0e9 - 3600, g, 200000, 2);
            if (!picture.downloaded)
                continue;
            const std::string path = folder.file(picture.name);
            ASSERT_TRUE(ext == "png" ? writePNG(path, picture.image, false)
                                     : picture.image.save(QString::fromStdString(path), "JPEG"));
            db->setFileIDDownloaded(
                *NBDatabaseObjectID::objectID(NBDatabaseObjectID::File, uint32_t(row), group), path);
        }
    }

    // Shows the list with the group open on its pictures; answers the grid row.
    std::shared_ptr<NBItemListImagesSubrow> openGrid() {
        makeController(820, 560);
        controller->setOperationQueuer(
            [this](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { queued.push_back(op); });
        controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
        EXPECT_TRUE(waitForFetch());
        settle();
        ZCLayerListView& list = controller->listView();
        auto groupRow =
            std::dynamic_pointer_cast<NBItemListFileGroupRow>(list.rowAtIndexPath(ZCIndexPath{0}));
        EXPECT_TRUE(groupRow);
        if (!groupRow)
            return nullptr;
        groupRow->setVisibleCategories(std::vector<std::string>{"images"});
        EXPECT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
        settle();
        return std::dynamic_pointer_cast<NBItemListImagesSubrow>(list.rowAtIndexPath(ZCIndexPath{0, 0}));
    }

    std::shared_ptr<NBNewsgroup> group;
    std::vector<std::shared_ptr<NBNetworkOperation>> queued;
};

TEST_F(PicturesFixture, GridFillsFromFilesQueuesTheRestAndShowsBrokenDownloads) {
    build({{"harbour-01.jpg", scene(1600, 1200, 200), true},
           {"harbour-02.jpg", scene(1200, 1600, 20), true},
           {"harbour-03.png", scene(900, 600, 280), true},
           {"harbour-04.jpg", QImage(), false},
           {"harbour-05.jpg", QImage(), false}});
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->subcontentsCount(), 5u);
    // The three on disk were decoded as the grid came into view, reduced.
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(grid->imageAtIndex(i)) << i;
        EXPECT_LE(std::max(grid->imageAtIndex(i)->width(), grid->imageAtIndex(i)->height()),
                  NBItemListImageThumbnail::kMaxBitmapSide);
    }
    // The other two were queued at priority 1 into the group's cache folder.
    ASSERT_EQ(queued.size(), 2u);
    for (const auto& op : queued) {
        auto image = std::dynamic_pointer_cast<NBImageDownloadOperation>(op);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->priority(), NBItemListImagesSubrow::kDownloadPriority);
    }
    EXPECT_TRUE(grid->thumbnails()[3]->isLoading());
    EXPECT_TRUE(grid->isLoading());

    // The fourth download ends without ever seeing a picture (its article is
    // missing): broken, with a button that tries again.
    queued[0]->setStatus(NBOperationStatus::Finished);
    settle();
    EXPECT_TRUE(grid->thumbnails()[3]->isBroken());
    EXPECT_FALSE(grid->thumbnails()[3]->loadOperation());
    ASSERT_TRUE(grid->thumbnails()[3]->loadButton());

    // The list selects a thumbnail; the arrow keys move within the grid.
    ZCLayerListView& list = controller->listView();
    list.selectRowAtIndexPath(ZCIndexPath{0, 0, 1}, false);
    settle();
    EXPECT_TRUE(grid->thumbnails()[1]->isSelected());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    window.resize(820, 560);
    window.show();
    settle();
    controller->refreshVisibleRows(false);
    settle();
    const QImage shot = window.grab().toImage();
    layout->removeWidget(controller->view());
    controller->view()->setParent(nullptr);
    ASSERT_TRUE(shot.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/thumbnail-grid.png"), "PNG"));

    // Trying again queues a new download for the broken one.
    const size_t before = queued.size();
    grid->loadImageAtIndex(3);
    EXPECT_EQ(queued.size(), before + 1);
    EXPECT_TRUE(grid->thumbnails()[3]->isLoading());
    // A queued download asked for again is withdrawn.
    queued[1]->setStatus(NBOperationStatus::Queued);
    list.selectRowAtIndexPath(ZCIndexPath{0, 0, 4}, false);
    controller->showImageAtIndexPath(ZCIndexPath{0, 0, 4});
    EXPECT_FALSE(grid->thumbnails()[4]->loadOperation());
}

TEST_F(PicturesFixture, ViewerFitsStepsAndShowsActualSize) {
    build({{"wide.jpg", scene(2400, 900, 200), true},
           {"not-yet.jpg", QImage(), false},
           {"small.png", scene(100, 80, 30), true},
           {"last.jpg", scene(640, 480, 120), true}});
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    ZCLayerListView& list = controller->listView();
    NBImageViewerWindow& viewer = controller->imageViewer();
    viewer.setVisibleScreenFrame(QRect(0, 0, 1200, 800));
    viewer.setFadeDuration(0.02);

    list.selectRowAtIndexPath(ZCIndexPath{0, 0, 0}, false);
    controller->showImageAtIndexPath(ZCIndexPath{0, 0, 0});
    settle();
    ASSERT_FALSE(viewer.image().isNull());
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("wide.jpg"));
    // Fit: 2400 x 900 in 1200 x (800 - 40): 1200 x 450, the bar under it.
    EXPECT_EQ(viewer.contentRect(), QRect(0, 155, 1200, 490));
    EXPECT_EQ(viewer.imageLayer()->frame(), QRectF(0, 0, 1200, 450));
    EXPECT_EQ(viewer.fullSizeButton().opacity(), 1.0);
    EXPECT_EQ(viewer.previousButton().opacity(), 0.5);
    EXPECT_EQ(viewer.nextButton().opacity(), 1.0);
    const QImage fit = viewer.hostingView().grab().toImage();
    ASSERT_TRUE(fit.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/image-viewer.png"), "PNG"));

    // Actual size: the panel fills the width, the picture scrolls within it.
    viewer.toggleFullSize();
    EXPECT_TRUE(viewer.isFullSize());
    EXPECT_EQ(viewer.imageLayer()->bounds().size(), QSizeF(2400, 900));
    // 900 high does not fit 760: the panel takes the whole height.
    EXPECT_EQ(viewer.contentRect(), QRect(0, 0, 1200, 800));
    EXPECT_EQ(viewer.imageLayer()->position(), QPointF(-600, -70));
    viewer.scrollImageBy(10000, 0);
    EXPECT_EQ(viewer.imageLayer()->position().x(), 0);
    viewer.scrollImageBy(-10000, 10000);
    EXPECT_EQ(viewer.imageLayer()->position(), QPointF(1200 - 2400, 760 - 900));

    // Next skips the picture not yet downloaded and moves the selection.
    controller->imageViewerNext();
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("small.png"));
    EXPECT_FALSE(viewer.isFullSize());
    EXPECT_EQ(list.selectionIndexPaths().front(), (ZCIndexPath{0, 0, 2}));
    // 100 x 80 shows in a 160 x 120 panel, centred at x 30.
    EXPECT_EQ(viewer.contentRect().size(), QSize(160, 120));
    EXPECT_EQ(viewer.imageLayer()->frame(), QRectF(30, 0, 100, 80));
    EXPECT_EQ(viewer.fullSizeButton().opacity(), 0.5);
    controller->imageViewerNext();
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("last.jpg"));
    controller->imageViewerNext(); // the last one: nothing changes
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("last.jpg"));
    EXPECT_EQ(viewer.nextButton().opacity(), 0.5);
    controller->imageViewerPrevious();
    controller->imageViewerPrevious();
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("wide.jpg"));

    // A file that no longer reads as a picture is forgotten.
    {
        std::FILE* f = std::fopen(folder.file("last.jpg").c_str(), "wb");
        std::fputs("gone", f);
        std::fclose(f);
    }
    EXPECT_TRUE(controller->imageAtIndexPath(ZCIndexPath{0, 0, 3}).isNull());
    EXPECT_FALSE(controller->downloadedPathOf(grid->imageFiles()[3]));

    // Space fades the panel out and drops the picture.
    viewer.show();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&viewer, &space);
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_TRUE(viewer.image().isNull());
    EXPECT_EQ(viewer.imageLayer(), nullptr);
}

} // namespace
