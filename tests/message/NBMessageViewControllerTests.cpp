// SPDX-License-Identifier: MIT
// The message pane: what the item list selects is loaded from the article
// cache at once, else queued on its server, cancelling the previous load.
#include "PaneTestSupport.h"

#include "NBMessageLoadOperation.h"

using namespace messagetest;

namespace {

TEST_F(MessagePane, ACachedArticleIsShownAtOnceWithoutAQueuedLoad) {
    auto pane = makePane();
    auto m = article("cached@example.test");
    ASSERT_TRUE(NBMessageCacheManager::cacheForNewsgroup(group)->addFile(
        "From: a@example.test\r\nSubject: Cached\r\nMessage-ID: <cached@example.test>\r\n\r\nfrom the "
        "cache\r\n",
        "cached@example.test"));
    itemList.selection = {NBRef<NBDatabaseObject>(m)};
    pane->showSelection();
    settle();
    EXPECT_TRUE(queued.empty());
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
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(pane->loadOperation(), queued[0]);
    EXPECT_EQ(queued[0]->priority(), NBMessageLoadOperation::kLoadPriority);
    settle(0.2);
    EXPECT_TRUE(pane->messageView().isShowingLoadingIndicator());

    pane->showSelection();
    EXPECT_EQ(queued.size(), 1u);

    itemList.selection = {NBRef<NBDatabaseObject>(second)};
    pane->showSelection();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(pane->loadOperation(), queued[1]);
    EXPECT_EQ(pane->currentMessage(), second);

    itemList.selection = {};
    pane->showSelection();
    EXPECT_FALSE(pane->currentMessage());
}

TEST_F(MessagePane, ThreadNavigationFollowsThePositionInTheThread) {
    auto pane = makePane();
    auto root = article("root@example.test");
    auto reply = article("reply@example.test");
    auto last = article("last@example.test");
    root->addThreadChild(reply);
    reply->addThreadChild(last);
    auto thread = NBMessageThread::thread();
    thread->setMessages({root, reply, last});
    thread->setCount(3);
    pane->showMessage(root, thread);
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

TEST_F(MessagePane, TheSpaceBarPagesAndAnswersNoAtTheEnd) {
    auto pane = makePane();
    EXPECT_FALSE(pane->spaceKeyPressed(false));
}

} // namespace
