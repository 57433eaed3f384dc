// SPDX-License-Identifier: MIT
// Pictures and music of the item list against a private INN, downloaded by the
// real engine: an album of JPEG and PNG posts fills its thumbnail grid as the
// pictures arrive, the viewer steps through them, a picture whose article is
// gone and a PNG whose header claims 20000 x 20000 pixels show broken; an MP3
// posted in five yEnc parts plays before its last part arrives, decodes to
// the sample count of mpg123, and refuses a seek past what arrived. Writes
// media-grid-inn.png and media-viewer-inn.png.
#include "ItemListINNFixture.h"
#include "ItemListPictureFiles.h"

#include "DecoderTestSupport.h"
#include "NBAudioSink.h"
#include "NBFileDownloadObserver.h"
#include "NBFileDownloadOperation.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBImageViewerLayer.h"
#include "NBImageViewerWindow.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListFileSubrow.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListImagesSubrow.h"
#include "NBMusicPlayer.h"
#include "ZCResponderLayerHostingView.h"
#include "ZCScrubberLayer.h"

#include <QBuffer>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/resource.h>

using namespace itemlisttest;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes.toStdString();
}

// The file name a post's subject quotes ("... - "name" yEnc"), else the text.
std::string quotedName(const std::string& text) {
    const size_t open = text.find('"'), close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? text : text.substr(open + 1, close - open - 1);
}

// The largest resident size the process has had, in kilobytes.
long peakResidentKB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class ItemListMediaINN : public ItemListINNFixture {
protected:
    // Posts a file as yEnc articles "<stem> - "name" yEnc (i/n)"; their
    // Message-IDs are <idStem.i@media.test>.
    static bool postFile(const std::string& group, const std::string& stem, const std::string& name,
                         const std::string& bytes, size_t parts, const std::string& idStem) {
        decodetest::YEncPostOptions options;
        options.parts = parts;
        options.name = name;
        options.headers.clear();
        const auto articles = decodetest::yencPost(decodetest::asBytes(bytes), options);
        for (size_t i = 0; i < articles.size(); ++i) {
            std::string body = articles[i];
            if (i == 0 && !body.empty() && body[0] == '\n')
                body.erase(0, 1); // the empty header block of the helper
            const std::string subject = stem + " - \"" + name + "\" yEnc (" + std::to_string(i + 1) + "/" +
                                        std::to_string(parts) + ")";
            if (!s_inn->postArticle(idStem + "." + std::to_string(i + 1) + "@media.test", subject, body,
                                    group))
                return false;
        }
        return true;
    }
    static bool cancelArticle(const std::string& messageId) {
        const std::string command = "INNCONF=" + s_inn->folder() +
                                    "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s cancel '<" + messageId + ">'";
        return std::system(command.c_str()) == 0;
    }
    std::shared_ptr<NBNewsgroup> newGroup(const std::string& name) {
        EXPECT_TRUE(s_inn->addGroup(name));
        auto g = group(name);
        sourceList.add(g);
        return g;
    }
    // Shows the group with its one file group open on the given category.
    void openFileGroup(const std::shared_ptr<NBNewsgroup>& g, const char* category) {
        controller->setNewsgroups(NBItemListServices::NewsgroupList{g});
        ASSERT_TRUE(waitForFetch());
        settle();
        ZCLayerListView& list = controller->listView();
        ASSERT_EQ(controller->items().size(), 1u);
        auto groupRow =
            std::dynamic_pointer_cast<NBItemListFileGroupRow>(list.rowAtIndexPath(ZCIndexPath{0}));
        ASSERT_TRUE(groupRow);
        groupRow->setVisibleCategories(std::vector<std::string>{category});
        ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    }
    QImage grabWithList() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller->view());
        window.resize(840, 520);
        window.show();
        settle();
        controller->refreshVisibleRows(false);
        settle();
        QImage shot = window.grab().toImage();
        layout->removeWidget(controller->view());
        controller->view()->setParent(nullptr);
        return shot;
    }
};

TEST_F(ItemListMediaINN, AnAlbumFillsItsGridFromTheServerAndTheViewerStepsThroughIt) {
    const std::string name = "nimbrel.pictures";
    auto album = newGroup(name);
    struct Post {
        std::string file;
        std::string bytes;
        QSize size;
    };
    const std::vector<Post> pictures{
        {"harbour-01.jpg", encoded(scene(960, 640, 200), "JPEG"), {960, 640}},
        {"harbour-02.jpg", encoded(scene(640, 900, 20), "JPEG"), {640, 900}},
        {"harbour-03.jpg", encoded(scene(1200, 700, 120), "JPEG"), {1200, 700}},
        {"harbour-04.png", encoded(scene(700, 500, 280), "PNG"), {700, 500}},
    };
    for (size_t i = 0; i < pictures.size(); ++i)
        ASSERT_TRUE(postFile(name, "Harbour album", pictures[i].file, pictures[i].bytes, i == 2 ? 3 : 1,
                             "pic" + std::to_string(i + 1)));
    // A picture whose article will be gone, and a PNG bomb: a header that
    // claims 20000 x 20000 pixels in a few hundred bytes.
    ASSERT_TRUE(
        postFile(name, "Harbour album", "harbour-05.jpg", encoded(scene(300, 200, 60), "JPEG"), 1, "gone"));
    const std::string bombPath = folder.file("bomb.png");
    ASSERT_TRUE(writePNGBombHeader(bombPath, 20000, 20000));
    ASSERT_TRUE(postFile(name, "Harbour album", "harbour-06.png", readFile(bombPath), 1, "bomb"));
    loadHeaders(album);
    ASSERT_TRUE(cancelArticle("gone.1@media.test"));

    makeController();
    controller->view()->resize(840, 520);
    const long residentBefore = peakResidentKB();
    openFileGroup(album, "images");
    ZCLayerListView& list = controller->listView();
    auto grid = std::dynamic_pointer_cast<NBItemListImagesSubrow>(list.rowAtIndexPath(ZCIndexPath{0, 0}));
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->subcontentsCount(), 6u);
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < grid->imageFiles().size(); ++i) {
        NBRef<NBDatabaseObject> object = grid->imageFiles()[i]->object();
        auto* file = dynamic_cast<NBFile*>(object.get());
        ASSERT_TRUE(file) << i;
        at[quotedName(file->name())] = i;
    }
    ASSERT_EQ(at.size(), 6u);
    for (const char* posted : {"harbour-01.jpg", "harbour-04.png", "harbour-05.jpg", "harbour-06.png"})
        ASSERT_TRUE(at.count(posted)) << posted;

    // The grid fills as the engine's downloads deliver: count the pictures
    // each time the loop turns until every download has ended.
    auto done = [&] {
        size_t n = 0;
        for (const auto& t : grid->thumbnails())
            n += !t->bitmap().isNull();
        return n;
    };
    std::vector<size_t> counts{done()};
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (done() != counts.back())
                counts.push_back(done());
            return !grid->isLoading();
        },
        90));
    settle();
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_EQ(counts.back(), 4u);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    for (const auto& p : pictures) {
        const auto& thumbnail = grid->thumbnails()[at[p.file]];
        EXPECT_FALSE(thumbnail->bitmap().isNull()) << p.file;
        EXPECT_FALSE(thumbnail->isBroken()) << p.file;
        EXPECT_LE(std::max(thumbnail->bitmap().width(), thumbnail->bitmap().height()),
                  NBItemListImageThumbnail::kMaxBitmapSide)
            << p.file;
    }
    // The missing article and the bomb: broken, with a button that tries again.
    for (const char* broken : {"harbour-05.jpg", "harbour-06.png"}) {
        const auto& thumbnail = grid->thumbnails()[at[broken]];
        EXPECT_TRUE(thumbnail->isBroken()) << broken;
        EXPECT_TRUE(thumbnail->bitmap().isNull()) << broken;
        EXPECT_TRUE(thumbnail->loadButton()) << broken;
    }
    // 20000 x 20000 pixels would be more than a gigabyte; nothing near it was held.
    EXPECT_LT(peakResidentKB() - residentBefore, 300L * 1024);

    list.selectRowAtIndexPath(ZCIndexPath{0, 0, at["harbour-02.jpg"]}, false);
    const QImage gridShot = grabWithList();
    ASSERT_TRUE(gridShot.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/media-grid-inn.png"), "PNG"));

    // The viewer opens the saved pictures and steps through them in grid
    // order, passing over the two that never arrived.
    std::vector<std::pair<size_t, std::string>> order;
    for (const auto& [file, index] : at)
        order.emplace_back(index, file);
    std::sort(order.begin(), order.end());
    std::vector<std::string> shown;
    NBImageViewerWindow& viewer = controller->imageViewer();
    viewer.setVisibleScreenFrame(QRect(0, 0, 1200, 800));
    const size_t first = order.front().first;
    list.selectRowAtIndexPath(ZCIndexPath{0, 0, first}, false);
    controller->showImageAtIndexPath(ZCIndexPath{0, 0, first});
    settle();
    ASSERT_FALSE(viewer.image().isNull()) << order.front().second;
    shown.push_back(quotedName(viewer.windowTitle().toStdString()));
    for (int step = 0; step < 6; ++step) {
        controller->imageViewerNext();
        if (quotedName(viewer.windowTitle().toStdString()) != shown.back())
            shown.push_back(quotedName(viewer.windowTitle().toStdString()));
    }
    std::vector<std::string> expected;
    for (const auto& [index, file] : order)
        if (file != "harbour-05.jpg" && file != "harbour-06.png")
            expected.push_back(file);
    EXPECT_EQ(shown, expected);
    // The picture shown is the posted one, whole.
    for (const auto& p : pictures) {
        if (p.file == shown.back()) {
            EXPECT_EQ(viewer.image().size(), p.size);
        }
    }
    controller->imageViewerPrevious();
    EXPECT_EQ(quotedName(viewer.windowTitle().toStdString()), expected[expected.size() - 2]);
    const QImage viewerShot = viewer.hostingView().grab().toImage();
    ASSERT_TRUE(viewerShot.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/media-viewer-inn.png"), "PNG"));
    viewer.close();
}

// Keeps the samples; the device "plays" what the test says.
class CountingSink : public NBAudioSink {
public:
    bool open(long, int) override { return true; }
    void write(const int16_t*, size_t frames) override {
        std::function<void()> first;
        {
            std::lock_guard lock(mutex);
            written += frames;
            if (!sawWrite) {
                sawWrite = true;
                first = onFirstWrite;
            }
        }
        if (first)
            first();
    }
    void setPaused(bool) override {}
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }
    uint64_t framesPlayed() const override {
        std::lock_guard lock(mutex);
        return played;
    }

    mutable std::mutex mutex;
    uint64_t written = 0, played = 0;
    int stops = 0;
    bool sawWrite = false;
    std::function<void()> onFirstWrite;
};

// Stands between the download and the list's music feed and holds the
// download's thread once the first two parts went through, until released.
class HoldingObserver : public NBFileDownloadObserver {
public:
    HoldingObserver(std::shared_ptr<NBFileDownloadObserver> feed, uint64_t holdAfter)
        : m_feed(std::move(feed)), m_holdAfter(holdAfter) {}
    void fileDownloadOperationDidReceiveFilename(NBFileDownloadOperation& op,
                                                 const std::string& name) override {
        sawFilename = true;
        m_feed->fileDownloadOperationDidReceiveFilename(op, name);
    }
    void fileDownloadOperationDidReceiveMessageData(NBFileDownloadOperation& op, const uint8_t* bytes,
                                                    int32_t length) override {
        {
            std::unique_lock lock(m_mutex);
            if (m_delivered >= m_holdAfter && !m_released) {
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }
            m_delivered += static_cast<uint64_t>(length);
        }
        m_feed->fileDownloadOperationDidReceiveMessageData(op, bytes, length);
    }
    void fileDownloadOperationDidFinish(NBFileDownloadOperation& op, NNTPErr result) override {
        m_feed->fileDownloadOperationDidFinish(op, result);
    }
    bool holding() {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    uint64_t delivered() {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::atomic<bool> sawFilename{false};

private:
    std::shared_ptr<NBFileDownloadObserver> m_feed;
    uint64_t m_holdAfter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_delivered = 0;
    bool m_holding = false;
    bool m_released = false;
};

TEST_F(ItemListMediaINN, AnMP3InFiveYEncPartsPlaysWhileItDownloadsAndDecodesEverySample) {
    if (QStandardPaths::findExecutable("lame").isEmpty() ||
        QStandardPaths::findExecutable("mpg123").isEmpty())
        FAIL() << "lame and mpg123 are needed (scripts/install-deps.sh installs them)";
    const std::string wav = folder.file("tone.wav"), mp3Path = folder.file("tone.mp3"),
                      reference = folder.file("reference.wav");
    ASSERT_TRUE(writeToneWAV(wav, 6.0, 44100));
    ASSERT_TRUE(runProgram(
        "lame", {"--quiet", "-b", "128", QString::fromStdString(wav), QString::fromStdString(mp3Path)}));
    ASSERT_TRUE(runProgram("mpg123",
                           {"-q", "-w", QString::fromStdString(reference), QString::fromStdString(mp3Path)}));
    const uint64_t referenceFrames = wavFrames(reference);
    ASSERT_GT(referenceFrames, 44100u * 5);
    const std::string mp3 = readFile(mp3Path);
    ASSERT_GT(mp3.size(), 50000u);
    const std::string name = "nimbrel.sounds";
    auto sounds = newGroup(name);
    ASSERT_TRUE(postFile(name, "Tone test", "tone.mp3", mp3, 5, "tone"));
    loadHeaders(sounds);

    makeController();
    auto sink = std::make_shared<CountingSink>();
    controller->setAudioSinkMaker([sink] { return sink; });
    NBMusicPlayer& player = controller->musicPlayer();
    uint64_t receivedAtFirstSample = 0;
    sink->onFirstWrite = [&] { receivedAtFirstSample = player.bytesReceived(); };
    openFileGroup(sounds, "music");
    settle();
    auto row = std::dynamic_pointer_cast<NBItemListFileSubrow>(
        controller->listView().rowAtIndexPath(ZCIndexPath{0, 0}));
    ASSERT_TRUE(row && row->playButton());

    // Play: the engine downloads the five parts at priority 3 into the feed.
    controller->musicRowPlayButtonPressed(*row);
    ASSERT_TRUE(row->isPlaying());
    ASSERT_TRUE(row->musicDownloadFile());
    auto stream = std::dynamic_pointer_cast<NBFileDownloadOperation>(row->musicDownloadFile()->operation());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->priority(), 3u);
    // The download's thread is held after two of the five parts' bytes.
    const uint64_t partSize = (mp3.size() + 4) / 5;
    auto holder = std::make_shared<HoldingObserver>(stream->observer(), 2 * partSize);
    stream->setObserver(holder);
    ASSERT_TRUE(pumpUntil([&] { return holder->holding(); }, 60));
    EXPECT_TRUE(holder->sawFilename) << "the observer was replaced after the download began";

    // Samples reached the device before the last part came.
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_TRUE(sink->sawWrite);
        EXPECT_GT(sink->written, 0u);
        EXPECT_LT(sink->written, referenceFrames);
    }
    EXPECT_GT(receivedAtFirstSample, 0u);
    EXPECT_LT(receivedAtFirstSample, 4 * partSize);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_LT(player.bytesReceived(), mp3.size());
    settle();
    ASSERT_TRUE(row->scrubber());
    EXPECT_GT(row->scrubber()->progress(), 0.0);
    EXPECT_LT(row->scrubber()->progress(), 1.0);

    // A seek into what has not arrived claims nothing and changes nothing.
    const uint64_t playedBefore = player.bytesPlayed();
    const int stopsBefore = sink->stops;
    EXPECT_EQ(player.setPlayOffset(mp3.size() - 100), NBMusicPlayer::SeekResult::BeyondReceivedData);
    controller->musicScrubberClicked(0.95);
    EXPECT_EQ(player.bytesPlayed(), playedBefore);
    EXPECT_EQ(sink->stops, stopsBefore);
    EXPECT_TRUE(row->isPlaying());

    // The rest arrives: every sample of the file, as mpg123 decodes it.
    holder->release();
    ASSERT_TRUE(pumpUntil([&] { return player.bytesParsed() == mp3.size(); }, 60));
    ASSERT_TRUE(pumpUntil([&] { return stream->operationStatus() == NBOperationStatus::Finished; }, 30));
    settle();
    EXPECT_EQ(holder->delivered(), mp3.size());
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_EQ(sink->written, referenceFrames);
    }
    EXPECT_EQ(player.framesDecoded(), referenceFrames);
    EXPECT_EQ(row->scrubber()->progress(), 1.0);
    // The saved file is the posted one.
    EXPECT_EQ(readFile(row->musicDownloadFile()->path()), mp3);

    // Once the device has played it all the row shows play again by itself.
    {
        std::lock_guard lock(sink->mutex);
        sink->played = sink->written;
    }
    ASSERT_TRUE(pumpUntil([&] { return !row->isPlaying(); }, 10));
    EXPECT_FALSE(controller->playingRow());
}

} // namespace
