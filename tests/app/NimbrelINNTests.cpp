// SPDX-License-Identifier: MIT
// The main window on a real engine against a private INN: a server that
// comes online loads its newsgroup list into the application database and
// starts the sidebar; a wrong password ends in an error sheet that quotes
// the server.
#include "AppTestSupport.h"
#include "INNTestSuite.h"
#include "NBNewsgroup.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupDatabase.h"

#include <gtest/gtest.h>

using namespace apptest;

namespace {

class MainWindowINNTest : public nntptest::INNTestSuite {
protected:
    void SetUp() override {
        INNTestSuite::SetUp();
        // A skip in the base SetUp() returns only from that function, so without this check the
        // application would still be launched.
        if (IsSkipped())
            return;
        NimbrelController::resetTransfersRestoredForTesting();
        m_app = std::make_unique<Launch>(m_folder, m_loop, m_center);
        m_app->run();
    }
    // Adds the server as the preferences would and lets it come online.
    NBServer* addServer(const std::string& password) {
        NBServer* server = makeServer("Local INN", "127.0.0.1", s_inn->readerPort(), false, "reader");
        m_app->delegate().setServerList({server});
        // The password must be in place before serverAddressChanged(), so that a login which
        // follows from it uses this password.
        server->setPassword(password);
        NBServerNetwork::of(server).serverAddressChanged();
        return server;
    }

    // Members are destroyed in reverse order, so m_app goes first, while the folder, loop and
    // center it was built with still exist.
    nbtest::TestFolder m_folder;
    platform::RunLoop m_loop; // real time: operations run on worker threads
    platform::NotificationCenter m_center;
    std::unique_ptr<Launch> m_app;
};

TEST_F(MainWindowINNTest, AServerThatComesOnlineLoadsItsNewsgroupList) {
    NBServer* server = addServer("secret");
    EXPECT_EQ(m_app->controller().server(), server);
    // The streamed state is evaluated only on failure; there 99 means that no group list pane
    // exists. The assertion also guards the back() call below, which needs a non-empty list.
    ASSERT_TRUE(m_loop.runUntil([&] { return !m_app->panes.sourceList->started.empty(); }, 60))
        << "online " << NBServerNetwork::of(server).isOnline() << " available "
        << NBServerNetwork::of(server).isAvailable() << " sheets " << m_app->alerts.shown().size()
        << " loading " << (m_app->panes.groupList ? m_app->panes.groupList->loadingStates.size() : 99)
        << " selection " << static_cast<int>(m_app->panes.sourceList->selection()) << " queued/running "
        << NBServerNetwork::of(server).operationQueue()->operationsOfType<NBNetworkOperation>().size()
        << " stored "
        << (m_app->controller().database()->newsgroupNamed(nntptest::INNServer::kGroup, server) != nullptr);
    EXPECT_EQ(m_app->panes.sourceList->started.back(), server);
    EXPECT_EQ(m_app->panes.sourceList->selection(), NBSourceListServices::Selection::Directory);
    ASSERT_NE(m_app->panes.groupList, nullptr);
    // Only the first reported state is checked: loading must have begun with true.
    EXPECT_EQ(m_app->panes.groupList->loadingStates.front(), true);
    EXPECT_EQ(m_app->panes.transfers->restoreCount, 1);
    EXPECT_GT(server->lastNewGroupCheck(), 0);
    auto database = NBNewsgroupDatabase::database();
    // The lookup below is by server, so the server is registered first.
    database->registerServerList({server});
    EXPECT_NE(database->newsgroupNamed(nntptest::INNServer::kGroup, server), nullptr);
    EXPECT_TRUE(m_app->alerts.shown().empty());
    NBServerNetwork::of(server).stopNetworkCheck();
}

TEST_F(MainWindowINNTest, AWrongPasswordEndsInASheetQuotingTheServer) {
    NBServer* server = addServer("wrong");
    ASSERT_TRUE(m_loop.runUntil([&] { return !m_app->alerts.shown().empty(); }, 60));
    // This reference points into the alert record, so its checks come before the sheet is
    // answered.
    const auto& shown = m_app->alerts.shown()[0];
    EXPECT_TRUE(shown.sheet);
    EXPECT_EQ(shown.window, m_app->controller().window());
    EXPECT_TRUE(shown.request.messageText.contains(QStringLiteral("127.0.0.1")))
        << shown.request.messageText.toStdString();
    EXPECT_TRUE(shown.request.informativeText.contains(QStringLiteral("The server said")))
        << shown.request.informativeText.toStdString();
    EXPECT_TRUE(shown.request.informativeText.contains(QStringLiteral("Authentication failed")))
        << shown.request.informativeText.toStdString();
    EXPECT_TRUE(m_app->alerts.answerSheet(AlertPresenter::DefaultReturn));
    EXPECT_FALSE(m_app->panes.groupList->loadingStates.empty());
    NBServerNetwork::of(server).stopNetworkCheck();
}

} // namespace
