// SPDX-License-Identifier: MIT
// A JPEG posted in three yEnc parts, served by the fake server and decoded by
// the real article decoder while it downloads.
#include "DecoderTestSupport.h"
#include "FakeNNTPServer.h"
#include "ManualClock.h"
#include "NBBinaryDecoder.h"
#include "NBDownloadFile.h"
#include "NBFilePart.h"
#include "NBImageDownloadObserver.h"
#include "NBImageDownloadOperation.h"
#include "NBIncrementalImage.h"
#include "NBTransfersDatabase.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace decodetest;
using namespace nntptest;

namespace {

// Compresses a generated picture with cjpeg, serves it as three yEnc articles from a fake news
// server and downloads it with the image operation. An observer collects what the operation
// reports on the way: the start, the growing row counts and the final image. The end result is
// checked twice, the file bytes against cjpeg's output and the pixels against djpeg's decoding of
// it. Decoder and database are set as defaults shared by all download operations, so SetUp
// installs them and TearDown takes them away again.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The article as the server sends it: CR LF lines, dot-stuffed, ended by ".".
std::string onTheWire(const std::string& article) {
    std::string wire;
    std::istringstream lines(article);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that begins with a dot gets a second one, so the client does not take it for the
        // end of the article; .abc goes out as ..abc.
        if (!line.empty() && line[0] == '.')
            wire += '.';
        wire += line + "\r\n";
    }
    // The closing dot carries no CR LF, just like the one-line replies that the test's handler
    // returns.
    return wire + ".";
}

// Records the callbacks for checks after the run. What it reads from the image is read under the
// image's lock.
class RecordingImageObserver : public NBImageDownloadObserver {
public:
    void imageDownloadOperationDidReceiveImage(NBImageDownloadOperation&,
                                               const std::shared_ptr<NBIncrementalImage>& image,
                                               const std::string& name) override {
        starts.push_back(name);
        started = image;
    }
    void imageDownloadOperationUpdatedImage(NBImageDownloadOperation&,
                                            const std::shared_ptr<NBIncrementalImage>& image) override {
        std::lock_guard lock(image->lock());
        updates.push_back(image->rowsDecoded());
    }
    void imageDownloadOperationDidFinishLoadingImage(NBImageDownloadOperation&,
                                                     const std::shared_ptr<NBIncrementalImage>& image,
                                                     const std::string& fileData) override {
        std::lock_guard lock(image->lock());
        finished = image;
        data = fileData;
        // Copies the pixels while the lock is held, so the later comparison does not depend on the
        // image staying unchanged.
        pixels.assign(image->pixels().begin(), image->pixels().end());
        ++finishes;
    }
    std::vector<std::string> starts;
    std::vector<int> updates;
    std::shared_ptr<NBIncrementalImage> started, finished;
    std::string data, pixels;
    int finishes = 0;
};

class ImageDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell returns nonzero if either tool is absent. The skip comes before the folder is
        // made, and TearDown still runs, which is why it tests m_folder for being empty.
        if (std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") != 0)
            GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and
        // pattern holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_imgdl_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        NBFileDownloadOperation::setDefaultDecoderFactory(NBBinaryDecoder::factory());
        const std::string db = m_folder + "/transfers.db";
        // The path is captured by value because the opener is called long after SetUp has
        // returned.
        NBFileDownloadOperation::setDefaultDatabaseOpener(
            [db] { return NBTransfersDatabase::databaseAtPath(db); });
    }
    void TearDown() override {
        NBFileDownloadOperation::setDefaultDecoderFactory(nullptr);
        NBFileDownloadOperation::setDefaultDatabaseOpener(nullptr);
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }

    // A noisy picture compressed by cjpeg; djpeg's decoding of it.
    void makeJPEG(const std::string& options, std::string& jpeg, std::string& reference) {
        const int width = 320, height = 240;
        std::ofstream ppm(m_folder + "/in.ppm", std::ios::binary);
        ppm << "P6\n" << width << " " << height << "\n255\n";
        std::mt19937 random(7);
        // Red rises from left to right and green from top to bottom, while blue is noise from a
        // fixed seed. At x = 160 red is 160 * 255 / 320 = 127.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ppm << char(x * 255 / width) << char(y * 255 / height) << char(random() & 0xFF);
        // Flushes the picture to disk before cjpeg opens it.
        ppm.close();
        // djpeg runs only if cjpeg succeeded, so an exit status of 0 stands for both.
        const std::string cmd = "cjpeg " + options + " -outfile " + m_folder + "/pic.jpg " + m_folder +
                                "/in.ppm && djpeg -ppm -outfile " + m_folder + "/ref.ppm " + m_folder +
                                "/pic.jpg";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        jpeg = readFile(m_folder + "/pic.jpg");
        const std::string ppmOut = readFile(m_folder + "/ref.ppm");
        // "P6\n320 240\n255\n"
        size_t at = 0;
        // Steps past the third newline, the end of the header. For the header above that is 3 + 8
        // + 4 = 15 characters, and 320 * 240 * 3 = 230400 pixel bytes follow.
        for (int newlines = 0; newlines < 3; ++at)
            newlines += ppmOut[at] == '\n';
        reference = ppmOut.substr(at);
    }

    std::string m_folder;
};

} // namespace

// Runs once with a baseline and once with a progressive JPEG, since rows become available in
// different ways.
TEST_F(ImageDownloadTest, JPEGInThreePartsGrowsAndEndsAsDjpegDecodesIt) {
    for (const char* options : {"-quality 95", "-progressive -quality 95"}) {
        SCOPED_TRACE(options);
        std::string jpeg, reference;
        makeJPEG(options, jpeg, reference);
        Bytes bytes(jpeg.begin(), jpeg.end());
        YEncPostOptions post;
        post.name = "pic.jpg";
        const auto articles = yencPost(bytes, post);
        ASSERT_EQ(articles.size(), 3u);
        std::map<std::string, std::string> byId = {
            {"p1@img", articles[0]}, {"p2@img", articles[1]}, {"p3@img", articles[2]}};

        // The server's handler holds references to the clock and the article map. Both are
        // declared before the server and so outlive it.
        platform::ManualClock clock;
        FakeNNTPServer server(FakeNNTPServer::replying([&](FakeConnection&,
                                                           const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            const bool article = line.rfind("ARTICLE <", 0) == 0;
            const bool body = line.rfind("BODY <", 0) == 0;
            if (!article && !body)
                return "500 what";
            // Takes the text between the angle brackets. In a BODY line of 13 characters with < at
            // index 5, the length is 13 - 5 - 2 = 6.
            const std::string id = line.substr(line.find('<') + 1, line.size() - line.find('<') - 2);
            auto found = byId.find(id);
            if (found == byId.end())
                return "430 no such article";
            clock.advance(1.0); // every part arrives after the half-second pause
            // The reply code has to match the command, 220 for ARTICLE and 222 for BODY.
            return std::string(article ? "220" : "222") + " 0 <" + id + ">\r\n" + onTheWire(found->second);
        }));

        auto file = std::make_shared<NBDownloadFile>();
        file->setName("pic.jpg");
        file->setPath(m_folder + "/out/");
        file->setBytesTotal(static_cast<int64_t>(jpeg.size()));
        std::vector<std::shared_ptr<NBFilePart>> parts;
        for (int i = 0; i < 3; ++i)
            parts.push_back(std::make_shared<NBFilePart>("p" + std::to_string(i + 1) + "@img", i, i + 1, 0));
        file->setParts(parts);
        // The download gets a folder of its own, because cjpeg has already written a pic.jpg one
        // level up.
        std::filesystem::create_directories(m_folder + "/out");

        auto observer = std::make_shared<RecordingImageObserver>();
        auto operation = NBImageDownloadOperation::downloadOperationForFile(file);
        // Clock and observer are set before the run, which does all its work inside runWithSocket.
        operation->setClock(clock);
        operation->setImageObserver(observer);
        auto socket = NNTPSocket::socketForServer(makeTestServer("127.0.0.1", server.port()));
        ASSERT_EQ(socket->connect(), NNTPErrNone);
        operation->setStatus(NBOperationStatus::Running);
        operation->runWithSocket(socket);
        socket->quit();
        file->setOperation(nullptr);

        EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
        EXPECT_EQ(observer->starts, (std::vector<std::string>{"pic.jpg"}));
        // Each update must show more rows than the one before; a repeated count fails too.
        for (size_t i = 1; i < observer->updates.size(); ++i)
            EXPECT_GT(observer->updates[i], observer->updates[i - 1]);
        // Updates on the way are demanded for the baseline file alone; the progressive one may
        // finish without them.
        if (std::string(options).find("progressive") == std::string::npos) {
            EXPECT_FALSE(observer->updates.empty());
        }
        EXPECT_EQ(observer->finishes, 1);
        // The image announced at the start is the very object that is finished, not a replacement.
        EXPECT_EQ(observer->finished, observer->started);
        EXPECT_TRUE(observer->data == jpeg);
        EXPECT_TRUE(observer->pixels == reference);
        // The operation no longer holds the observer once it has ended.
        EXPECT_FALSE(operation->imageObserver());
        EXPECT_TRUE(readFile(file->path()) == jpeg);
    }
}
