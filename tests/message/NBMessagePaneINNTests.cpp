// SPDX-License-Identifier: MIT
// Reading articles through the message pane against a private INN, with the
// real engine underneath: selection, load, decoding and the shown text.
#include "EngineTestSupport.h"
#include "FakeItemList.h"
#include "INNServer.h"
#include "MessageTestSupport.h"
#include "NBDatabaseObjectID.h"
#include "NBEngine.h"
#include "NBImageAttachmentCell.h"
#include "NBMessageCacheManager.h"
#include "NBMessageViewController.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBServerNetwork.h"

#include <QTcpServer>

using namespace messagetest;

namespace {

// The news server and its articles are set up once and shared by the tests, while each test gets
// its own engine, loop, folder and pane. Tests must therefore leave the posted articles as they
// are.
class MessagePaneINN : public testing::Test {
protected:
    // A server that doesn't start, or a post that fails, leaves its reason in s_skip. SetUp then
    // skips each test with that reason instead of failing it.
    static void SetUpTestSuite() {
        s_inn = new nntptest::INNServer();
        s_skip = s_inn->start();
        if (!s_skip.empty())
            return;
        // Extra header lines ride on the subject line of the helper.
        auto post = [](const std::string& id, const std::string& subject, const std::string& mime,
                       const std::string& body) {
            // An empty mime argument adds no header at all, so the article goes out without MIME,
            // as the yEnc and the two short ones do.
            return s_inn->postArticle(id, subject + (mime.empty() ? "" : "\r\nMIME-Version: 1.0\r\n" + mime),
                                      body);
        };
        // The system picks a free port here, so listening has to come before the URL is built from
        // it. The HTML article points a picture at this listener, which reveals whether the pane
        // fetches it.
        s_remote.listen(QHostAddress::LocalHost);
        const std::string remote = "http://127.0.0.1:" + std::to_string(s_remote.serverPort()) + "/pixel.png";
        // The chain stops at the first article that can't be posted.
        bool ok =
            post(
                "qp@nimbrel.test", "Latin-1",
                "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable",
                "Un caf=E9 cr=E8me =E0 la gare.\n") &&
            post("flowed@nimbrel.test", "Flowed", "Content-Type: text/plain; charset=UTF-8; format=flowed",
                 "a soft \nbroken line\nhard end\n") &&
            post("html@nimbrel.test", "HTML", "Content-Type: multipart/alternative; boundary=\"ALT\"",
                 "--ALT\nContent-Type: text/plain\n\nplain twin\n--ALT\n"
                 "Content-Type: multipart/related; type=\"text/html\"; boundary=\"REL\"\n\n--REL\n"
                 "Content-Type: text/html; charset=us-ascii\n\n<p>Rich <i>HTML</i> body</p>"
                 "<img src=\"cid:pic@nimbrel.test\"><img src=\"" +
                     remote +
                     "\">\n--REL\n"
                     "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\nContent-ID: "
                     "<pic@nimbrel.test>\n\n" +
                     base64Lines(testJPEG()) + "--REL--\n--ALT--\n") &&
            post("yenc@nimbrel.test", "Picture", "", "A picture:\n" + yEncode(testJPEG(), "view.jpg")) &&
            post("slow@nimbrel.test", "First", "", "the first article\n") &&
            post("fast@nimbrel.test", "Second", "", "the second article\n");
        if (!ok)
            s_skip = "posting to INN failed";
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
        s_remote.close();
    }
    void SetUp() override {
        // Skipping leaves SetUp at once, before there is an engine or a server, which is why
        // TearDown tests m_engine before using it.
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        // Done before the engine and the pane are made. The former loop is kept so that TearDown
        // can put it back.
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        m_server = coretest::innReaderServer(s_inn->readerPort());
        ASSERT_TRUE(m_engine->setServers({m_server}));
        m_group = NBNewsgroup::newsgroup();
        m_group->setName(nntptest::INNServer::kGroup);
        m_group->setServer(m_server);
        NBMessageCacheManager::cacheForNewsgroup(m_group)->setNewsgroup(m_group);
        // Collects the messages reported as read. readBack waits for these, as the sign that a
        // load has come through to the view.
        m_readToken = platform::NotificationCenter::defaultCenter().addObserver(
            NBMessageReadNotification, nullptr,
            [this](const platform::Notification& n) { m_read.push_back(n.object()); });
        m_pane = std::make_unique<NBMessageViewController>(*m_engine, &m_itemList);
        m_pane->messagePaneView()->resize(640, 480);
    }
    // The pane goes first because it was built on the engine. The workers then get up to 30
    // seconds to finish before the engine goes, and the former main loop comes back last.
    void TearDown() override {
        m_pane.reset();
        m_readToken = {};
        if (m_engine)
            m_engine->networkOf(m_server).operationQueue()->waitForWorkers(30);
        m_engine.reset();
        platform::RunLoop::setMain(m_previousLoop);
    }
    // Makes only a local message with the id of a posted article; the text comes when the pane
    // loads it. The row number is static, so messages made by different tests never share a
    // database id.
    NBRef<NBMessage> article(const std::string& id) {
        static uint32_t rowid = 100;
        auto m = NBMessage::messageWithMessageID(id);
        m->setObjectid(NBDatabaseObjectID::messageID(rowid++, m_group));
        return m;
    }
    // The selection must be in the item list before showSelection is called, since the pane asks
    // the list for it.
    void select(const NBRef<NBMessage>& m) {
        m_itemList.selection = {NBRef<NBDatabaseObject>(m)};
        m_pane->showSelection();
    }
    // Runs the main loop until this very message is reported read, or gives up after 30 seconds
    // and returns false.
    bool readBack(const NBRef<NBMessage>& m) {
        return m_loop.runUntil([&] { return std::count(m_read.begin(), m_read.end(), m.get()) > 0; }, 30);
    }
    std::string shown() { return m_pane->messageView().styledText().utf8(); }

    static nntptest::INNServer* s_inn;
    static std::string s_skip;
    static QTcpServer s_remote;
    nbtest::TestFolder m_folder;
    // Declared before the engine that is configured with it, so it's destroyed after it.
    platform::RunLoop m_loop;
    platform::RunLoop* m_previousLoop = nullptr;
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_group;
    FakeItemList m_itemList;
    std::unique_ptr<NBMessageViewController> m_pane;
    // Addresses for comparison only; they are not followed.
    std::vector<const void*> m_read;
    platform::ObserverToken m_readToken;
};

nntptest::INNServer* MessagePaneINN::s_inn = nullptr;
std::string MessagePaneINN::s_skip;
QTcpServer MessagePaneINN::s_remote;

TEST_F(MessagePaneINN, QuotedPrintableLatin1ShowsTheRightCharacters) {
    auto m = article("qp@nimbrel.test");
    select(m);
    ASSERT_TRUE(readBack(m));
    // The bytes E9, E8 and E0 are é, è and à in ISO-8859-1; the shown text is compared as UTF-8.
    EXPECT_NE(shown().find("Un café crème à la gare."), std::string::npos) << shown();
}

TEST_F(MessagePaneINN, FormatFlowedJoinsItsLines) {
    auto m = article("flowed@nimbrel.test");
    select(m);
    ASSERT_TRUE(readBack(m));
    // "a soft " ends in a blank, which in flowed text marks a break to be joined. "broken line"
    // doesn't, so its line end stays.
    EXPECT_NE(shown().find("a soft broken line\nhard end"), std::string::npos) << shown();
}

TEST_F(MessagePaneINN, AlternativeHTMLShowsItsCidPictureAndFetchesNothingRemote) {
    auto m = article("html@nimbrel.test");
    select(m);
    ASSERT_TRUE(readBack(m));
    auto& view = m_pane->messageView();
    view.show();
    // Painting comes before the checks, so a picture fetched only when it is drawn would be caught
    // as well.
    view.viewport()->grab();
    EXPECT_NE(shown().find("Rich HTML body"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("plain twin"), std::string::npos);
    int pictures = 0;
    for (const auto& run : view.styledText().runs())
        if (run.attributes.attachment &&
            dynamic_cast<NBImageAttachmentCell*>(view.attachmentCell(run.attributes.attachment.get())))
            ++pictures;
    // The one picture is the part named by its cid; the remote one gets no picture cell.
    EXPECT_EQ(pictures, 1);
    // Gives a stray request 50 ms to arrive; false means no connection came.
    EXPECT_FALSE(s_remote.waitForNewConnection(50));
}

TEST_F(MessagePaneINN, AYEncPictureShowsInline) {
    auto m = article("yenc@nimbrel.test");
    select(m);
    ASSERT_TRUE(readBack(m));
    auto& view = m_pane->messageView();
    NBImageAttachmentCell* picture = nullptr;
    // Attachments of other kinds fail the cast and are passed over, so picture stays null if no
    // image was made.
    for (const auto& run : view.styledText().runs())
        if (run.attributes.attachment)
            if (auto* cell = dynamic_cast<NBImageAttachmentCell*>(
                    view.attachmentCell(run.attributes.attachment.get())))
                picture = cell;
    ASSERT_NE(picture, nullptr) << shown();
    EXPECT_EQ(picture->pixelSize(), QSize(120, 80));
    m_pane->messagePaneView()->show();
    QImage image = m_pane->messagePaneView()->grab().toImage();
    EXPECT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/message-pane-yenc.png")));
}

TEST_F(MessagePaneINN, ASecondSelectionDuringALoadShowsAndMarksOnlyTheSecond) {
    auto first = article("slow@nimbrel.test");
    auto second = article("fast@nimbrel.test");
    select(first);
    // The loop doesn't run between the two selections, so the first article can't have been shown
    // by the time the second is chosen.
    select(second);
    ASSERT_TRUE(readBack(second));
    // A late result of the first load gets another 0.3 seconds to arrive. Without this wait the
    // two checks that it left no trace could pass too early.
    m_loop.runUntilTime(m_loop.now() + 0.3);
    EXPECT_NE(shown().find("the second article"), std::string::npos);
    EXPECT_EQ(shown().find("the first article"), std::string::npos);
    EXPECT_EQ(std::count(m_read.begin(), m_read.end(), first.get()), 0);
}

} // namespace
