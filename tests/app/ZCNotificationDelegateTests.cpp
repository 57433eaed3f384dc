// SPDX-License-Identifier: MIT
// Desktop notifications on a private session bus started by the test, with a
// stand-in notification service that records every Notify call: one notice
// as it came, a burst merged with counts, notices every 1.9 s held until a
// 2 s gap, a click revealing the file of a single notice, and texts sent
// escaped to a service that reads markup. Time comes from a manual clock.
#include "PrivateBusTest.h"
#include "ZCNotificationDelegate.h"

#include <optional>
#include <string>

namespace {

class NotificationsTest : public bustest::PrivateBusTest {
protected:
    void TearDown() override {
        m_delegate.reset();
        bustest::PrivateBusTest::TearDown();
    }
    void makeDelegate() {
        m_delegate =
            std::make_unique<ZCNotificationDelegate>(m_loop, *m_clientBus, [this](const std::string& path) {
                m_revealed.push_back(path);
                return true;
            });
        settleBus();
    }
    void downloadFinished(const std::string& name) {
        m_delegate->postNotification(ZCNotificationDelegate::Kind::DownloadComplete, "Download Complete",
                                     name + " has finished downloading.", "/downloads/" + name);
    }

    std::unique_ptr<ZCNotificationDelegate> m_delegate;
    std::vector<std::string> m_revealed;
};

TEST_F(NotificationsTest, ThreeDownloadsWithinTwoSecondsGiveOneMergedNotice) {
    makeDelegate();
    downloadFinished("a.bin");
    advance(0.5);
    downloadFinished("b.bin");
    advance(1.0);
    downloadFinished("c.bin");
    advance(1.9);
    settleBus();
    EXPECT_TRUE(m_service.calls.empty());
    EXPECT_EQ(m_delegate->pendingCount(), 3u);
    advance(0.2);
    settleBus(1);
    ASSERT_EQ(m_service.calls.size(), 1u);
    EXPECT_EQ(m_service.calls[0].summary, QStringLiteral("Transfers Complete"));
    EXPECT_EQ(m_service.calls[0].body, QStringLiteral("3 downloads completed."));
    EXPECT_EQ(m_service.calls[0].appName, QStringLiteral("Nimbrel"));
    // A merged notice carries nothing to click.
    EXPECT_TRUE(m_service.calls[0].actions.isEmpty());
    EXPECT_EQ(m_delegate->pendingCount(), 0u);
    emit m_service.ActionInvoked(1, QStringLiteral("default"));
    settleBus();
    EXPECT_TRUE(m_revealed.empty());
}

TEST_F(NotificationsTest, NoticesEveryOnePointNineSecondsWaitForAGapThenMergeWithCounts) {
    makeDelegate();
    for (int i = 0; i < 4; ++i) {
        downloadFinished("file" + std::to_string(i));
        advance(1.9);
    }
    m_delegate->postNotification(ZCNotificationDelegate::Kind::UploadComplete, "Upload Complete",
                                 "post has finished uploading.", std::nullopt);
    advance(1.9);
    settleBus();
    EXPECT_TRUE(m_service.calls.empty());
    advance(0.2);
    settleBus(1);
    ASSERT_EQ(m_service.calls.size(), 1u);
    EXPECT_EQ(m_service.calls[0].body, QStringLiteral("4 downloads and 1 uploads completed."));
}

TEST_F(NotificationsTest, OneNoticeShowsAsItCameAndItsClickRevealsTheFile) {
    makeDelegate();
    downloadFinished("holiday.jpg");
    advance(2.1);
    settleBus(1);
    ASSERT_EQ(m_service.calls.size(), 1u);
    EXPECT_EQ(m_service.calls[0].summary, QStringLiteral("Download Complete"));
    EXPECT_EQ(m_service.calls[0].body, QStringLiteral("holiday.jpg has finished downloading."));
    EXPECT_EQ(m_service.calls[0].hints.value(QStringLiteral("x-nimbrel-kind")).toString(),
              QStringLiteral("nimbrel.download-complete"));
    EXPECT_TRUE(m_service.calls[0].actions.contains(QStringLiteral("default")));
    emit m_service.ActionInvoked(2, QStringLiteral("default")); // another program's notice
    emit m_service.ActionInvoked(1, QStringLiteral("default"));
    settleBus();
    EXPECT_EQ(m_revealed, std::vector<std::string>{"/downloads/holiday.jpg"});
}

TEST_F(NotificationsTest, AServiceThatReadsMarkupGetsTheTextEscaped) {
    m_service.capabilities << QStringLiteral("body-markup");
    makeDelegate();
    downloadFinished("<b>bold</b> & co.jpg");
    advance(2.1);
    settleBus(1);
    ASSERT_EQ(m_service.calls.size(), 1u);
    EXPECT_EQ(m_service.calls[0].body,
              QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; co.jpg has finished downloading."));
}

} // namespace
