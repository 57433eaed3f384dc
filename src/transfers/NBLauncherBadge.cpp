// SPDX-License-Identifier: MIT
#include "NBLauncherBadge.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

// Turns the running and waiting counts into the launcher signal and the window title's suffix. The
// functions keep no state; send() takes its payload from properties(), and negative counts are
// treated as zero in both outputs.
QVariantMap NBLauncherBadge::properties(int running, int waiting, bool complete) {
    const int count = std::max(0, running) + std::max(0, waiting);
    QVariantMap map;
    // The launcher interface expects a 64-bit count; a plain int would be marshalled as a 32-bit
    // D-Bus type.
    map.insert(QStringLiteral("count"), static_cast<qint64>(count));
    map.insert(QStringLiteral("count-visible"), count > 0);
    map.insert(QStringLiteral("urgent"), complete);
    return map;
}

QString NBLauncherBadge::titleSuffix(int running, int waiting) {
    // One positive count is enough for a suffix, and the other is still printed: 0 and 2 give "
    // (0/2)".
    if (running <= 0 && waiting <= 0)
        return {};
    return QStringLiteral(" (%1/%2)").arg(std::max(0, running)).arg(std::max(0, waiting));
}

bool NBLauncherBadge::send(int running, int waiting, bool complete) {
    // Without a session bus address Qt would try to start a bus of its own.
    if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << QString::fromLatin1(kDesktopId) << properties(running, waiting, complete);
    // A signal has no reply: true means the message was queued on the bus, not that a launcher
    // showed it.
    return bus.send(signal);
}
