// SPDX-License-Identifier: MIT
// Scripting on a private session bus started by the test: no service while
// scripting is off (the General pane's switch puts it on the bus and takes
// it off), the queue paused and resumed while it is on, the
// active server's newsgroups; posts and uploads asked first, posts against
// INN or a server that hangs up at once.
#include "AppTestSupport.h"
#include "INNServer.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBPreferencesGeneralController.h"
#include "NBScriptingService.h"
#include "NBUploadSet.h"
#include "NNTPSocket.h"
#include "PrivateBusTest.h"
#include "QtAlertPresenter.h"
#include "UniqueFd.h"

#include <QCheckBox>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QMessageBox>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A call pauses and resumes the transfer queue while scripting is on, and
// is refused while it is off.
class ScriptingTest : public bustest::PrivateBusTest {
protected:
    // The service is built last, on top of the launched app's delegate, defaults and alerts, so a
    // test starts with the app running and scripting off.
    void SetUp() override {
        bustest::PrivateBusTest::SetUp();
        // A skip raised in the base SetUp only leaves that function. Without this check the app
        // would launch and the service would be given a bus that was not set up.
        if (IsSkipped())
            return;
        // Static, so it acts on state that outlives one test's app. It has to come before the
        // launch, because each test launches the app again in the same process.
        NimbrelController::resetTransfersRestoredForTesting();
        m_app = std::make_unique<apptest::Launch>(m_folder, m_loop, m_center);
        m_app->run();
        // The service sits on m_serviceBus while the tests call through m_clientBus, so requests
        // really cross the bus and are not delivered inside one connection.
        m_scripting = std::make_unique<NBScriptingService>(
            NBScriptingService::Context{m_app->delegate(), m_app->defaults(), m_loop, m_app->alerts},
            *m_serviceBus);
        // Off until the user switches it on.
        ASSERT_FALSE(m_scripting->isRegistered());
    }
    // Reverse order of SetUp: the service works with parts of the app, so it goes first, and the
    // bus comes down after both. This also runs after a skipped SetUp, when both pointers are
    // empty and reset() does nothing.
    void TearDown() override {
        m_scripting.reset();
        m_app.reset();
        bustest::PrivateBusTest::TearDown();
    }
    // Calls a method of the program's object from another connection.
    QDBusMessage call(const char* method) {
        // Asynchronous because the service lives on this same thread: a blocking call would stop
        // the event loop that has to deliver the request and send the answer.
        QDBusPendingCall pending = m_clientBus->asyncCall(QDBusMessage::createMethodCall(
            QString::fromLatin1(NBScriptingService::kServiceName),
            QString::fromLatin1(NBScriptingService::kObjectPath),
            QStringLiteral("org.nimbrel.Nimbrel.Scripting"), QString::fromLatin1(method)));
        QElapsedTimer timer;
        timer.start();
        // Gives up after 10 s so that a lost reply cannot hang the run. Only Qt's events are
        // handled here, not m_loop; calls that depend on the program's loop go through callAsync
        // and pump in the derived fixture.
        while (!pending.isFinished() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // If the time ran out, the message has type InvalidMessage. That is neither ReplyMessage
        // nor ErrorMessage, so a timeout fails the tests that expect a refusal as well as those
        // that expect success.
        return pending.reply();
    }

    // The folder and the notification center are declared before the app that is launched with
    // them, so they are destroyed after it.
    nbtest::TestFolder m_folder;
    platform::NotificationCenter m_center;
    std::unique_ptr<apptest::Launch> m_app;
    std::unique_ptr<NBScriptingService> m_scripting;
};

TEST_F(ScriptingTest, ACallPausesAndResumesTheQueueWhenScriptingIsOnAndFindsNoServiceWhenOff) {
    apptest::FakeTransfers& transfers = *m_app->panes.transfers;
    QDBusMessage refused = call("PauseQueue");
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    // This error comes from the bus itself when nobody owns the name. It shows that the service is
    // absent, not that it is present and refusing.
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
    EXPECT_FALSE(transfers.isPaused());

    // Changing the default is the only step: the service has to notice it and take its name on the
    // bus before the next call arrives.
    m_app->defaults().setBool(true, NBScriptingService::kEnabledKey);
    EXPECT_EQ(call("PauseQueue").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(transfers.isPaused());
    EXPECT_EQ(call("ResumeQueue").type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(transfers.isPaused());

    m_app->defaults().setBool(false, NBScriptingService::kEnabledKey);
    EXPECT_EQ(call("PauseQueue").type(), QDBusMessage::ErrorMessage);
    // The queue was resumed just before, so a call that got through in spite of the error would
    // show up here as a paused queue.
    EXPECT_FALSE(transfers.isPaused());
}

TEST_F(ScriptingTest, TheGeneralPaneSwitchPutsTheServiceOnTheBusAndTakesItOff) {
    auto onBus = [&] {
        // Asks the bus through the client's connection, which checks what other programs see,
        // independently of the service's own isRegistered().
        return m_clientBus->interface()
            ->isServiceRegistered(QString::fromLatin1(NBScriptingService::kServiceName))
            .value();
    };
    NBPreferencesGeneralController pane(m_app->defaults());
    // The check box is found by its object name, which equals the defaults key. Renaming either
    // one alone makes the lookup return null.
    auto* scripting =
        pane.view()->findChild<QCheckBox*>(QString::fromLatin1(NBScriptingService::kEnabledKey));
    ASSERT_NE(scripting, nullptr);
    EXPECT_FALSE(scripting->isChecked());
    EXPECT_FALSE(onBus());

    // No events are run between the click and the next checks, so the default and the registration
    // must both change within the click itself.
    scripting->click();
    EXPECT_TRUE(m_app->defaults().boolForKey(NBScriptingService::kEnabledKey));
    EXPECT_TRUE(m_scripting->isRegistered());
    EXPECT_TRUE(onBus());
    EXPECT_EQ(call("PauseQueue").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(m_app->panes.transfers->isPaused());

    scripting->click();
    EXPECT_FALSE(m_app->defaults().boolForKey(NBScriptingService::kEnabledKey));
    EXPECT_FALSE(m_scripting->isRegistered());
    EXPECT_FALSE(onBus());
    EXPECT_EQ(call("ResumeQueue").type(), QDBusMessage::ErrorMessage);
    // Still paused from the call made while the switch was on: the refused ResumeQueue did not
    // reach the queue.
    EXPECT_TRUE(m_app->panes.transfers->isPaused());

    // And on again: the name comes back.
    scripting->click();
    EXPECT_TRUE(onBus());
}

TEST_F(ScriptingTest, TheNewsgroupsAreThoseOfTheActiveServer) {
    m_app->defaults().setBool(true, NBScriptingService::kEnabledKey);
    NBServer* server = apptest::makeServer("Home", "news.home.test");
    m_app->delegate().setServerList({server});
    // The reply depends on the selected server, so the server is listed and selected before the
    // group that belongs to it goes into the database.
    m_app->controller().selectServer(server);
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.scripted");
    group->setServer(server);
    m_app->controller().database()->insertNewsgroups({group});
    const QDBusMessage reply = call("Newsgroups");
    // Stops here on an error, since an error reply has no list of groups to look at; the bus's
    // message is printed instead.
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toStringList().contains(QStringLiteral("alt.scripted")));
}

// Posting and uploading from a script, with INN as the server: each asks
// the user first, and the post runs while the main thread goes on answering.
class ScriptingINNTest : public ScriptingTest {
protected:
    // One INN server serves the whole suite, started once. Articles posted by one test therefore
    // stay visible to the next, which is why the tests use different subjects. A non-empty string
    // from start() is the reason for skipping.
    static void SetUpTestSuite() {
        s_inn = new nntptest::INNServer();
        s_skip = s_inn->start();
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        // Checked before the base SetUp, so that neither the app nor the service is created when
        // INN could not be started.
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ScriptingTest::SetUp();
        if (IsSkipped())
            return;
        // Every test of this fixture starts with the service already on the bus; the off state is
        // covered by the tests above.
        m_app->defaults().setBool(true, NBScriptingService::kEnabledKey);
    }
    // Makes a server on the local machine the only and active one. The port decides whether posts
    // go to INN or to a listener of the test's own; the login is the one postedSubjects uses.
    NBServer* useServer(int port) {
        NBServer* server = apptest::makeServer("Local INN", "127.0.0.1", port, false, "reader");
        server->setPassword(std::string("secret"));
        m_app->delegate().setServerList({server});
        m_app->controller().selectServer(server);
        return server;
    }
    // Returns without waiting, so that a test can look at the open question or make another call
    // while this one is pending.
    QDBusPendingCall callAsync(const char* method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(NBScriptingService::kServiceName),
            QString::fromLatin1(NBScriptingService::kObjectPath),
            QStringLiteral("org.nimbrel.Nimbrel.Scripting"), QString::fromLatin1(method));
        message.setArguments(arguments);
        return m_clientBus->asyncCall(message);
    }
    // Runs Qt's events and the program's loop until done or 20 s passed.
    bool pump(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // The program's own loop has to be driven by hand as well: Qt's events alone do not
            // run what is due on m_loop.
            m_loop.processDue();
        }
        // Asked once more after the loop, so a condition that came true in the last round still
        // counts. The condition is evaluated repeatedly and should have no side effects.
        return done();
    }
    // The order is that of PostMessage's parameters: body, name, address, subject, newsgroups.
    // They are matched by position, and several are plain strings, so a swap would not be caught
    // by their types.
    static QVariantList postArguments(const QString& subject) {
        return {QStringLiteral("Posted by a script.\n"), QStringLiteral("Script Writer"),
                QStringLiteral("script@example.test"), subject,
                QString::fromLatin1(nntptest::INNServer::kGroup)};
    }
    // The subjects of the test group's articles, read back from INN.
    static std::vector<std::string> postedSubjects() {
        // Reads over a connection of its own, apart from the app's. Any failure on the way gives
        // an empty list, so a check that an article is there fails too.
        NNTPSocket socket;
        std::vector<std::string> subjects;
        if (socket.connectToHost("127.0.0.1", s_inn->readerPort(), false) != NNTPErrNone ||
            socket.loginWithUsername("reader", std::string("secret")) != NNTPErrNone)
            return subjects;
        int status = 0;
        const std::string group = std::string("GROUP ") + nntptest::INNServer::kGroup;
        // 211 is the reply to a successful GROUP. The group must be selected first, because the
        // article range in XHDR refers to the current group.
        if (socket.tryCommand(group, &status) != NNTPErrNone || status != 211)
            return subjects;
        // The range "1-" runs from article 1 to the last one, and 221 announces that the header
        // lines follow.
        if (socket.tryCommand(std::string("XHDR Subject 1-"), &status) == NNTPErrNone && status == 221)
            while (std::optional<std::string> line = socket.readString()) {
                // A line with a single dot ends the listing; reading on would wait for data that
                // the server does not send.
                if (*line == ".")
                    break;
                // Each line is the article number, a blank and the subject: in "3 Allowed scripted
                // post" the blank is at 1, so the text from 2 on is kept. Without a blank, npos +
                // 1 wraps to 0 and the whole line is kept.
                subjects.push_back(line->substr(line->find(' ') + 1));
            }
        socket.quit();
        return subjects;
    }
    // The question as the desktop shows it, written to the build folder.
    void saveQuestion(const AlertRequest& request, const std::string& name) {
        // Made without a parent, so the unique_ptr is the only owner. show() is used because
        // exec() would wait for a user's click.
        std::unique_ptr<QMessageBox> box(QtAlertPresenter::makeBox(nullptr, request));
        box->show();
        apptest::saveScreenshot(box.get(), name);
    }
    static bool contains(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }

    static inline nntptest::INNServer* s_inn = nullptr;
    static inline std::string s_skip;
};

TEST_F(ScriptingINNTest, APostAsksFirstAndReachesTheServerOnlyAfterYes) {
    useServer(s_inn->readerPort());
    struct Case {
        int answer;
        const char* subject;
        bool posted;
    };
    // The declined case comes first and has its own subject, so what INN holds afterwards can be
    // traced to one answer.
    for (const Case& c : {Case{AlertPresenter::OtherReturn, "Declined scripted post", false},
                          Case{AlertPresenter::DefaultReturn, "Allowed scripted post", true}}) {
        SCOPED_TRACE(c.subject);
        QDBusPendingCall pending = callAsync("PostMessage", postArguments(QString::fromLatin1(c.subject)));
        // Waits for the question to open before answering it; the sheet appears only once the call
        // has travelled over the bus.
        ASSERT_TRUE(pump([&] { return m_app->alerts.openSheetCount() == 1; }));
        const AlertRequest& asked = m_app->alerts.shown().back().request;
        EXPECT_TRUE(asked.informativeText.contains(QString::fromLatin1(c.subject)));
        EXPECT_TRUE(asked.informativeText.contains(QString::fromLatin1(nntptest::INNServer::kGroup)));
        if (c.posted)
            saveQuestion(asked, "scripted-post-question");
        // The script gets no reply while the question is open: the answer to the D-Bus call is
        // held back until the user decides.
        EXPECT_FALSE(pending.isFinished());
        m_app->alerts.answerSheet(c.answer);
        ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
        QDBusPendingReply<int> reply = pending;
        if (c.posted) {
            ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
            // A successful post replies with the operation's status as a number, not with an empty
            // reply.
            EXPECT_EQ(reply.value(), static_cast<int>(NBNetworkOperationStatus::Finished));
        } else {
            EXPECT_EQ(reply.error().name(), QString::fromLatin1(NBScriptingService::kDeclinedError));
        }
        // Compares with what INN really stores, in both directions: the declined subject must be
        // missing and the allowed one present.
        EXPECT_EQ(contains(postedSubjects(), c.subject), c.posted);
    }
    EXPECT_EQ(m_scripting->runningPostCount(), 0u);
}

// A server that closes the connection before its greeting: the connection
// error's code (11, connection closed) must not read as the status of a
// finished post (also 11). The listener accepts only when the test says so,
// so the post is sure to be waiting for the greeting meanwhile.
TEST_F(ScriptingINNTest, APostToAServerThatClosesBeforeItsGreetingIsNotReportedAsPosted) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port was left at 0, so the system picks a free one; getsockname below reads it back for
    // useServer.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes connections to a listening socket by itself and queues them until
    // accept. The app can thus connect and wait for a greeting while the test has not accepted
    // anything.
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
    NBServer* server = useServer(ntohs(addr.sin_port));

    QDBusPendingCall post = callAsync("PostMessage", postArguments(QStringLiteral("Never posted")));
    ASSERT_TRUE(pump([&] { return m_app->alerts.openSheetCount() == 1; }));
    m_app->alerts.answerSheet(AlertPresenter::DefaultReturn);
    // The post has to be under way before the pause is sent; otherwise the pause could be answered
    // before the post began to wait.
    ASSERT_TRUE(pump([&] { return m_scripting->runningPostCount() == 1; }));
    // While the post waits for the server, other calls are answered.
    QDBusPendingCall pause = callAsync("PauseQueue", {});
    ASSERT_TRUE(pump([&] { return pause.isFinished(); }));
    EXPECT_FALSE(pause.isError());
    EXPECT_TRUE(m_app->panes.transfers->isPaused());
    // Proves the order: the pause was answered while the post was still open, so the post did not
    // hold up the main thread.
    EXPECT_FALSE(post.isFinished());

    // Accept the post's connection and close it at once, without a greeting.
    pollfd waiting{listener.get(), POLLIN, 0};
    // Waits at most 20 s for the connection, so that accept4 has one ready and does not block
    // without limit.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    platform::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.isOpen());
    // Closes the socket with nothing written, which the app's side sees as the end of the
    // connection where the greeting was due.
    accepted.reset();
    ASSERT_TRUE(pump([&] { return post.isFinished(); }));
    QDBusPendingReply<int> reply = post;
    // The D-Bus call itself succeeds; that the post failed is told by the number it returns.
    ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
    // Connection errors come back negated: closed is -11, while a finished post is 11. The sign
    // alone keeps the two apart.
    EXPECT_EQ(reply.value(), -NNTPErrConnectionClosed);
    EXPECT_NE(reply.value(), static_cast<int>(NBNetworkOperationStatus::Finished));
    // The borrowed connection went back to the queue.
    EXPECT_EQ(NBServerNetwork::of(server).operationQueue()->runningSocketCount(), 0u);
    EXPECT_EQ(m_scripting->runningPostCount(), 0u);
    // This looks at INN, not at the listener, so it also shows that the post did not go to the
    // other server.
    EXPECT_FALSE(contains(postedSubjects(), "Never posted"));
}

TEST_F(ScriptingINNTest, AnUploadAsksWithThePathAndQueuesTheFileOnlyAfterYes) {
    useServer(s_inn->readerPort());
    const std::string path = m_folder.file("holiday.bin");
    // The file must exist, as the service refuses unreadable paths before it asks.
    std::ofstream(path) << "holiday bytes";
    const QVariantList arguments{QString::fromStdString(path), QStringLiteral("Script Writer"),
                                 QStringLiteral("script@example.test"), QStringLiteral("Holiday"),
                                 QStringLiteral("alt.binaries.a, alt.binaries.b")};
    apptest::FakeTransfers& transfers = *m_app->panes.transfers;
    // Declining comes first, so the number of upload sets goes from 0 after the first round to 1
    // after the second.
    for (int answer : {AlertPresenter::OtherReturn, AlertPresenter::DefaultReturn}) {
        QDBusPendingCall pending = callAsync("QueueFileUpload", arguments);
        ASSERT_TRUE(pump([&] { return m_app->alerts.openSheetCount() == 1; }));
        EXPECT_TRUE(
            m_app->alerts.shown().back().request.informativeText.contains(QString::fromStdString(path)));
        if (answer == AlertPresenter::DefaultReturn)
            saveQuestion(m_app->alerts.shown().back().request, "scripted-upload-question");
        m_app->alerts.answerSheet(answer);
        ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
        EXPECT_EQ(pending.isError(), answer != AlertPresenter::DefaultReturn);
        EXPECT_EQ(transfers.uploadSets.size(), answer == AlertPresenter::DefaultReturn ? 1u : 0u);
    }
    // Fatal on purpose: the next line takes the first element, which must exist.
    ASSERT_EQ(transfers.uploadSets.size(), 1u);
    const NBUploadSet& set = *transfers.uploadSets[0];
    EXPECT_EQ(set.inputFileList(), std::vector<std::string>{path});
    EXPECT_EQ(set.descriptionText(), "Holiday");
    EXPECT_TRUE(set.segmentFiles());
    // 52428800 bytes is 50 × 1024 × 1024, or 50 MiB. The script passes no size, so this is what an
    // upload gets without one.
    EXPECT_EQ(set.segmentSizeBytes(), 52428800);
    EXPECT_EQ(set.posterName, "Script Writer");
    EXPECT_EQ(set.posterEmail, "script@example.test");
    // Split at the comma; the blank stays part of the second name.
    EXPECT_EQ(set.newsgroupList, (std::vector<std::string>{"alt.binaries.a", " alt.binaries.b"}));

    // Not a readable file: refused without asking.
    const size_t asked = m_app->alerts.shown().size();
    // Three ways to fail: a file that is not there, a directory, and a relative path. Only the
    // path differs from the accepted call, so it alone causes the refusal.
    for (const std::string& bad :
         {m_folder.file("missing.bin"), m_folder.path(), std::string("relative.bin")}) {
        QVariantList badArguments = arguments;
        badArguments[0] = QString::fromStdString(bad);
        QDBusPendingCall pending = callAsync("QueueFileUpload", badArguments);
        // Nobody answers a question here. If one were asked, the call would stay pending and the
        // wait would run out.
        ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
        EXPECT_TRUE(pending.isError()) << bad;
    }
    EXPECT_EQ(m_app->alerts.shown().size(), asked);
    EXPECT_EQ(transfers.uploadSets.size(), 1u);
}

// Arguments with which nothing could be posted or uploaded get an error that
// says why, at once: the user is not asked about them, nothing is queued.
TEST_F(ScriptingINNTest, ArgumentsThatCannotGoOutAreRefusedWithoutAsking) {
    useServer(s_inn->readerPort());
    const std::string path = m_folder.file("notes.txt");
    // A real file, so that the upload cases can be refused only for their newsgroups and not for
    // the path.
    std::ofstream(path) << "notes";
    const QString group = QString::fromLatin1(nntptest::INNServer::kGroup);
    struct Case {
        const char* method;
        QString subject;
        QString address;
        QString newsgroups;
    };
    const QString fine = QStringLiteral("Fine subject");
    const QString address = QStringLiteral("script@example.test");
    // Each case spoils one field. The newsgroups are empty, blank, have an empty name between or
    // after commas, contain a blank inside a name, or carry a line break that would start a header
    // of its own. The other cases have no subject, or an address already in angle brackets.
    for (const Case& c : {Case{"PostMessage", fine, address, QString()},
                          Case{"PostMessage", fine, address, QStringLiteral("  ")},
                          Case{"PostMessage", fine, address, group + QStringLiteral(",,alt.other")},
                          Case{"PostMessage", fine, address, QStringLiteral("two words")},
                          Case{"PostMessage", fine, address, group + QStringLiteral("\r\nX-Evil: 1")},
                          Case{"PostMessage", QString(), address, group},
                          Case{"PostMessage", fine, QStringLiteral("<script@example.test>"), group},
                          Case{"QueueFileUpload", fine, address, QString()},
                          Case{"QueueFileUpload", fine, address, QStringLiteral("alt.a,")}}) {
        SCOPED_TRACE(std::string(c.method) + " [" + c.subject.toStdString() + "] [" +
                     c.address.toStdString() + "] [" + c.newsgroups.toStdString() + "]");
        // The two methods differ only in the first argument, the body or the path; the other four
        // have the same order.
        const QVariantList arguments =
            std::string_view(c.method) == "PostMessage"
                ? QVariantList{QStringLiteral("Body\n"), QStringLiteral("Script Writer"), c.address,
                               c.subject, c.newsgroups}
                : QVariantList{QString::fromStdString(path), QStringLiteral("Script Writer"), c.address,
                               c.subject, c.newsgroups};
        QDBusPendingCall pending = callAsync(c.method, arguments);
        // Also stops when a question opens, so an unexpected one fails the case at once instead of
        // after 20 s.
        ASSERT_TRUE(pump([&] { return pending.isFinished() || m_app->alerts.openSheetCount() > 0; }));
        EXPECT_EQ(m_app->alerts.openSheetCount(), 0u);
        // Closes the unexpected question, so that the call can end and the next case starts with
        // no sheet open.
        if (m_app->alerts.openSheetCount() > 0) {
            m_app->alerts.answerSheet(AlertPresenter::OtherReturn);
            ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
        }
        ASSERT_TRUE(pending.isError());
        // The type separates bad arguments from a declined question, which has an error name of
        // its own.
        EXPECT_EQ(pending.error().type(), QDBusError::InvalidArgs) << pending.error().message().toStdString();
        EXPECT_FALSE(pending.error().message().isEmpty());
    }
    // Checked over all cases together: shown() also keeps questions already answered, so one that
    // opened and closed in between would still be found.
    EXPECT_TRUE(m_app->alerts.shown().empty());
    EXPECT_TRUE(m_app->panes.transfers->uploadSets.empty());
    EXPECT_EQ(m_scripting->runningPostCount(), 0u);
}

} // namespace
