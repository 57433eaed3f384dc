// SPDX-License-Identifier: MIT
// The upload road end to end against a private INN: the upload sheet takes
// a folder of three files (one over the piece size), makes a PAR 2.0 set and
// posts everything as yEnc through the transfers controller and the real
// engine. The test reads every article back over its own NNTP connection,
// decodes it with its own yEnc decoder, compares the bytes with the
// originals, and checks the recovery set with par2. Also: an upload cut short
// by quitting in its middle finishes after a restart.
#include "EngineTestSupport.h"
#include "FakeApplicationServices.h"
#include "INNServer.h"
#include "NBActivityController.h"
#include "NBEngine.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBTransferListEntry.h"
#include "NBTransfersController.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "NBUploadSheetController.h"
#include "PaneTestSupport.h"
#include "ScriptedAlertPresenter.h"
#include "TestFolder.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A plain NNTP reader, independent of the engine's connection code.
class Reader {
public:
    explicit Reader(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Reader() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    std::string line() {
        std::string out;
        for (;;) {
            auto at = m_buffer.find("\r\n");
            if (at != std::string::npos) {
                out = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 2);
                return out;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                return out;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string command(const std::string& text) {
        const std::string wire = text + "\r\n";
        if (::write(m_fd, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size()))
            return {};
        return line();
    }
    // The lines of a multi-line answer, dot-unstuffed.
    std::vector<std::string> block() {
        std::vector<std::string> lines;
        for (;;) {
            std::string l = line();
            if (l == ".")
                break;
            if (l.rfind("..", 0) == 0)
                l.erase(0, 1);
            lines.push_back(l);
        }
        return lines;
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

struct Decoded {
    std::string name;
    int64_t begin = 0; // 1-based, from =ypart
    std::string bytes;
    std::string subject;
};

// Decodes the yEnc body of one article (this test's own decoder).
std::optional<Decoded> decodeArticle(const std::vector<std::string>& lines) {
    Decoded d;
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i)
        if (lines[i].rfind("Subject: ", 0) == 0)
            d.subject = lines[i].substr(9);
    bool inData = false;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("=ybegin ", 0) == 0) {
            const auto at = l.find(" name=");
            if (at != std::string::npos)
                d.name = l.substr(at + 6);
            inData = true;
            continue;
        }
        if (l.rfind("=ypart ", 0) == 0) {
            const auto at = l.find("begin=");
            if (at != std::string::npos)
                d.begin = std::stoll(l.substr(at + 6));
            continue;
        }
        if (l.rfind("=yend", 0) == 0)
            break;
        if (!inData)
            continue;
        for (size_t k = 0; k < l.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(l[k]);
            if (c == '=' && k + 1 < l.size()) {
                c = static_cast<unsigned char>(static_cast<unsigned char>(l[++k]) - 64);
            }
            d.bytes.push_back(static_cast<char>(static_cast<unsigned char>(c - 42)));
        }
    }
    if (d.name.empty())
        return std::nullopt;
    if (d.begin == 0)
        d.begin = 1;
    return d;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UploadINNTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("par2 --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "par2 is not installed";
        if (auto why = m_inn.start(); !why.empty())
            GTEST_SKIP() << why;
        ::setenv("XDG_DATA_HOME", m_folder.file("data").c_str(), 1);
        m_previousMain = platform::RunLoop::setMain(&m_loop);
        m_server = NBServer::server();
        m_server->setAddress("127.0.0.1");
        m_server->setPort(m_inn.readerPort());
        m_server->setUsername("reader");
        // A row id of its own, as a configured server has: restored uploads
        // find their server by it among every server of the process.
        static int32_t rowids = 0;
        m_server->setRowid(++rowids);
        m_newsgroup = NBNewsgroup::newsgroup();
        m_newsgroup->setName(nntptest::INNServer::kGroup);
        m_newsgroup->setServer(m_server);
        m_app.currentServer = m_server;
        makeEngine();
    }
    void TearDown() override {
        m_controller.reset();
        m_engine.reset();
        // Servers live as long as the process: gone from later tests as a
        // deleted server is.
        if (m_server)
            m_server->setRowid(0);
        platform::RunLoop::setMain(m_previousMain);
        ::unsetenv("XDG_DATA_HOME");
    }
    void makeEngine() {
        m_controller.reset();
        m_engine.reset();
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        m_server->setPassword(std::string("secret"));
        ASSERT_TRUE(m_engine->setServers({m_server}));
        // Small articles, so a piece posts as several.
        m_engine->defaults().setInteger(60000, "NBPostPartSize");
        panetest::storePersonalities(m_engine->defaults());
        m_controller = std::make_unique<NBTransfersController>(*m_engine, &m_app, &m_alerts);
    }
    std::string makeFolder() {
        const std::string folder = m_folder.file("vacation");
        fs::create_directories(folder);
        auto write = [&](const std::string& name, size_t size, unsigned seed) {
            std::string data(size, '\0');
            uint32_t x = seed;
            for (auto& c : data) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            std::ofstream(folder + "/" + name, std::ios::binary) << data;
        };
        write("beach.jpg", 150000, 1);
        write("notes.txt", 3000, 2);
        write("video.mkv", 1500000, 3); // over the 1 MB piece size
        return folder;
    }
    // What quitting does to a run, here where the next run shares the process:
    // its connections closed as at quit, and none of its operations left to go
    // on posting (with a finished engine's settings) beside the next run's.
    void endRun() {
        const auto& queue = NBServerNetwork::of(&*m_server).operationQueue();
        queue->cancelOperations(queue->queuedOperations());
        NBServerNetwork::closeAllSockets();
        queue->cancelOperations(queue->runningOperations());
        ASSERT_TRUE(queue->waitForWorkers(60));
    }
    // Each upload file: its name, how far it got and its error.
    std::string uploadStates() {
        std::string out;
        for (const auto& item : m_controller->transfers())
            if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(item))
                for (const auto& file : group->files())
                    out += file->name() + ": " + std::to_string(file->bytesTransferred()) + "/" +
                           std::to_string(file->bytesTotal()) + (file->isFinished() ? " finished" : "") +
                           (file->error() ? " error " + *file->error() : std::string()) + "\n";
        return out;
    }
    // Done, or stopped by an error (an errored upload stays unfinished).
    bool uploadsDone() {
        for (const auto& item : m_controller->transfers())
            if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(item))
                for (const auto& file : group->files())
                    if (file->error())
                        return true;
        return m_controller->unfinishedUploadCount() == 0 && m_controller->runningParSetCount() == 0;
    }
    // Every article of the group, decoded, by the file name it carries.
    std::map<std::string, std::vector<Decoded>> readBack() {
        std::map<std::string, std::vector<Decoded>> files;
        Reader reader(m_inn.readerPort());
        EXPECT_TRUE(reader.ok());
        reader.line();
        reader.command("AUTHINFO USER reader");
        reader.command("AUTHINFO PASS secret");
        const std::string group = reader.command(std::string("GROUP ") + nntptest::INNServer::kGroup);
        EXPECT_EQ(group.rfind("211 ", 0), 0u) << group;
        long long count = 0, low = 0, high = 0;
        std::sscanf(group.c_str(), "211 %lld %lld %lld", &count, &low, &high);
        for (long long n = low; n <= high; ++n) {
            if (reader.command("ARTICLE " + std::to_string(n)).rfind("220 ", 0) != 0)
                continue;
            auto decoded = decodeArticle(reader.block());
            EXPECT_TRUE(decoded) << "article " << n;
            if (decoded)
                files[decoded->name].push_back(*decoded);
        }
        return files;
    }
    // Puts the parts of each posted item together, checked to cover it without gaps.
    std::map<std::string, std::string> assemble(const std::map<std::string, std::vector<Decoded>>& articles) {
        std::map<std::string, std::string> items;
        for (const auto& [name, parts] : articles) {
            // An article posted again after a restart must carry the same bytes.
            std::map<int64_t, std::string> byBegin;
            for (const auto& p : parts) {
                auto [it, fresh] = byBegin.emplace(p.begin, p.bytes);
                EXPECT_TRUE(fresh || it->second == p.bytes) << name << " at " << p.begin;
            }
            std::string bytes;
            for (const auto& [begin, data] : byBegin) {
                EXPECT_EQ(begin, static_cast<int64_t>(bytes.size()) + 1) << name;
                bytes += data;
            }
            items[name] = bytes;
        }
        return items;
    }
    void checkUpload(const std::string& folder) {
        const auto items = assemble(readBack());
        const std::string beach = readAll(folder + "/beach.jpg");
        const std::string notes = readAll(folder + "/notes.txt");
        const std::string video = readAll(folder + "/video.mkv");
        ASSERT_TRUE(items.count("beach.jpg"));
        ASSERT_TRUE(items.count("notes.txt"));
        ASSERT_TRUE(items.count("video.mkv.001"));
        ASSERT_TRUE(items.count("video.mkv.002"));
        EXPECT_TRUE(items.at("beach.jpg") == beach);
        EXPECT_TRUE(items.at("notes.txt") == notes);
        EXPECT_TRUE(items.at("video.mkv.001") + items.at("video.mkv.002") == video);
        EXPECT_EQ(items.at("video.mkv.001").size(), 1000000u);
        // The recovery set, as downloaded, verifies the downloaded pieces.
        nbtest::TestFolder check;
        int pars = 0;
        for (const auto& [name, bytes] : items) {
            std::ofstream(check.file(name), std::ios::binary) << bytes;
            pars += name.find(".par2") != std::string::npos;
        }
        EXPECT_GE(pars, 2);
        ASSERT_TRUE(items.count("vacation.par2"));
        const std::string verify =
            "cd '" + check.path() + "' && par2 verify -q -q vacation.par2 >/dev/null 2>&1";
        EXPECT_EQ(std::system(verify.c_str()), 0);
    }

    nbtest::TestFolder m_folder;
    nntptest::INNServer m_inn;
    // Shared by the tests of this program: a connection's worker thread may
    // still read the clock for a moment after the engine that started it is gone.
    static platform::ManualClock& sharedClock() {
        static platform::ManualClock clock;
        return clock;
    }
    static platform::RunLoop& sharedLoop() {
        static platform::RunLoop loop{sharedClock()};
        return loop;
    }
    platform::ManualClock& m_clock = sharedClock();
    platform::RunLoop& m_loop = sharedLoop();
    platform::RunLoop* m_previousMain = nullptr;
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
    transferstest::FakeApplicationServices m_app;
    ScriptedAlertPresenter m_alerts;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::unique_ptr<NBTransfersController> m_controller;
};

TEST_F(UploadINNTest, TheSheetUploadsAFolderWithARecoverySetThatReadsBack) {
    const std::string folder = makeFolder();
    panetest::FakeNode node(nntptest::INNServer::kGroup, m_newsgroup);
    NBActivityController activity(*m_engine, [this] { return m_server; });
    m_controller->runUploadSheet({folder}, {&node}, &node, std::nullopt);
    NBUploadSheetController* sheet = m_controller->uploadSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->uploadFilePaths().size(), 3u);
    sheet->setSegmentFiles(true);
    sheet->setSegmentSizeText("1");
    sheet->setCreatePAR2Set(true);
    sheet->setRedundancyText("10");
    EXPECT_EQ(sheet->uploadSet()->parSetName(), "vacation");
    EXPECT_EQ(sheet->uploadSet()->descriptionText(), "vacation");
    sheet->setDescription(QStringLiteral("Vacation pictures"));
    ASSERT_TRUE(sheet->uploadButtonPressed());
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(m_controller->transfers()[0]);
    ASSERT_TRUE(group);
    m_controller->view();
    ASSERT_TRUE(m_loop.runUntil([&] { return uploadsDone(); }, 300));
    for (const auto& file : group->files())
        EXPECT_FALSE(file->error()) << file->name() << ": " << file->error().value_or("");
    EXPECT_TRUE(group->isFinished());
    // Still in the pane at the end.
    ASSERT_EQ(m_controller->displayItems().size(), 1u);
    EXPECT_EQ(NBTransferListEntry::itemOf(m_controller->displayItems()[0]), group);
    checkUpload(folder);
    // The transcript shows the login with the password masked.
    m_loop.runUntilTime(m_clock.now() + 0.5);
    const QString transcript = activity.transcriptText();
    EXPECT_TRUE(transcript.contains(QStringLiteral("AUTHINFO PASS xxx")));
    EXPECT_FALSE(transcript.contains(QStringLiteral("secret")));
    EXPECT_TRUE(transcript.contains(QStringLiteral("POST")));
}

TEST_F(UploadINNTest, AnUploadCutShortFinishesAfterARestart) {
    const std::string folder = makeFolder();
    auto set = NBUploadSet::uploadSet(m_engine->defaults());
    set->setInputFileList({folder + "/beach.jpg", folder + "/notes.txt", folder + "/video.mkv"});
    set->setSegmentFiles(true);
    set->setSegmentSizeBytes(1000000);
    set->setCreatePARSet(true);
    set->setParSetRedundancyPercent(10);
    set->setParSetName("vacation");
    set->setDescriptionText("Vacation pictures");
    set->posterName = "Ann Example";
    set->posterEmail = "ann@example.invalid";
    set->newsgroupList = {nntptest::INNServer::kGroup};
    set->targetServer = std::shared_ptr<NBServer>(m_server, [](NBServer*) {});
    m_controller->uploadSet(set);
    // Let some of it post, then throw everything away.
    ASSERT_TRUE(m_loop.runUntil(
        [&] {
            auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(m_controller->transfers()[0]);
            for (const auto& f : group->files())
                if (f->isFinished())
                    return true;
            return false;
        },
        120));
    endRun();
    makeEngine();
    m_controller->restoreTransfers();
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    ASSERT_TRUE(m_loop.runUntil([&] { return uploadsDone(); }, 600));
    ASSERT_EQ(m_controller->unfinishedUploadCount(), 0u) << uploadStates();
    auto restored = std::dynamic_pointer_cast<NBUploadFileGroup>(m_controller->transfers()[0]);
    ASSERT_TRUE(restored);
    for (const auto& file : restored->files())
        EXPECT_FALSE(file->error()) << file->name() << ": " << file->error().value_or("");
    checkUpload(folder);
}

} // namespace
