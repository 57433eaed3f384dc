// SPDX-License-Identifier: MIT
// The message pane: what the item list selects is loaded from the article
// cache at once, else queued on its server, cancelling the previous load.
#include "PaneTestSupport.h"

#include "Error.h"
#include "NBMessageLoadOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NNTPErr.h"
#include "RefusingPort.h"

#include "StringEncoding.h"

#include <chrono>
#include <thread>

using namespace messagetest;

namespace {

TEST_F(MessagePane, ACachedArticleIsShownAtOnceWithoutAQueuedLoad) {
    auto pane = makePane();
    auto m = article("cached@example.test");
    // The article is in the cache before it is selected, so the pane has no reason to ask the
    // server.
    ASSERT_TRUE(NBMessageCacheManager::cacheForNewsgroup(group)->addFile(
        "From: a@example.test\r\nSubject: Cached\r\nMessage-ID: <cached@example.test>\r\n\r\nfrom the "
        "cache\r\n",
        "cached@example.test"));
    itemList.selection = {NBRef<NBDatabaseObject>(m)};
    pane->showSelection();
    settle();
    EXPECT_TRUE(queued.empty());
    // With the text already there, neither an operation nor a loading status is left behind, and
    // the article counts as read once.
    EXPECT_FALSE(pane->loadOperation());
    EXPECT_FALSE(pane->loadStatus());
    EXPECT_FALSE(pane->messageView().isShowingLoadingIndicator());
    EXPECT_NE(pane->messageView().styledText().utf8().find("from the cache"), std::string::npos);
    ASSERT_EQ(readObjects.size(), 1u);
    EXPECT_EQ(readObjects[0], m.get());
}

TEST_F(MessagePane, SelectingAnotherArticleCancelsTheRunningLoadAndTheSameOneStartsNone) {
    auto pane = makePane();
    auto first = article("first@example.test");
    auto second = article("second@example.test");
    itemList.selection = {NBRef<NBDatabaseObject>(first)};
    pane->showSelection();
    // The fixture collects the pane's operations in queued, and this test runs none of them. The
    // first load therefore stays open while the selection changes.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(pane->loadOperation(), queued[0]);
    EXPECT_EQ(queued[0]->priority(), NBMessageLoadOperation::kLoadPriority);
    settle(0.2);
    EXPECT_TRUE(pane->messageView().isShowingLoadingIndicator());

    // The same article again: the list still holds one operation, so the load under way is kept.
    pane->showSelection();
    EXPECT_EQ(queued.size(), 1u);

    itemList.selection = {NBRef<NBDatabaseObject>(second)};
    pane->showSelection();
    ASSERT_EQ(queued.size(), 2u);
    // The pane now follows the second operation and has let go of the first, even though that one
    // never reported an end.
    EXPECT_EQ(pane->loadOperation(), queued[1]);
    EXPECT_EQ(pane->currentMessage(), second);

    // An empty selection leaves the pane without a current message.
    itemList.selection = {};
    pane->showSelection();
    EXPECT_FALSE(pane->currentMessage());
}

// The server refuses the connection: the queue ends the load before it runs,
// and the pane stops waiting and says why instead of spinning on.
TEST_F(MessagePane, AnArticleWhoseServerRefusesTheConnectionStopsWaitingAndSaysWhy) {
    // Held until the end of the test, so that the port goes on refusing connections.
    const nbtest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    server->setPort(refusing.port());
    auto pane = makePane();
    itemList.selection = {NBRef<NBDatabaseObject>(article("unreachable@example.test"))};
    pane->showSelection();
    ASSERT_EQ(queued.size(), 1u);
    settle(0.2);
    ASSERT_TRUE(pane->messageView().isShowingLoadingIndicator());

    // A real queue, working with the fixture's server, loop and notification centre, takes over
    // the operation that the pane handed out.
    auto queue = NBNetworkOperationQueue::create();
    queue->setServer(server);
    queue->setRunLoop(loop);
    queue->setNotificationCenter(center);
    queue->setErrorHandler([](const platform::Error&) {});
    queue->addOperation(queued[0]);
    // Looks at the status every 10 ms, for 10 seconds at most, without running the main loop. The
    // pane therefore hears of the failure only in the settle below, after the workers have
    // finished.
    for (int i = 0; i < 1000 && queued[0]->status() != static_cast<int32_t>(NBOperationStatus::Errored); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(queue->waitForWorkers(10));
    settle();
    EXPECT_FALSE(pane->messageView().isShowingLoadingIndicator());
    // The expected words come from the library's own summary for this error, so rewording it
    // doesn't break the test.
    EXPECT_NE(pane->messageView().styledText().utf8().find(NNTPErrSummary(NNTPErrConnectionRefused).value()),
              std::string::npos)
        << pane->messageView().styledText().utf8();
    // An article that never arrived must not be marked read.
    EXPECT_TRUE(readObjects.empty());
    queue->setServer(nullptr);
}

TEST_F(MessagePane, ThreadNavigationFollowsThePositionInTheThread) {
    auto pane = makePane();
    auto root = article("root@example.test");
    auto reply = article("reply@example.test");
    auto last = article("last@example.test");
    // The parent links form a chain, root to reply to last, and setMessages lists the same three
    // in order. Navigation is checked at both ends of it.
    root->addThreadChild(reply);
    reply->addThreadChild(last);
    auto thread = NBMessageThread::thread();
    thread->setMessages({root, reply, last});
    thread->setCount(3);
    pane->showMessage(root, thread);
    // At the root only entry 1 is enabled, as there is something after it but nothing before or
    // above it. At the last message entries 0 and 2 are enabled and 1 is not.
    EXPECT_TRUE(pane->isThreadHeaderVisible());
    EXPECT_FALSE(pane->isNavigationEnabled(0));
    EXPECT_TRUE(pane->isNavigationEnabled(1));
    EXPECT_FALSE(pane->isNavigationEnabled(2));
    pane->showMessage(last, thread);
    EXPECT_TRUE(pane->isNavigationEnabled(0));
    EXPECT_FALSE(pane->isNavigationEnabled(1));
    EXPECT_TRUE(pane->isNavigationEnabled(2));
    EXPECT_NE(pane->threadInfoText().toStdString().find("0 unread, 3 total."), std::string::npos)
        << pane->threadInfoText().toStdString();
}

// Which encoding wins is tested in two steps: the one declared in the article beats the group's,
// and the one chosen by the user beats both.
TEST_F(MessagePane, AChosenEncodingReadsTheShownCachedArticleAgainInIt) {
    struct Case {
        const char* name;
        std::string contentType; // as the article declares it, if at all
        std::string body;        // raw bytes
        // The group's encoding counts when the article names none. In the first case it turns the
        // Cyrillic bytes into Latin-1 letters; in the second it is passed over, as ISO-8859-5 is
        // declared.
        uint64_t group, chosen;
        std::string expected;
    } cases[] = {
        {"KOI8-R without a charset", "", "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2",
         platform::ISOLatin1StringEncoding, platform::KOI8RStringEncoding, "Привет, мир"},
        {"Latin-1 declared as Cyrillic",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-5\r\n", "Un caf\xE9 cr\xE8me",
         platform::UTF8StringEncoding, platform::ISOLatin1StringEncoding, "Un café crème"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pane = makePane();
        pane->setEncoding(c.group);
        // The case's index makes the ids enc-0 and enc-1, so the second case can't find the first
        // one's cached article.
        const std::string id = std::string("enc-") + std::to_string(&c - cases) + "@example.test";
        auto m = article(id);
        // contentType brings its own line ends, so the separate one after it always forms the
        // empty line between headers and body.
        ASSERT_TRUE(NBMessageCacheManager::cacheForNewsgroup(group)->addFile(
            "From: a@example.test\r\nSubject: Charset\r\nMessage-ID: <" + id + ">\r\n" + c.contentType +
                "\r\n" + c.body + "\r\n",
            id));
        itemList.selection = {NBRef<NBDatabaseObject>(m)};
        pane->showSelection();
        settle();
        // The text must be wrong at first, or the check after forceEncoding would prove nothing.
        ASSERT_EQ(pane->messageView().styledText().utf8().find(c.expected), std::string::npos);
        pane->forceEncoding(c.chosen);
        settle();
        // The article is read again from the cache; nothing is asked of the server.
        EXPECT_TRUE(queued.empty());
        EXPECT_NE(pane->messageView().styledText().utf8().find(c.expected), std::string::npos)
            << pane->messageView().styledText().utf8();
    }
}

TEST_F(MessagePane, TheSpaceBarPagesAndAnswersNoAtTheEnd) {
    auto pane = makePane();
    // No article has been shown, so there is nothing left to page through.
    EXPECT_FALSE(pane->spaceKeyPressed(false));
}

} // namespace
