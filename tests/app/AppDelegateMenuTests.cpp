// SPDX-License-Identifier: MIT
// The application's menus and windows: the Server menu in list order with
// the active server checked, choosing a server, the web pages from their
// settings, the about box toggling, and the mailing-list window against a
// local HTTP stand-in (only "Added\n" is a success; an empty address sends
// nothing; the address goes percent-escaped), shown once at the second
// launch. Pictures of the about box and the mailing-list window.
#include "AppTestSupport.h"
#include "EListSignupController.h"
#include "NBAppPrefKeys.h"
#include "NBServerList.h"
#include "NBWebPages.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace apptest;

namespace {

// Answers every HTTP request with one fixed body and keeps the request lines.
class HTTPStandIn {
public:
    explicit HTTPStandIn(QByteArray body) : m_body(std::move(body)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_buffer += socket->readAll();
                // A request may arrive in pieces; the blank line marks the end of its headers. The
                // buffer is shared between connections, so requests are expected one at a time.
                if (!m_buffer.contains("\r\n\r\n"))
                    return;
                // Keeps just the request line, with method, path and query, which is where the
                // tests find the address that was sent.
                requests << QString::fromLatin1(m_buffer.left(m_buffer.indexOf("\r\n")));
                m_buffer.clear();
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                // Qt closes the connection once the pending bytes are written, so the answer is
                // not cut short.
                socket->disconnectFromHost();
            });
        });
    }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QStringList requests;

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_buffer;
};

class MenusTest : public ::testing::Test {
protected:
    // Writes the server list into the settings before the program starts, so the launch finds it
    // as a real one would. `active` is an index into that list; a negative one leaves the
    // program's own choice alone.
    void launchWith(const std::vector<std::string>& labels, int active) {
        NimbrelController::resetTransfersRestoredForTesting();
        withDefaults(m_folder, [&](platform::UserDefaults& d) {
            std::vector<NBServer*> servers;
            for (const std::string& label : labels)
                servers.push_back(makeServer(label, "news." + label + ".test"));
            d.setData(NBServerList::archivedServers(servers), platform::NBPrefKeyServerList);
        });
        m_app = std::make_unique<Launch>(m_folder, m_loop, m_center);
        m_app->run();
        // The menu handler takes a row id and not a position, so the index is translated through
        // the loaded list.
        if (active >= 0)
            m_app->delegate().serverMenuItemChanged(m_app->delegate().serverList()[size_t(active)]->rowid());
    }
    // Writes the menu as a list that is easy to compare: "-" for a separator and a trailing "*"
    // for a checked item, so a checked B reads "B*".
    QStringList serverMenuTitles() {
        QStringList titles;
        QMenu* menu = m_app->delegate().serverMenu();
        // The menu is never popped up in the test, so the signal that announces its opening is
        // sent by hand before the items are read.
        emit menu->aboutToShow();
        for (QAction* item : menu->actions())
            titles << (item->isSeparator()
                           ? QStringLiteral("-")
                           : item->text() + (item->isChecked() ? QStringLiteral("*") : QString()));
        return titles;
    }
    // Measures real time and not m_clock, because the socket traffic it waits for does not follow
    // the manual clock. Gives up after ten seconds; the condition is asked once more at the end,
    // so the result reflects the last round of events.
    static bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // The order matters: m_loop is built on m_clock, and m_app comes last so that it is destroyed
    // first, while the folder, loop and center it was given still exist.
    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<Launch> m_app;
};

TEST_F(MenusTest, TheServerMenuListsTheServersInOrderAndChecksTheActiveOne) {
    launchWith({"A", "B", "C"}, 1);
    EXPECT_EQ(serverMenuTitles(), (QStringList{"A", "B*", "C", "-", "Edit Servers..."}));
    EXPECT_EQ(m_app->controller().server(), m_app->delegate().serverList()[1]);

    // Choosing C stores its row id; the window follows.
    QMenu* menu = m_app->delegate().serverMenu();
    menu->actions()[2]->trigger();
    NBServer* c = m_app->delegate().serverList()[2];
    EXPECT_EQ(m_app->defaults().integerForKey(platform::NBPrefKeyActiveServer), c->rowid());
    EXPECT_EQ(m_app->controller().server(), c);
    EXPECT_EQ(serverMenuTitles(), (QStringList{"A", "B", "C*", "-", "Edit Servers..."}));

    // Without servers the separator goes too, leaving the edit item alone.
    m_app->delegate().setServerList({});
    EXPECT_EQ(serverMenuTitles(), (QStringList{"Edit Servers..."}));
}

TEST_F(MenusTest, WebPagesOpenTheirSettingsAddressAndTheAboutBoxToggles) {
    launchWith({"A"}, -1);
    AppDelegate& delegate = m_app->delegate();
    // Only the support page gets an address of its own; the home page keeps its built-in one, so
    // both sources are tested below.
    m_app->defaults().setString("https://support.example.test/help",
                                NBWebPages::key(NBWebPages::Page::Support));
    ASSERT_TRUE(delegate.implements(Action::named("openSupportPage:")));
    delegate.perform(Action::named("openSupportPage:"), nullptr);
    delegate.perform(Action::named("openWebsite:"), nullptr);
    ASSERT_EQ(m_app->openedPages.size(), 2u);
    EXPECT_EQ(m_app->openedPages[0], QUrl(QStringLiteral("https://support.example.test/help")));
    EXPECT_EQ(m_app->openedPages[1], QUrl(QString::fromLatin1(NBWebPages::builtIn(NBWebPages::Page::Home))));
    EXPECT_FALSE(delegate.implements(Action::named("checkForUpdates:")));

    delegate.perform(Action::named("showAboutBox:"), nullptr);
    ASSERT_NE(delegate.aboutWindow(), nullptr);
    EXPECT_TRUE(delegate.aboutWindow()->isVisible());
    saveScreenshot(delegate.aboutWindow(), "about-box");
    // The same action again hides the window but does not destroy it, which is why aboutWindow()
    // can still be asked.
    delegate.perform(Action::named("showAboutBox:"), nullptr);
    EXPECT_FALSE(delegate.aboutWindow()->isVisible());
}

TEST_F(MenusTest, WindowMenuShowsTheActivityWindow) {
    launchWith({"A"}, -1);
    int shown = 0;
    // A counter takes the place of the real window, so the test sees just that the menu item
    // reaches the shower.
    m_app->delegate().setActivityWindowShower([&shown] { ++shown; });
    auto* menu = m_app->controller().window()->findChild<QMenu*>(QStringLiteral("windowMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* item = nullptr;
    for (QAction* candidate : menu->actions())
        if (candidate->text() == QStringLiteral("Activity"))
            item = candidate;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    // Sent before the check so that the item's state is the one a user would see on opening the
    // menu.
    emit menu->aboutToShow();
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(shown, 1);
}

TEST_F(MenusTest, TheMailingListTakesOnlyAnExactAddedAsSuccess) {
    launchWith({"A"}, -1);
    HTTPStandIn added("Added\n");
    m_app->defaults().setString(added.endpoint().toStdString(),
                                NBWebPages::key(NBWebPages::Page::MailingList));
    // A QPointer becomes null when the controller is deleted, which the check after the successful
    // signup relies on.
    QPointer<EListSignupController> signup = m_app->delegate().showMailingListWindow();
    ASSERT_TRUE(signup);
    EXPECT_TRUE(signup->window()->isVisible());

    // An empty address sends nothing.
    signup->emailField()->clear();
    signup->performJoinList();
    EXPECT_FALSE(signup->isJoining());
    EXPECT_TRUE(m_app->alerts.shown().empty());

    signup->emailField()->setText(QStringLiteral("zoë+news@example.test"));
    saveScreenshot(signup->window(), "mailing-list");
    signup->performJoinList();
    ASSERT_TRUE(waitFor([&] { return !m_app->alerts.shown().empty(); }));
    EXPECT_EQ(m_app->alerts.shown()[0].request.messageText,
              QStringLiteral("You have joined the mailing list"));
    // A count of one also shows that the earlier attempt with the empty field sent no request.
    ASSERT_EQ(added.requests.size(), 1);
    // The ë is escaped as its two UTF-8 bytes, C3 AB; the plus becomes %2B, since a bare one can
    // be read as a space in a query, and @ becomes %40. The closing space in the expected text
    // proves that nothing follows the address before the HTTP version.
    EXPECT_TRUE(added.requests[0].startsWith(
        QStringLiteral("GET /bin/elist.cgi?app=Nimbrel2.0.0&add=zo%C3%AB%2Bnews%40example.test ")))
        << added.requests[0].toStdString();
    EXPECT_TRUE(waitFor([&] { return signup.isNull(); })); // closed, and gone with its window

    // Near misses of the expected answer: no line feed, nothing at all, and extra text after the
    // right beginning.
    for (const QByteArray& body : {QByteArray("Added"), QByteArray(""), QByteArray("Added\nmore")}) {
        HTTPStandIn other(body);
        m_app->defaults().setString(other.endpoint().toStdString(),
                                    NBWebPages::key(NBWebPages::Page::MailingList));
        QPointer<EListSignupController> again = m_app->delegate().showMailingListWindow();
        again->emailField()->setText(QStringLiteral("a@example.test"));
        // Alerts pile up over the rounds, so each round waits for the number to grow instead of
        // for a first alert.
        const size_t before = m_app->alerts.shown().size();
        again->performJoinList();
        ASSERT_TRUE(waitFor([&] { return m_app->alerts.shown().size() > before; })) << body.toStdString();
        EXPECT_EQ(m_app->alerts.shown().back().request.messageText,
                  QStringLiteral("Could not join the mailing list"));
        // After a failure the window stays open with the address still in it, so the user can try
        // again.
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->window()->isVisible());
        EXPECT_EQ(again->emailField()->text(), QStringLiteral("a@example.test"));
        // Closes the window before `other` goes out of scope, so the next round starts with a new
        // window and a new endpoint.
        again->window()->reject();
    }
}

TEST_F(MenusTest, TheMailingListWindowShowsOnceAtTheSecondLaunch) {
    // Counts visible windows by title, so one that was closed or hidden does not count.
    auto windows = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += w->isVisible() && w->windowTitle() == QStringLiteral("Nimbrel Mailing List");
        return count;
    };
    {
        NimbrelController::resetTransfersRestoredForTesting();
        // Each launch uses the same folder, and so the same settings. The scopes end the first two
        // launches before the next begins, as when a user quits and starts again.
        Launch first(m_folder, m_loop, m_center);
        first.run();
        EXPECT_EQ(windows(), 0);
        // The first launch starts without servers and is given one before it ends.
        first.delegate().setServerList({makeServer("A", "news.a.test")});
    }
    {
        NimbrelController::resetTransfersRestoredForTesting();
        Launch second(m_folder, m_loop, m_center);
        second.run();
        EXPECT_EQ(windows(), 1);
        // The flag is what the third launch finds in the settings, where the window must not
        // appear again.
        EXPECT_TRUE(second.defaults().boolForKey(AppDelegate::kDidShowEListFormKey));
    }
    NimbrelController::resetTransfersRestoredForTesting();
    Launch third(m_folder, m_loop, m_center);
    third.run();
    EXPECT_EQ(windows(), 0);
}

} // namespace
