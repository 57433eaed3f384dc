// SPDX-License-Identifier: MIT
// One instance per user: a second start hands its items to the first over a
// socket only the user can reach.
#include "SingleInstance.h"
#include "TestFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

TEST(SingleInstanceTest, ALaterStartHandsItsItemsToTheRunningOne) {
    nbtest::TestFolder folder;
    const QString path = QString::fromStdString(folder.file("nimbrel.socket"));
    SingleInstance first(path);
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "the socket must be the user's alone";
    QStringList received;
    first.setHandler([&](const QStringList& items) { received = items; });

    // The second start runs in another thread here, as it would in another process.
    std::atomic<bool> handed{false};
    std::atomic<SingleInstance::Role> role{SingleInstance::Role::Failed};
    std::thread second([&] {
        SingleInstance later(path);
        role = later.start();
        if (role.load() == SingleInstance::Role::Secondary)
            handed = later.handOver({QStringLiteral("/tmp/a b.nzb"), QStringLiteral("news:alt.test")});
    });
    while (received.isEmpty() && !handed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    second.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(role.load(), SingleInstance::Role::Secondary);
    EXPECT_TRUE(handed.load());
    EXPECT_EQ(received, (QStringList{QStringLiteral("/tmp/a b.nzb"), QStringLiteral("news:alt.test")}));
}

TEST(SingleInstanceTest, AStaleSocketFileIsReplaced) {
    nbtest::TestFolder folder;
    const QString path = QString::fromStdString(folder.file("nimbrel.socket"));
    {
        SingleInstance gone(path);
        ASSERT_EQ(gone.start(), SingleInstance::Role::Primary);
    }
    // A file left behind by a run that ended abruptly.
    FILE* stale = std::fopen(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(stale, nullptr);
    std::fclose(stale);
    SingleInstance next(path);
    EXPECT_EQ(next.start(), SingleInstance::Role::Primary);
}

// The handler may show an alert, whose nested loop runs while the later
// start hangs up and its socket goes: nothing may touch that socket after.
TEST(SingleInstanceTest, AHandlerRunningANestedLoopOutlivesTheHandOverSocket) {
    nbtest::TestFolder folder;
    const QString path = QString::fromStdString(folder.file("nimbrel.socket"));
    SingleInstance first(path);
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    QStringList received;
    first.setHandler([&](const QStringList& items) {
        // As an alert would: a loop of its own until the hand-over's socket is gone.
        if (auto* socket = first.findChild<QLocalSocket*>()) {
            QEventLoop nested;
            QObject::connect(socket, &QObject::destroyed, &nested, &QEventLoop::quit);
            nested.exec();
        }
        received = items;
    });
    std::atomic<bool> handed{false};
    std::thread second([&] {
        SingleInstance later(path);
        if (later.start() == SingleInstance::Role::Secondary)
            handed = later.handOver({QStringLiteral("/tmp/truncated.nzb")});
    });
    while (received.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    second.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(handed.load());
    EXPECT_EQ(received, QStringList{QStringLiteral("/tmp/truncated.nzb")});
}

} // namespace
