// SPDX-License-Identifier: MIT
// The real nimbrel program, offscreen, with private XDG folders, a session
// bus with an unlocked keyring holding the server's password, and a server
// in its settings pointing at a private INN: the newsgroup list lands in the
// application database; a normal quit (SIGTERM) clears "NBQuitUnexpectedly",
// a kill -9 leaves it set and the next launch sees it. The program runs in
// another process, so the test polls its files with a deadline. Without a
// display, scripts/run.sh starts the program on a private X server where its
// window maps. Opening an NZB through xdg-open reaches the running program
// by the desktop file and MIME type the program installs.
#include "INNTestSuite.h"
#include "NNTPRecordingProxy.h"
#include "NBAppPrefKeys.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "TestFolder.h"
#include "UserDefaults.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// The first process below `pid` whose command name is `name`.
pid_t findDescendant(pid_t pid, const std::string& name) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child;
    while (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command == name)
            return child;
        if (pid_t found = findDescendant(child, name))
            return found;
    }
    return 0;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return done();
}

// An NZB of one file in one part: the article with that Message-ID.
void writeNZB(const std::string& path, const std::string& subject, const std::string& messageID) {
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                           " <file poster=\"Tester &lt;tester@example.test&gt;\" date=\"1765692000\" "
                           "subject=\""
                        << subject
                        << "\">\n"
                           "  <groups><group>nimbrel.test</group></groups>\n"
                           "  <segments><segment bytes=\"200\" number=\"1\">"
                        << messageID << "</segment></segments>\n </file>\n</nzb>\n";
}

class ExecutableTest : public nntptest::INNTestSuite {
protected:
    void SetUp() override {
        INNTestSuite::SetUp();
        if (IsSkipped())
            return;
        for (const char* dir : {"config/nimbrel", "data", "cache", "run"})
            std::filesystem::create_directories(m_folder.file(dir));
        ::chmod(m_folder.file("run").c_str(), 0700);
        storeServer(s_inn->readerPort());
    }
    // The settings hold one server on 127.0.0.1 at that port, user "reader".
    void storeServer(int port) {
        NBServer* server = NBServer::server();
        server->setLabel("Local INN");
        server->setAddress("127.0.0.1");
        server->setPort(port);
        server->setUsername("reader");
        platform::UserDefaults defaults(defaultsPath());
        defaults.setData(NBServerList::archivedServers(std::vector<NBServer*>{server}),
                         platform::NBPrefKeyServerList);
        ASSERT_TRUE(defaults.synchronize());
    }
    std::string defaultsPath() const { return m_folder.file("config/nimbrel/defaults.json"); }
    platform::Value storedValue(const char* key) const {
        platform::UserDefaults defaults(defaultsPath());
        return defaults.objectForKey(key);
    }

    // Starts the program inside its own session bus with the password in the keyring.
    // Offscreen, with the test's private folders.
    QProcessEnvironment programEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(m_folder.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_folder.file("config")));
        env.insert("XDG_DATA_HOME", QString::fromStdString(m_folder.file("data")));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(m_folder.file("cache")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_folder.file("run")));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }
    void start(QProcess& process) {
        process.setProcessEnvironment(programEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Under load the keyring's secrets service can register on the bus after the
        // unlock returns: store until a lookup reads the password back, and say so in
        // the program's output when it never does.
        const QString script = QStringLiteral(
            "printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
            "attrs='xdg:schema org.nimbrel.InternetPassword server 127.0.0.1 account reader protocol nntp'; "
            "tries=0; until printf secret | timeout 10 secret-tool store --label=nimbrel $attrs && "
            "[ \"$(timeout 10 secret-tool lookup $attrs)\" = secret ]; do "
            "tries=$((tries + 1)); if [ $tries -ge 25 ]; then echo 'keyring: the password was not stored'; "
            "break; fi; "
            "sleep 0.2; done; exec \"$0\"");
        process.start(QStringLiteral("dbus-run-session"),
                      {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                       QStringLiteral(NB_NIMBREL_EXECUTABLE)});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(
            waitFor([&] { return (m_pid = findDescendant(process.processId(), "nimbrel")) != 0; }, 30))
            << process.readAll().toStdString();
    }
    void stop(QProcess& process, int signal) {
        ASSERT_NE(m_pid, 0);
        ::kill(m_pid, signal);
        EXPECT_TRUE(process.waitForFinished(60000));
        m_output += process.readAll().toStdString();
    }

    // Whether the program sent a line holding `text` through the relay.
    static bool relaySent(nntptest::NNTPRecordingProxy& relay, const std::string& text) {
        for (const std::string& line : relay.clientLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Until the started program listens for later starts and has loaded the
    // newsgroup list through the relay.
    void waitUntilReady(QProcess& process, nntptest::NNTPRecordingProxy& relay) {
        ASSERT_TRUE(waitFor(
            [&] {
                return std::filesystem::exists(m_folder.file("run/nimbrel.socket")) &&
                       relaySent(relay, "LIST");
            },
            90))
            << process.readAll().toStdString();
    }

    nbtest::TestFolder m_folder;
    pid_t m_pid = 0;
    std::string m_output;
};

TEST_F(ExecutableTest, TheNewsgroupListLandsAndTheQuitMarkFollowsHowTheProgramEnded) {
    {
        QProcess nimbrel;
        start(nimbrel);
        const std::string database = m_folder.file("data/Nimbrel 2/nimbrel.db");
        const bool loaded = waitFor(
            [&] {
                if (!std::filesystem::exists(database))
                    return false;
                auto db = NBNewsgroupDatabase::databaseAtPath(database);
                NBServer* probe = NBServer::server();
                probe->setAddress("127.0.0.1");
                probe->setPort(s_inn->readerPort());
                probe->setUsername("reader");
                db->fetchServerInfo(probe);
                return db && db->newsgroupNamed(nntptest::INNServer::kGroup, probe) != nullptr;
            },
            90);
        EXPECT_TRUE(loaded) << nimbrel.readAll().toStdString();
        EXPECT_EQ(storedValue("NBQuitUnexpectedly"), platform::Value(true));
        stop(nimbrel, SIGTERM);
        EXPECT_EQ(nimbrel.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(storedValue("NBQuitUnexpectedly").isNull());
    }
    {
        QProcess nimbrel;
        start(nimbrel);
        EXPECT_TRUE(waitFor([&] { return storedValue("NBQuitUnexpectedly") == platform::Value(true); }, 60));
        stop(nimbrel, SIGKILL);
        EXPECT_EQ(storedValue("NBQuitUnexpectedly"), platform::Value(true));
    }
    QProcess nimbrel;
    start(nimbrel);
    std::string output;
    EXPECT_TRUE(waitFor(
        [&] {
            nimbrel.waitForReadyRead(200);
            output += nimbrel.readAll().toStdString();
            return output.find("The previous run did not quit normally") != std::string::npos;
        },
        60))
        << output;
    stop(nimbrel, SIGTERM);
    EXPECT_TRUE(storedValue("NBQuitUnexpectedly").isNull());
}

// A second start hands its items to the running program over the local
// socket and exits. The running one, whose server is reached through a
// relay that records what it sends to INN, opens the news: URL's article and
// queues the NZB's file; the hostile URLs handed over before them (line
// breaks, NUL, blanks and angle brackets in a Message-ID or newsgroup name)
// send nothing.
TEST_F(ExecutableTest, ALaterStartHandsItsURLsAndNZBFilesToTheRunningOne) {
    nntptest::NNTPRecordingProxy relay(s_inn->readerPort());
    ASSERT_NE(relay.port(), 0);
    storeServer(relay.port());
    ASSERT_TRUE(s_inn->postArticle("handover-article@nimbrel.test", "Handed over", "The article\n"));
    ASSERT_TRUE(s_inn->postArticle("handover-part@nimbrel.test", "handed.txt (1/1)", "part one\n"));
    const std::string nzb = m_folder.file("handed.nzb");
    writeNZB(nzb, "handed.txt (1/1)", "handover-part@nimbrel.test");

    QProcess nimbrel;
    start(nimbrel);
    auto sent = [&](const std::string& text) { return relaySent(relay, text); };
    ASSERT_NO_FATAL_FAILURE(waitUntilReady(nimbrel, relay));

    const QString port = QString::number(relay.port());
    const QStringList items{
        QStringLiteral("news:<evil1@evil.test%0D%0AHELP>"),
        QStringLiteral("news:evil2@evil.test%00HELP"),
        QStringLiteral("news:<evil3 HELP@evil.test>"),
        QStringLiteral("news:evil4%20HELP@evil.test"),
        QStringLiteral("news:<<evil5>@evil.test>"),
        QStringLiteral("news:evil6@evil.test\r\nHELP"),
        QStringLiteral("nntp://127.0.0.1:%1/evil7.group%0D%0AHELP").arg(port),
        QStringLiteral("nntp://127.0.0.1:%1/evil8.group%20HELP/5").arg(port),
        QStringLiteral("nntp://127.0.0.1:%1/%3Cevil9%3E@evil.test").arg(port),
        QStringLiteral("nntp://127.0.0.1:%1/evil10.group%00/5").arg(port),
        QStringLiteral("news:<handover-article@nimbrel.test>"),
        QString::fromStdString(nzb),
    };
    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(NB_NIMBREL_EXECUTABLE), items);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    EXPECT_TRUE(waitFor([&] { return sent("<handover-article@nimbrel.test>"); }, 60))
        << nimbrel.readAll().toStdString();
    EXPECT_TRUE(waitFor([&] { return sent("<handover-part@nimbrel.test>"); }, 60))
        << nimbrel.readAll().toStdString();
    stop(nimbrel, SIGTERM);
    for (const std::string& line : relay.clientLines()) {
        EXPECT_EQ(line.find("evil"), std::string::npos) << line;
        EXPECT_NE(line, "HELP");
    }
}

// What a run of a desktop tool answered.
struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    std::string output;
};

ToolRun runTool(const QProcessEnvironment& env, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    run.finished = process.waitForFinished(60000);
    run.exitCode = process.exitCode();
    run.output = process.readAll().trimmed().toStdString();
    if (!run.finished)
        process.kill();
    return run;
}

// The program's desktop file with the command of its Exec line replaced by
// `executable`, the rest (the field code xdg-open fills in) as shipped.
std::string desktopFileRunning(const std::string& shipped, const std::string& executable) {
    std::ifstream in(shipped);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Exec=", 0) == 0) {
            const size_t end = line.find(' ');
            line = "Exec=" + executable + (end == std::string::npos ? "" : line.substr(end));
        }
        out += line + "\n";
    }
    return out;
}

// A user double-clicks an NZB in a file manager: the desktop runs xdg-open,
// which finds the program through the MIME type and desktop file a package
// installs, and runs it on the file; that start hands the file to the running
// program, which queues it and fetches its part. The two files are installed
// into the test's private data folder and the program made the default there
// with xdg-mime, as a user's desktop does it.
TEST_F(ExecutableTest, XdgOpenOnAnNZBHandsItToTheRunningProgramWhichQueuesIt) {
    const std::string shipped = NB_SOURCE_DIR "/src/app/desktop/";
    const QProcessEnvironment plain = programEnvironment();
    const ToolRun valid = runTool(plain, QStringLiteral("desktop-file-validate"),
                                  {QString::fromStdString(shipped + "nimbrel.desktop")});
    ASSERT_TRUE(valid.finished) << "desktop-file-validate is needed (scripts/install-deps.sh installs it)";
    EXPECT_EQ(valid.exitCode, 0) << valid.output;

    const std::string data = m_folder.file("data");
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(data + "/mime/packages");
    std::filesystem::copy_file(shipped + "nimbrel-nzb.xml", data + "/mime/packages/nimbrel-nzb.xml");
    std::ofstream(data + "/applications/nimbrel.desktop")
        << desktopFileRunning(shipped + "nimbrel.desktop", NB_NIMBREL_EXECUTABLE);
    for (const auto& [tool, folder] :
         {std::pair{"update-mime-database", "/mime"}, {"update-desktop-database", "/applications"}}) {
        const ToolRun updated =
            runTool(plain, QString::fromLatin1(tool), {QString::fromStdString(data + folder)});
        ASSERT_TRUE(updated.finished && updated.exitCode == 0) << tool << ": " << updated.output;
    }
    // The desktop database lists the program for NZB files, so a desktop
    // offers it before anyone makes it the default.
    std::ifstream cache(data + "/applications/mimeinfo.cache");
    const std::string listed((std::istreambuf_iterator<char>(cache)), std::istreambuf_iterator<char>());
    EXPECT_NE(listed.find("application/x-nzb=nimbrel.desktop;"), std::string::npos) << listed;

    nntptest::NNTPRecordingProxy relay(s_inn->readerPort());
    ASSERT_NE(relay.port(), 0);
    storeServer(relay.port());
    QProcess nimbrel;
    start(nimbrel);
    ASSERT_NO_FATAL_FAILURE(waitUntilReady(nimbrel, relay));

    // xdg-open picks its way by the desktop it finds itself on. X-Generic makes
    // it use its own lookup (the type from shared-mime-info through mimetype,
    // the default from mimeapps.list, the command from the desktop file) rather
    // than probe the session bus and the X root window for a desktop; GNOME
    // hands the file to gio, which reads the same database and launches the
    // desktop file itself. Both only run with a display named, which a
    // Wayland one nobody serves gives without the offscreen program using it.
    struct Case {
        const char* desktop;
        const char* article;
    };
    const Case cases[] = {{"X-Generic", "desktop-generic@nimbrel.test"},
                          {"GNOME", "desktop-gnome@nimbrel.test"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        QProcessEnvironment env = plain;
        env.insert("XDG_CURRENT_DESKTOP", QString::fromLatin1(c.desktop));
        env.insert("WAYLAND_DISPLAY", QStringLiteral("nimbrel-test-no-display"));
        std::filesystem::remove(m_folder.file("config/mimeapps.list"));
        const ToolRun made = runTool(env, QStringLiteral("xdg-mime"),
                                     {QStringLiteral("default"), QStringLiteral("nimbrel.desktop"),
                                      QStringLiteral("application/x-nzb")});
        ASSERT_TRUE(made.finished) << "xdg-utils is needed (scripts/install-deps.sh installs it)";
        EXPECT_EQ(made.exitCode, 0) << made.output;

        ASSERT_TRUE(s_inn->postArticle(c.article, std::string(c.desktop) + ".txt (1/1)", "part one\n"));
        // A name with a blank, as files in a download folder often have.
        const std::string nzb = m_folder.file(std::string("Opened on ") + c.desktop + ".nzb");
        writeNZB(nzb, std::string(c.desktop) + ".txt (1/1)", c.article);
        const ToolRun type =
            runTool(env, QStringLiteral("xdg-mime"),
                    {QStringLiteral("query"), QStringLiteral("filetype"), QString::fromStdString(nzb)});
        EXPECT_EQ(type.output, "application/x-nzb");
        const ToolRun handler = runTool(
            env, QStringLiteral("xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/x-nzb")});
        EXPECT_EQ(handler.output, "nimbrel.desktop");

        const ToolRun opened = runTool(env, QStringLiteral("xdg-open"), {QString::fromStdString(nzb)});
        EXPECT_TRUE(opened.finished);
        EXPECT_EQ(opened.exitCode, 0) << opened.output;
        EXPECT_TRUE(waitFor([&] { return relaySent(relay, std::string("<") + c.article + ">"); }, 60))
            << opened.output << nimbrel.readAll().toStdString();
    }
    stop(nimbrel, SIGTERM);
}

// The X display and authority file of the private X server below the process.
bool privateDisplay(pid_t below, QString& display, QString& authority) {
    const pid_t xvfb = findDescendant(below, "Xvfb");
    if (xvfb == 0)
        return false;
    std::ifstream cmdline("/proc/" + std::to_string(xvfb) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind(":", 0) == 0)
            display = QString::fromStdString(args[i]);
        if (args[i] == "-auth" && i + 1 < args.size())
            authority = QString::fromStdString(args[i + 1]);
    }
    return !display.isEmpty() && !authority.isEmpty();
}

// Whether a top-level window whose title starts with "Nimbrel" is mapped on the display.
bool nimbrelWindowIsViewable(const QString& display, const QString& authority) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("for w in $(xwininfo -root -tree | grep '\"Nimbrel' | awk '{print $1}'); do "
                                "xwininfo -id \"$w\" | grep -q IsViewable && echo viewable; done")});
    probe.waitForFinished(10000);
    return probe.readAllStandardOutput().contains("viewable");
}

TEST(RunScriptWithoutDisplay, StartsTheProgramOnAPrivateXServerWhereTheWindowMaps) {
    nbtest::TestFolder folder;
    for (const char* dir : {"config/nimbrel", "data", "cache", "run"})
        std::filesystem::create_directories(folder.file(dir));
    ::chmod(folder.file("run").c_str(), 0700);
    {
        // A server, so the window opens on the item list (no web view).
        NBServer* server = NBServer::server();
        server->setLabel("Nowhere");
        server->setAddress("127.0.0.1");
        server->setPort(9);
        platform::UserDefaults defaults(folder.file("config/nimbrel/defaults.json"));
        defaults.setData(NBServerList::archivedServers(std::vector<NBServer*>{server}),
                         platform::NBPrefKeyServerList);
        ASSERT_TRUE(defaults.synchronize());
    }
    const std::string executable = NB_NIMBREL_EXECUTABLE;
    const std::string build = executable.substr(0, executable.rfind("/src/app/"));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("NB_NO_BUILD", "1");
    env.insert("NB_BUILD_DIR", QString::fromStdString(build));
    env.insert("HOME", QString::fromStdString(folder.path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder.file("config")));
    env.insert("XDG_DATA_HOME", QString::fromStdString(folder.file("data")));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(folder.file("cache")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.file("run")));
    // X libraries keep some allocations to the end; the quit is not what is tested.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("bash"),
                                                   QStringLiteral(NB_SOURCE_DIR "/scripts/run.sh")});
    ASSERT_TRUE(run.waitForStarted(10000));
    QString display, authority;
    pid_t nimbrel = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            nimbrel = findDescendant(run.processId(), "nimbrel");
            return nimbrel != 0 && privateDisplay(run.processId(), display, authority);
        },
        60))
        << run.readAllStandardError().toStdString();
    const bool mapped = waitFor([&] { return nimbrelWindowIsViewable(display, authority); }, 90);
    ::kill(nimbrel, SIGTERM);
    EXPECT_TRUE(run.waitForFinished(60000));
    const std::string said = run.readAllStandardError().toStdString();
    EXPECT_TRUE(mapped) << said;
    // run.sh's own line says why and what it does instead.
    const size_t start = said.find("run.sh:");
    ASSERT_NE(start, std::string::npos) << said;
    const std::string line = said.substr(start, said.find('\n', start) - start);
    EXPECT_NE(line.find("no display"), std::string::npos) << said;
    EXPECT_NE(line.find("xvfb-run"), std::string::npos) << said;
}

TEST(ExecutableWithoutDisplay, SaysSoInOneLine) {
    QProcess nimbrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    nimbrel.setProcessEnvironment(env);
    nimbrel.start(QStringLiteral(NB_NIMBREL_EXECUTABLE), {});
    ASSERT_TRUE(nimbrel.waitForFinished(30000));
    EXPECT_NE(nimbrel.exitCode(), 0);
    const QString error = QString::fromLocal8Bit(nimbrel.readAllStandardError()).trimmed();
    EXPECT_FALSE(error.contains(u'\n')) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen"))) << error.toStdString();
}

} // namespace
