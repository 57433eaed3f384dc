// SPDX-License-Identifier: MIT
// The favicon cache against a loopback HTTP server: fetched once, kept on
// disk with its index, found again after a restart, failures not asked
// again, files that are no picture or too large refused, host names that
// could leave the folder refused.
#include "FavIconManager.h"
#include "HTTPServer.h"
#include "NotificationCenter.h"
#include "TestFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the favicon cache against a loopback server whose one route is /favicon.ico, so the
// server's hit counter tells whether the cache asked the network. The fixture writes the served
// files into a site folder and gives the cache a folder of its own; pictures are one flat colour,
// so a single pixel tells which one was kept. Downloads end later than the call that starts them,
// so a test fetches, waits until isDownloading is false, and then looks at the image, the files,
// the index and the notification count.
QByteArray iconBytes(const char* format, QColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    // ASSERT_TRUE returns from this helper alone; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct FavIconFixture : testing::Test {
    nbtest::TestFolder folder;
    std::string site = folder.file("site");
    QString icons = QString::fromStdString(folder.file("cache/nimbrel"));
    int notifications = 0;
    platform::ObserverToken observer;

    void SetUp() override {
        QDir().mkpath(QString::fromStdString(site));
        writeBytes(site + "/favicon.ico", iconBytes("ICO", Qt::red));
        writeBytes(site + "/page.html", "<html><body>no icon here</body></html>");
        // Sized from the cache's own limit plus 4096 bytes, so the file stays too large if the
        // limit changes.
        writeBytes(site + "/big.ico", QByteArray(FavIconManager::kMaxIconBytes + 4096, 'x'));
    }
    // The path asked for stays /favicon.ico while the file and type behind it vary, so a test can
    // serve a web page or an oversized file as the icon.
    std::unique_ptr<nbtest::HTTPServer> serve(const std::string& iconFile, const std::string& type) {
        auto server = std::make_unique<nbtest::HTTPServer>(
            site, std::vector<nbtest::HTTPServer::Route>{{"/favicon.ico", iconFile, type}});
        // ASSERT cannot be used in a function that returns a value, so a zero port is recorded as
        // a failure and the test goes on.
        EXPECT_NE(server->port(), 0);
        return server;
    }
    void watch(FavIconManager& manager) {
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            FavIconUpdatedNotification, &manager, [this](const platform::Notification&) { ++notifications; });
    }
};

} // namespace

TEST_F(FavIconFixture, FetchedOnceCachedOnDiskAndFoundAfterRestart) {
    auto server = serve("favicon.ico", "image/x-icon");
    const QString host = QString::fromStdString(server->host());
    {
        FavIconManager manager(icons);
        watch(manager);
        EXPECT_TRUE(manager.imageForHost(host).isNull());
        manager.fetchIconForHost(host);
        manager.fetchIconForHost(host); // already downloading
        // Waits up to 10 seconds while running the event loop, which the download needs in order
        // to finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 10000));
        EXPECT_EQ(notifications, 1);
        const QImage image = manager.imageForHost(host);
        ASSERT_FALSE(image.isNull());
        // The source picture is 32 by 32, so the image handed out is scaled down, while the file
        // compared below still holds the original bytes.
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_EQ(QColor(image.pixel(8, 8)), QColor(Qt::red));
        // The server's bytes are kept as they came.
        QFile kept(manager.iconPathForHost(host));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), iconBytes("ICO", Qt::red));
        manager.fetchIconForHost(host);
        EXPECT_FALSE(manager.isDownloading());
    }
    EXPECT_EQ(server->hits("/favicon.ico"), 1);
    QFile index(icons + "/favIconCache.plist");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_NE(index.readAll().indexOf(host.toUtf8()), -1);
    // The first manager went with its scope, so this one can know the icon only from the folder
    // and its index.
    FavIconManager again(icons);
    EXPECT_FALSE(again.imageForHost(host).isNull());
    again.fetchIconForHost(host);
    EXPECT_FALSE(again.isDownloading());
    EXPECT_EQ(server->hits("/favicon.ico"), 1);
}

TEST_F(FavIconFixture, FileWithoutIndexEntryIsTakenWithoutDownload) {
    auto server = serve("favicon.ico", "image/x-icon");
    const QString host = QString::fromStdString(server->host());
    QDir().mkpath(icons);
    // The file is named after the host with .png added, which is how the cache finds it without an
    // index; the fetch must then write the host into the index.
    writeBytes((icons + "/" + host + ".png").toStdString(), iconBytes("PNG", Qt::blue));
    FavIconManager manager(icons);
    manager.fetchIconForHost(host);
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_EQ(QColor(manager.imageForHost(host).pixel(4, 4)), QColor(Qt::blue));
    EXPECT_EQ(server->hits("/favicon.ico"), 0);
    QFile index(manager.indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_NE(index.readAll().indexOf(host.toUtf8()), -1);
}

TEST_F(FavIconFixture, RefusedIconsAreDeletedMarkedFailedAndNotAskedAgain) {
    struct Case {
        const char* file;
        const char* type;
        bool notified; // a finished download notifies (the big one may be cut off first: either)
    } cases[] = {{"page.html", "text/html", true}, {"big.ico", "image/x-icon", false}};
    for (const Case& c : cases) {
        auto server = serve(c.file, c.type);
        const QString host = QString::fromStdString(server->host());
        FavIconManager manager(icons);
        // The counter belongs to the fixture and outlives a round, so it is cleared before the
        // next manager is watched.
        notifications = 0;
        watch(manager);
        manager.fetchIconForHost(host);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 10000)) << c.file;
        if (c.notified)
            EXPECT_EQ(notifications, 1) << c.file;
        else
            EXPECT_LE(notifications, 1) << c.file;
        // A refused icon leaves neither image nor file behind, yet the second fetch starts
        // nothing: the failure itself is remembered, and the hit count stays at 1.
        EXPECT_TRUE(manager.imageForHost(host).isNull()) << c.file;
        EXPECT_FALSE(QFile::exists(manager.iconPathForHost(host))) << c.file;
        manager.fetchIconForHost(host);
        EXPECT_FALSE(manager.isDownloading()) << c.file;
        EXPECT_EQ(server->hits("/favicon.ico"), 1) << c.file;
    }
}

TEST_F(FavIconFixture, MissingIconFailsWithoutNotification) {
    auto server = serve("favicon.ico", "image/x-icon");
    FavIconManager manager(icons);
    watch(manager);
    const QString host = QStringLiteral("127.0.0.1:1"); // nothing listens there
    manager.fetchIconForHost(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 10000));
    // A connection that fails is not a finished download, so nothing is posted, unlike the web
    // page above, which arrived whole and was refused afterwards.
    EXPECT_EQ(notifications, 0);
    manager.fetchIconForHost(host);
    EXPECT_FALSE(manager.isDownloading());
}

TEST_F(FavIconFixture, HostNamesThatCouldLeaveTheFolderAreRefused) {
    FavIconManager manager(icons);
    // Covers parent paths, slashes of both kinds, a leading dot, an empty name, a space and a
    // percent sign. The two names accepted at the end show that inner dots and a port after a
    // colon are allowed.
    for (const char* host : {"../evil", "a/b", "..", ".hidden", "", "host name", "a\\b", "x%2fy"}) {
        EXPECT_FALSE(FavIconManager::isSafeHostName(host)) << host;
        manager.fetchIconForHost(host);
        EXPECT_FALSE(manager.isDownloading()) << host;
        // updateImage can reach the disk without a download, so each name is tried through it as
        // well.
        manager.updateImage(QImage::fromData(iconBytes("PNG", Qt::green)), host);
    }
    EXPECT_EQ(QDir(icons).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(FavIconManager::isSafeHostName("www.example.com"));
    EXPECT_TRUE(FavIconManager::isSafeHostName("127.0.0.1:8080"));
}

TEST_F(FavIconFixture, IndexEntriesOutsideTheFolderAreIgnored) {
    const std::string outside = folder.file("outside.png");
    writeBytes(outside, iconBytes("PNG", Qt::green));
    QDir().mkpath(icons);
    // An index written by hand that points evil.example at a file outside the folder. That file is
    // a real, readable picture, so a null image means the path was refused and not that loading
    // failed.
    writeBytes(
        (icons + "/favIconCache.plist").toStdString(),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>evil.example</key><string>") +
            QByteArray::fromStdString(outside) + "</string></dict></plist>");
    FavIconManager manager(icons);
    EXPECT_TRUE(manager.imageForHost("evil.example").isNull());
    // Removal must not follow the path either, or it would delete a file the cache does not own.
    manager.removeIconForHost("evil.example");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(outside)));
}

TEST_F(FavIconFixture, UpdateAndRemoveKeepFilesSharedByAnotherHost) {
    FavIconManager manager(icons);
    manager.updateImage(QImage::fromData(iconBytes("PNG", Qt::green)), "a.example");
    const QString path = manager.iconPathForHost("a.example");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QColor(manager.imageForHost("a.example").pixel(2, 2)), QColor(Qt::green));
    // An existing file is not replaced.
    manager.updateImage(QImage::fromData(iconBytes("PNG", Qt::red)), "a.example");
    // Read from the file itself, so an image held in memory by the manager cannot hide a rewrite.
    EXPECT_EQ(QColor(QImage(path).pixel(2, 2)), QColor(Qt::green));
    // Now two hosts name one file: removing the first must leave it, and only removing the last
    // deletes it.
    manager.updateCacheDataFileWithImageAtPath(path, "b.example");
    manager.removeIconForHost("a.example");
    EXPECT_TRUE(manager.imageForHost("a.example").isNull());
    EXPECT_TRUE(QFile::exists(path)) << "b.example still names it";
    manager.removeIconForHost("b.example");
    EXPECT_FALSE(QFile::exists(path));
}
