// SPDX-License-Identifier: MIT
// The setup pane with fake web views: the local page, the sign-up page
// loaded behind it and swapped in, the page's two callable methods, alerts
// as plain-text sheets, a sign-up page that cannot be reached, and the
// hardware address text.
#include "AppTestSupport.h"
#include "NBSetupController.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace apptest;

namespace {

class SetupPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_app = std::make_unique<Launch>(m_folder, m_loop, m_center);
        m_app->run();
        m_setup = m_app->controller().setupController();
        ASSERT_NE(m_setup, nullptr);
    }
    FakeWebView* view(size_t i) { return m_app->panes.webViews.at(i); }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<Launch> m_app;
    NBSetupController* m_setup = nullptr;
};

TEST_F(SetupPaneTest, TheSignupPageReplacesTheLocalPageOnceLoaded) {
    ASSERT_EQ(m_app->panes.webViews.size(), 1u);
    FakeWebView* local = view(0);
    EXPECT_EQ(local->loads.at(0).url, QUrl(QStringLiteral("qrc:/setup/setup.html")));
    EXPECT_EQ(m_setup->webView(), local);
    local->finishLoad();
    ASSERT_EQ(m_app->panes.webViews.size(), 2u);
    FakeWebView* signup = view(1);
    ASSERT_EQ(signup->loads.size(), 1u);
    EXPECT_EQ(signup->loads[0].url.host(), QStringLiteral("signup.example.com"));
    EXPECT_EQ(signup->loads[0].timeout, 10);
    EXPECT_TRUE(signup->loads[0].ignoreCache);
    EXPECT_EQ(m_setup->webView(), local); // still hidden
    signup->finishLoad();
    EXPECT_EQ(m_setup->webView(), local); // swapped on the run loop, after the callback
    m_loop.processDue();
    EXPECT_EQ(m_setup->webView(), signup);
    EXPECT_EQ(signup->widget()->parentWidget(), m_setup->view());
    EXPECT_EQ(signup->scriptObjectName, QStringLiteral("setupController"));

    // Only showPrefs and loadPage can be called from the page.
    EXPECT_TRUE(signup->callFromScript(QStringLiteral("showPrefs")));
    EXPECT_EQ(m_app->panes.preferences->calls,
              (std::vector<std::string>{"showWindow", "showServersAddingIfNeeded"}));
    EXPECT_FALSE(signup->callFromScript(QStringLiteral("swapInLoadingView")));
    EXPECT_TRUE(signup->callFromScript(QStringLiteral("loadPage")));
    EXPECT_EQ(signup->loads.size(), 2u);
}

TEST_F(SetupPaneTest, AnUnreachableSignupPageLeavesTheLocalPageWithItsMessage) {
    view(0)->finishLoad();
    view(1)->failLoad();
    m_loop.processDue();
    EXPECT_EQ(m_setup->webView(), view(0));
    EXPECT_EQ(view(0)->scripts, (std::vector<QString>{QStringLiteral("serverUnavailable()")}));
    EXPECT_TRUE(view(0)->scriptObjectName.isEmpty());
    saveScreenshot(m_app->controller().window(), "setup-pane");
}

TEST_F(SetupPaneTest, PageAlertsAreSheetsWithTheTextAsItStands) {
    view(0)->alert(QStringLiteral("Sign-up failed: %@ %d <b>x</b>"));
    ASSERT_EQ(m_app->alerts.shown().size(), 1u);
    const auto& shown = m_app->alerts.shown()[0];
    EXPECT_TRUE(shown.sheet);
    EXPECT_EQ(shown.request.messageText, QStringLiteral("Sign-up could not be completed"));
    EXPECT_EQ(shown.request.informativeText, QStringLiteral("Sign-up failed: %@ %d <b>x</b>"));
    EXPECT_EQ(shown.request.defaultButton, QStringLiteral("OK"));
    EXPECT_TRUE(shown.request.alternateButton.isEmpty());
}

TEST_F(SetupPaneTest, ShowingTheSetupPaneAgainMakesANewOne) {
    m_app->controller().showSetupView();
    EXPECT_NE(m_app->controller().setupController(), m_setup);
    EXPECT_EQ(m_app->panes.webViews.size(), 2u);
    m_loop.processDue(); // the old pane goes once its callbacks are over
}

TEST(SetupHardwareAddress, SixBytesAreLowercaseHexPairs) {
    EXPECT_EQ(NBSetupController::hardwareAddressText(QByteArray::fromHex("00A0C914C829")),
              QStringLiteral("00:a0:c9:14:c8:29"));
    EXPECT_EQ(NBSetupController::hardwareAddressText(QByteArray::fromHex("00A0C914C8")), QString());
    EXPECT_EQ(NBSetupController::hardwareAddressText(QByteArray()), QString());
}

} // namespace
