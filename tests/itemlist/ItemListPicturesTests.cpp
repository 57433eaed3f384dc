// SPDX-License-Identifier: MIT
// A file group of pictures opened on its images: the grid of thumbnails,
// pictures already downloaded decoded from their files as they come into
// view, downloads queued for the others, one that ends without a picture
// shown broken and fetched again from its button, and the image viewer
// stepping through the downloaded ones. Writes thumbnail-grid.png and
// image-viewer.png into the build folder.
#include "ItemListPictureFiles.h"
#include "ItemListTestSupport.h"
#include "TestTones.h"

#include "NBAppPrefKeys.h"
#include "NBAudioSink.h"
#include "NBFileDownloadObserver.h"
#include "NBFileDownloadOperation.h"
#include "NBFileGroup.h"
#include "NBImageDownloadOperation.h"
#include "NBImageViewerLayer.h"
#include "NBImageViewerWindow.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListFileSubrow.h"
#include "NBItemListImagesSubrow.h"
#include "NBMusicPlayer.h"
#include "NBOtherPlayers.h"
#include "Responder.h"
#include "ZCButtonLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCResponderLayerHostingView.h"
#include "UserDefaults.h"
#include "ZCScrubberLayer.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace itemlisttest;

namespace {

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
        if (!openGroupOn("images"))
            return nullptr;
        return std::dynamic_pointer_cast<NBItemListImagesSubrow>(
            controller->listView().rowAtIndexPath(ZCIndexPath{0, 0}));
    }

    // Lists the made group with downloads queued here, and opens its row on
    // one category of files; answers whether it could.
    bool openGroupOn(const char* category) {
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
            return false;
        groupRow->setVisibleCategories(std::vector<std::string>{category});
        EXPECT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
        settle();
        return true;
    }

    // A download and its item hold each other until the queue ends the run;
    // these never ran, so the test lets go of the pair itself.
    void TearDown() override {
        for (const auto& op : queued)
            if (auto download = std::dynamic_pointer_cast<NBFileDownloadOperation>(op))
                if (auto file = download->file())
                    file->setOperation(nullptr);
        queued.clear();
        ItemListFixture::TearDown();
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

TEST_F(PicturesFixture, ReturnOnAThumbnailLoadsItsPictureAndSpaceOpensTheViewer) {
    engine->defaults().setBool(false, platform::NBPrefKeyImagesDownloadAutomatically);
    build({{"wide.jpg", scene(800, 300, 200), true}, {"not-yet.jpg", QImage(), false}});
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->subcontentsCount(), 2u);
    EXPECT_TRUE(queued.empty());
    ZCLayerListView& list = controller->listView();

    // Return on the picture not loaded yet: it loads into the grid, nothing is downloaded.
    list.selectRowAtIndexPath(ZCIndexPath{0, 0, 1}, false);
    settle();
    key(Qt::Key_Return);
    EXPECT_TRUE(transfers.queued.empty());
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<NBImageDownloadOperation>(queued.front()));
    EXPECT_TRUE(grid->thumbnails()[1]->isLoading());

    // Space on the loaded one opens the viewer on it.
    NBImageViewerWindow& viewer = controller->imageViewer();
    viewer.setVisibleScreenFrame(QRect(0, 0, 1200, 800));
    viewer.setFadeDuration(0.02);
    list.selectRowAtIndexPath(ZCIndexPath{0, 0, 0}, false);
    settle();
    key(Qt::Key_Space);
    ASSERT_FALSE(viewer.image().isNull());
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("wide.jpg"));
}

TEST_F(PicturesFixture, ADoubleClickOnAThumbnailOpensOnlyTheImageViewer) {
    build({{"harbour-01.jpg", scene(640, 480, 200), true}, {"harbour-02.jpg", scene(480, 640, 20), true}});
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    ZCLayerListView& list = controller->listView();
    NBImageViewerWindow& viewer = controller->imageViewer();
    viewer.setVisibleScreenFrame(QRect(0, 0, 1200, 800));
    ASSERT_TRUE(grid->imageAtIndex(1));
    // The two clicks of a double click on the second picture, as the window
    // system sends them.
    const auto& thumbnail = grid->thumbnails()[1];
    const QPointF widget =
        list.contentView()->widgetPoint(thumbnail->convertPointTo(thumbnail->bounds().center(), nullptr));
    const QPointF global = list.contentView()->mapToGlobal(widget);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, widget, global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.contentView(), &event);
    }
    settle();
    EXPECT_FALSE(viewer.image().isNull());
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("harbour-02.jpg"));
    EXPECT_TRUE(message.windows.empty()) << message.windows.size() << " message windows";
    viewer.hide();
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
    // Escape closes it as well.
    viewer.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&viewer, &escape);
    EXPECT_FALSE(viewer.isVisible());
}

} // namespace

// ---- Music from the list

class RecordingSink : public NBAudioSink {
public:
    bool open(long, int) override { return true; }
    void write(const int16_t*, size_t frames) override { written += frames; }
    void setPaused(bool) override {}
    void stop() override {}
    uint64_t framesPlayed() const override { return played; }
    uint64_t written = 0, played = 0;
};

// A group of music files: the streamed ones have no file yet, "c-local.mp3" lies on disk.
class MusicFixture : public PicturesFixture {
protected:
    struct Streamed {
        std::string name;
        int64_t size;
        int parts;
    };

    void buildTones(const std::vector<Streamed>& streamed) {
        mp3 = nbtest::makeMP3(folder.path());
        ASSERT_FALSE(mp3.empty()) << "lame is needed (scripts/install-deps.sh installs it)";
        group = makeGroup("alt.binaries.sounds.tones");
        auto db = open(group);
        HeaderRows rows(*db);
        const int poster = rows.poster("Bob Builder");
        const int g = rows.group("Tone set", poster, 1.0e9 - 60, "mp3");
        for (const auto& file : streamed)
            rows.file(file.name, "mp3", poster, 1.0e9 - 60, g, file.size, file.parts);
        const int local = rows.file("c-local.mp3", "mp3", poster, 1.0e9 - 60, g, 20000, 1);
        db->setFileIDDownloaded(
            *NBDatabaseObjectID::objectID(NBDatabaseObjectID::File, uint32_t(local), group), mp3);
    }

    // Shows the made list with the group open on its music; answers its rows by name.
    std::map<std::string, std::shared_ptr<NBItemListFileSubrow>> openMusic(uint64_t count) {
        std::map<std::string, std::shared_ptr<NBItemListFileSubrow>> rowsByName;
        if (!openGroupOn("music"))
            return rowsByName;
        ZCLayerListView& list = controller->listView();
        for (uint64_t i = 0; i < count; ++i) {
            auto row =
                std::dynamic_pointer_cast<NBItemListFileSubrow>(list.rowAtIndexPath(ZCIndexPath{0, i}));
            EXPECT_TRUE(row && row->listItem() && row->playButton()) << i;
            if (row && row->listItem())
                rowsByName[row->listItem()->name()] = row;
        }
        return rowsByName;
    }

    std::string mp3;
};

TEST_F(MusicFixture, PlayButtonsStreamOneRowAtATime) {
    buildTones({{"a-stream.mp3", 5000000, 20}, {"b-stream.mp3", 4000000, 16}});
    ASSERT_FALSE(HasFatalFailure());
    makeController(820, 400);
    auto sink = std::make_shared<RecordingSink>();
    controller->setAudioSinkMaker([sink] { return sink; });
    auto rowsByName = openMusic(3);
    ZCLayerListView& list = controller->listView();
    auto a = rowsByName["a-stream.mp3"], b = rowsByName["b-stream.mp3"], c = rowsByName["c-local.mp3"];
    ASSERT_TRUE(a && b && c);

    // Play on a streaming row: a download at priority 3 whose bytes feed the player.
    controller->musicRowPlayButtonPressed(*a);
    EXPECT_TRUE(a->isPlaying());
    ASSERT_TRUE(a->scrubber());
    ASSERT_EQ(queued.size(), 1u);
    auto streamA = std::dynamic_pointer_cast<NBFileDownloadOperation>(queued[0]);
    ASSERT_TRUE(streamA);
    EXPECT_EQ(streamA->priority(), 3u);
    auto feed = streamA->observer();
    ASSERT_TRUE(feed);
    std::string bytes;
    {
        std::ifstream in(mp3, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    feed->fileDownloadOperationDidReceiveFilename(*streamA, "a-stream.mp3");
    feed->fileDownloadOperationDidReceiveMessageData(*streamA, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     static_cast<int32_t>(bytes.size() / 2));
    EXPECT_GT(sink->written, 0u);
    settle();
    EXPECT_GT(a->scrubber()->progress(), 0.0);

    // A second row stops the first; the first stream's late bytes are not played.
    controller->musicRowPlayButtonPressed(*b);
    EXPECT_FALSE(a->isPlaying());
    EXPECT_FALSE(a->scrubber());
    EXPECT_TRUE(b->isPlaying());
    ASSERT_EQ(queued.size(), 2u);
    const uint64_t before = controller->musicPlayer().bytesReceived();
    feed->fileDownloadOperationDidReceiveMessageData(*streamA, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(controller->musicPlayer().bytesReceived(), before);

    // A file on disk plays without any network work, loaded whole at once.
    controller->musicRowPlayButtonPressed(*c);
    EXPECT_FALSE(b->isPlaying());
    EXPECT_TRUE(c->isPlaying());
    EXPECT_EQ(queued.size(), 2u);
    settle();
    ASSERT_TRUE(c->scrubber());
    EXPECT_EQ(c->scrubber()->progress(), 1.0);
    // The middle of the scrubber seeks to the middle of the file.
    controller->musicScrubberClicked(0.5);
    EXPECT_EQ(controller->musicPlayer().bytesPlayed(), bytes.size() / 2);
    // When everything has been heard the row returns to its play image by itself.
    sink->played = sink->written;
    controller->musicPlayer().update();
    settle();
    EXPECT_FALSE(c->isPlaying());
    EXPECT_FALSE(controller->playingRow());

    // The menus' Play and Stop playing act on the one selected music row; a
    // group row is not one.
    const Action toggle = Action::named("toggleMusicFilePlaying:");
    auto validate = [&](QString* title) {
        ActionValidation item;
        item.title = QStringLiteral("Play");
        const bool enabled = controller->validate(toggle, item);
        *title = item.title;
        return enabled;
    };
    QString title;
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0}});
    EXPECT_FALSE(validate(&title));
    list.setSelectionIndexPaths(ZCIndexPathSet{c->indexPath()});
    ASSERT_TRUE(validate(&title));
    EXPECT_EQ(title, QStringLiteral("Play"));
    controller->perform(toggle, nullptr);
    EXPECT_TRUE(c->isPlaying());
    ASSERT_TRUE(validate(&title));
    EXPECT_EQ(title, QStringLiteral("Stop playing"));
    controller->perform(toggle, nullptr);
    EXPECT_FALSE(c->isPlaying());
    EXPECT_FALSE(controller->playingRow());
}

// Records what the list's player asks of the desktop's other players.
class RecordingOtherPlayers : public NBOtherPlayers {
public:
    void pausePlaying() override { calls.push_back("pause"); }
    void resumePaused() override { calls.push_back("resume"); }
    std::vector<std::string> calls;
};

TEST_F(MusicFixture, OtherPlayersArePausedOnlyWhenTheSettingAsks) {
    buildTones({});
    ASSERT_FALSE(HasFatalFailure());
    makeController(820, 400);
    controller->setAudioSinkMaker([] { return std::make_shared<RecordingSink>(); });
    auto others = std::make_shared<RecordingOtherPlayers>();
    controller->setOtherPlayers(others);
    auto row = openMusic(1)["c-local.mp3"];
    ASSERT_TRUE(row);

    // Off (not set at all): play and stop only resume (nothing was paused).
    controller->musicRowPlayButtonPressed(*row);
    ASSERT_TRUE(row->isPlaying());
    controller->musicRowPlayButtonPressed(*row);
    EXPECT_EQ(others->calls, std::vector<std::string>{"resume"});
    // On: playing pauses them, stopping resumes them.
    others->calls.clear();
    engine->defaults().setBool(true, "NBShouldPauseITunesWhenPlaying");
    controller->musicRowPlayButtonPressed(*row);
    ASSERT_TRUE(row->isPlaying());
    EXPECT_EQ(others->calls, std::vector<std::string>{"pause"});
    controller->musicRowPlayButtonPressed(*row);
    EXPECT_EQ(others->calls, (std::vector<std::string>{"pause", "resume"}));
}

// A group of music holding one file on disk, open on its music and playing it.
class PlayingFixture : public MusicFixture {
protected:
    void playLocalFile() {
        buildTones({{"a-stream.mp3", 5000000, 20}});
        ASSERT_FALSE(HasFatalFailure());
        makeController(820, 400);
        controller->setAudioSinkMaker([] { return std::make_shared<RecordingSink>(); });
        playing = openMusic(2)["c-local.mp3"];
        ASSERT_TRUE(playing);
        controller->musicRowPlayButtonPressed(*playing);
        ASSERT_TRUE(playing->isPlaying());
        ASSERT_EQ(controller->playingRow(), playing);
    }
    std::shared_ptr<NBItemListFileSubrow> playing;
};

TEST_F(PlayingFixture, AListThatKeepsThePlayingRowPlaysOnAndAnotherListStopsIt) {
    playLocalFile();
    ASSERT_TRUE(playing);
    // The same group fetched again: its row is where it was.
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    settle();
    ASSERT_TRUE(controller->listView().rowAtIndexPathIsExpanded(ZCIndexPath{0}));
    EXPECT_TRUE(playing->isPlaying());
    EXPECT_EQ(controller->playingRow(), playing);
    // No newsgroup shown: the list is replaced by nothing.
    controller->setNewsgroups(std::nullopt);
    settle();
    EXPECT_FALSE(playing->isPlaying());
    EXPECT_FALSE(controller->playingRow());
    EXPECT_FALSE(controller->musicPlayer().isPlaying());
}

TEST_F(PlayingFixture, ClosingTheGroupOfThePlayingRowStopsIt) {
    playLocalFile();
    ASSERT_TRUE(playing);
    ASSERT_TRUE(controller->listView().collapseSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    EXPECT_FALSE(playing->isPlaying());
    EXPECT_FALSE(controller->playingRow());
    EXPECT_FALSE(controller->musicPlayer().isPlaying());
}

TEST_F(PicturesFixture, ClosingAGroupCancelsTheLoadsOfItsPictures) {
    build({{"harbour-01.jpg", scene(800, 600, 200), true},
           {"harbour-02.jpg", QImage(), false},
           {"harbour-03.jpg", QImage(), false}});
    auto grid = openGrid();
    ASSERT_TRUE(grid);
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_TRUE(grid->thumbnails()[1]->isLoading());
    ASSERT_TRUE(grid->thumbnails()[2]->isLoading());
    ASSERT_TRUE(controller->listView().collapseSublistAtIndexPath(ZCIndexPath{0}, false));
    settle();
    for (uint64_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(grid->thumbnails()[i]->isLoading()) << i;
        EXPECT_FALSE(grid->thumbnails()[i]->loadOperation()) << i;
    }
    EXPECT_FALSE(grid->isLoading());
}

TEST_F(PicturesFixture, ATopLevelPictureOpensOnAGridOfItselfAndOtherFilesDoNotOpen) {
    group = makeGroup("alt.binaries.pictures.single");
    {
        auto db = open(group);
        HeaderRows rows(*db);
        const int poster = rows.poster("Ann Example");
        const int picture = rows.file("lighthouse.jpg", "jpg", poster, 1.0e9 - 3600,
                                      rows.group("lighthouse.jpg", poster, 1.0e9 - 3600, "jpg"), 200000, 2);
        rows.file("readme.nfo", "nfo", poster, 1.0e9 - 1800,
                  rows.group("readme.nfo", poster, 1.0e9 - 1800, "nfo"), 900, 1);
        const std::string path = folder.file("lighthouse.jpg");
        ASSERT_TRUE(scene(900, 600, 120).save(QString::fromStdString(path), "JPEG"));
        db->setFileIDDownloaded(
            *NBDatabaseObjectID::objectID(NBDatabaseObjectID::File, uint32_t(picture), group), path);
    }
    // Files shown one by one, not in their groups.
    sourceList.add(group).values["groupFiles"] = platform::Value(false);
    makeController(820, 560);
    controller->setOperationQueuer(
        [this](NBServer*, const std::shared_ptr<NBNetworkOperation>& op) { queued.push_back(op); });
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ZCLayerListView& list = controller->listView();
    std::optional<ZCIndexPath> picturePath, textPath;
    ASSERT_EQ(top().size(), 2u);
    for (uint64_t i = 0; i < top().size(); ++i) {
        auto row = std::dynamic_pointer_cast<NBItemListFileSubrow>(list.rowAtIndexPath(ZCIndexPath{i}));
        ASSERT_TRUE(row && row->listItem()) << i;
        (row->listItem()->name() == "lighthouse.jpg" ? picturePath : textPath) = ZCIndexPath{i};
    }
    ASSERT_TRUE(picturePath && textPath);

    EXPECT_FALSE(list.expandSublistAtIndexPath(*textPath, false));
    EXPECT_FALSE(list.rowAtIndexPathIsExpanded(*textPath));

    ASSERT_TRUE(list.expandSublistAtIndexPath(*picturePath, false));
    settle();
    auto grid = std::dynamic_pointer_cast<NBItemListImagesSubrow>(
        list.rowAtIndexPath(picturePath->indexPathByAddingIndex(0)));
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->subcontentsCount(), 1u);
    ASSERT_TRUE(grid->imageAtIndex(0));
    EXPECT_TRUE(queued.empty());
    // Closed again, and opened again on the same picture.
    ASSERT_TRUE(list.collapseSublistAtIndexPath(*picturePath, false));
    ASSERT_TRUE(list.expandSublistAtIndexPath(*picturePath, false));
    settle();
    grid = std::dynamic_pointer_cast<NBItemListImagesSubrow>(
        list.rowAtIndexPath(picturePath->indexPathByAddingIndex(0)));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->subcontentsCount(), 1u);
}
