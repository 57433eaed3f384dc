// SPDX-License-Identifier: MIT
// Other players paused while our music plays, over MPRIS on a private D-Bus
// session bus started by the test. Stand-in players (one playing, one already
// paused, one stopped) answer on their own connections from a thread of their
// own, as separate programs would, while the music player calls from the
// test's thread.
#include "NBAudioSink.h"
#include "NBMPRISPlayers.h"
#include "NBMusicPlayer.h"
#include "PrivateBusDaemon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>

namespace {

// One MPRIS player's Player interface: PlaybackStatus, Pause and Play.
class StandInPlayer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)

public:
    explicit StandInPlayer(QString status) : m_status(std::move(status)) {}
    QString playbackStatus() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    void setStatus(const QString& status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    QStringList calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

public slots:
    void Pause() {
        std::lock_guard lock(m_mutex);
        m_calls << QStringLiteral("Pause");
        if (m_status == QStringLiteral("Playing"))
            m_status = QStringLiteral("Paused");
    }
    void Play() {
        std::lock_guard lock(m_mutex);
        m_calls << QStringLiteral("Play");
        m_status = QStringLiteral("Playing");
    }

private:
    mutable std::mutex m_mutex;
    QString m_status;
    QStringList m_calls;
};

class SilentSink : public NBAudioSink {
public:
    bool open(long, int) override { return true; }
    void write(const int16_t*, size_t) override {}
    void setPaused(bool) override {}
    void stop() override {}
    uint64_t framesPlayed() const override { return 0; }
};

class MPRISTest : public testing::Test {
protected:
    void SetUp() override {
        m_address = m_daemon.start();
        if (m_address.isEmpty())
            GTEST_SKIP() << "dbus-daemon did not start";
        m_serviceThread.start();
        m_client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("mpris-client")));
        ASSERT_TRUE(m_client->isConnected());
    }
    void TearDown() override {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_serviceThread.quit();
        m_serviceThread.wait();
        m_players.clear();
        if (m_client)
            QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client"));
        m_daemon.stop();
    }
    // A player under "org.mpris.MediaPlayer2.<name>" on a connection of its own.
    StandInPlayer& addPlayer(const QString& name, const QString& status) {
        const QString connection = QStringLiteral("player-") + name;
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, connection);
        m_connections << connection;
        auto player = std::make_unique<StandInPlayer>(status);
        player->moveToThread(&m_serviceThread);
        EXPECT_TRUE(
            bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), player.get(),
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        EXPECT_TRUE(bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name));
        m_players.push_back(std::move(player));
        return *m_players.back();
    }

    PrivateBusDaemon m_daemon;
    QString m_address;
    QThread m_serviceThread;
    QStringList m_connections;
    std::vector<std::unique_ptr<StandInPlayer>> m_players;
    std::unique_ptr<QDBusConnection> m_client;
};

TEST_F(MPRISTest, OurMusicPausesOnlyPlayingPlayersAndResumesOnlyThoseItPaused) {
    StandInPlayer& playing = addPlayer(QStringLiteral("radio"), QStringLiteral("Playing"));
    StandInPlayer& paused = addPlayer(QStringLiteral("podcasts"), QStringLiteral("Paused"));
    StandInPlayer& stopped = addPlayer(QStringLiteral("videos"), QStringLiteral("Stopped"));
    auto others = std::make_shared<NBMPRISPlayers>(*m_client);
    bool setting = false;
    NBMusicPlayer player(std::make_shared<SilentSink>());
    player.setOtherPlayers(others, [&setting] { return setting; });

    // The setting off: nobody is asked anything.
    ASSERT_TRUE(player.start());
    player.stop();
    EXPECT_TRUE(playing.calls().isEmpty());
    EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Playing"));

    // On: the playing one is paused, the others are left alone.
    setting = true;
    ASSERT_TRUE(player.start());
    EXPECT_EQ(playing.calls(), QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Paused"));
    EXPECT_TRUE(paused.calls().isEmpty());
    EXPECT_TRUE(stopped.calls().isEmpty());
    EXPECT_EQ(others->pausedPlayers(), std::vector<QString>{QStringLiteral("org.mpris.MediaPlayer2.radio")});

    // A new file (reset, start) keeps it paused and still remembered.
    player.reset();
    ASSERT_TRUE(player.start());
    EXPECT_EQ(playing.calls(), QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(others->pausedPlayers().size(), 1u);

    // Stopping resumes the one we paused, and only that one.
    player.stop();
    EXPECT_EQ(playing.calls(), (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
    EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Playing"));
    EXPECT_TRUE(paused.calls().isEmpty());
    EXPECT_EQ(paused.playbackStatus(), QStringLiteral("Paused"));
    EXPECT_TRUE(stopped.calls().isEmpty());
    EXPECT_TRUE(others->pausedPlayers().empty());
    // A second stop has nothing left to resume.
    player.stop();
    EXPECT_EQ(playing.calls().size(), 2);
}

TEST_F(MPRISTest, APlayerTheUserStartedAgainOrThatWentAwayIsLeftAlone) {
    StandInPlayer& radio = addPlayer(QStringLiteral("radio"), QStringLiteral("Playing"));
    StandInPlayer& tv = addPlayer(QStringLiteral("tv"), QStringLiteral("Playing"));
    auto others = std::make_shared<NBMPRISPlayers>(*m_client);
    NBMusicPlayer player(std::make_shared<SilentSink>());
    player.setOtherPlayers(others, [] { return true; });
    ASSERT_TRUE(player.start());
    EXPECT_EQ(radio.calls(), QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(tv.calls(), QStringList{QStringLiteral("Pause")});
    // The user plays the radio again meanwhile; the tv program quits and
    // another program takes its name.
    radio.setStatus(QStringLiteral("Playing"));
    QDBusConnection::disconnectFromBus(QStringLiteral("player-tv"));
    m_connections.removeAll(QStringLiteral("player-tv"));
    StandInPlayer& newcomer = addPlayer(QStringLiteral("tv"), QStringLiteral("Paused"));
    player.stop();
    EXPECT_EQ(radio.calls(), QStringList{QStringLiteral("Pause")});
    EXPECT_TRUE(newcomer.calls().isEmpty());
    EXPECT_EQ(newcomer.playbackStatus(), QStringLiteral("Paused"));
}

TEST(MPRISPlayers, WithoutABusNothingIsAskedAndNothingFails) {
    auto others = std::make_shared<NBMPRISPlayers>(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    others->pausePlaying();
    EXPECT_TRUE(others->pausedPlayers().empty());
    others->resumePaused();
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

} // namespace

#include "MPRISPlayersTests.moc"
