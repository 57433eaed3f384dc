// SPDX-License-Identifier: MIT
// A private session bus started by the test (dbus-daemon), for the tests of
// the desktop notifications and of scripting: two connections to it (the
// service side and a client side) and a stand-in notification service that
// records every Notify call. Time comes from a manual clock through the
// test's run loop. Skips the test when dbus-daemon does not start.
#pragma once

#include "ManualClock.h"
#include "PrivateBusDaemon.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace bustest {

struct NotifyCall {
    QString appName, icon, summary, body;
    QStringList actions;
    QVariantMap hints;
};

// org.freedesktop.Notifications as a desktop offers it, recording calls.
class NotificationServiceStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<NotifyCall> calls;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        calls.push_back(NotifyCall{appName, icon, summary, body, actions, hints});
        return uint(calls.size());
    }
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

class PrivateBusTest : public testing::Test {
protected:
    void SetUp() override {
        m_address = m_daemon.start();
        if (m_address.isEmpty())
            GTEST_SKIP() << "dbus-daemon did not start";
        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("notification-service")));
        m_clientBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("notification-client")));
        ASSERT_TRUE(m_serviceBus->isConnected() && m_clientBus->isConnected());
        ASSERT_TRUE(m_serviceBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                                 QDBusConnection::ExportAllSlots |
                                                     QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override {
        if (m_serviceBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        if (m_clientBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-client"));
        m_daemon.stop();
    }
    // Lets the bus deliver what is under way (the calls are asynchronous).
    void settleBus(size_t expectedCalls = 0) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300 || (m_service.calls.size() < expectedCalls && timer.elapsed() < 10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    void advance(double seconds) { m_loop.runUntilTime(m_clock.now() + seconds); }

    PrivateBusDaemon m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_serviceBus, m_clientBus;
    NotificationServiceStandIn m_service;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
};

} // namespace bustest
