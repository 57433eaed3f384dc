// SPDX-License-Identifier: MIT
#include "NBMPRISPlayers.h"

#include "Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>

namespace {

// Pauses the playing players one by one with blocking calls and lists those that accepted, for a
// later resume to take over whole. The mutex guards the connection and the list but is not held
// while a player is called, so pausedPlayers does not wait for a slow one.
const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace

QDBusConnection NBMPRISPlayers::bus() {
    std::lock_guard lock(m_mutex);
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    // The copy refers to the same connection, so callers can use it after the lock is released.
    return *m_bus;
}

QString NBMPRISPlayers::playbackStatus(QDBusConnection& bus, const QString& service) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("PlaybackStatus");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    // An error, a timeout or an empty reply gives an empty status, which counts as not playing:
    // pausePlaying skips such a player, while resumePaused still sends it Play.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant().toString();
}

bool NBMPRISPlayers::callPlayer(QDBusConnection& bus, const QString& service, const QString& method) {
    const QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kPlayer, method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        platform::debugLogf("%s %s failed: %s", qPrintable(service), qPrintable(method),
                            qPrintable(reply.errorMessage()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void NBMPRISPlayers::pausePlaying() {
    QDBusConnection bus = this->bus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return;
    const QStringList services = names->registeredServiceNames().value();
    const QString self = bus.baseService();
    for (const QString& service : services) {
        if (!service.startsWith(kPrefix))
            continue;
        const QString owner = names->serviceOwner(service).value();
        // The owner is empty if the name was released after the listing; an owner equal to our own
        // unique name is this program's own player.
        if (owner.isEmpty() || owner == self)
            continue;
        if (playbackStatus(bus, service) != QStringLiteral("Playing"))
            continue;
        if (!callPlayer(bus, service, QStringLiteral("Pause")))
            continue;
        std::lock_guard lock(m_mutex);
        // A second pause without a resume between them may meet the same player again; it stays
        // listed once.
        const bool known = std::any_of(m_paused.begin(), m_paused.end(), [&](const Paused& p) {
            return p.name == service && p.owner == owner;
        });
        if (!known)
            m_paused.push_back({service, owner});
    }
}

void NBMPRISPlayers::resumePaused() {
    std::vector<Paused> paused;
    {
        std::lock_guard lock(m_mutex);
        // The list is emptied before the bus is tried, so a player that cannot be reached now is
        // not tried again by a later resume.
        paused.swap(m_paused);
    }
    if (paused.empty())
        return;
    QDBusConnection bus = this->bus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return;
    for (const Paused& p : paused) {
        // Gone, or another program under the same name: not ours to resume.
        if (names->serviceOwner(p.name).value() != p.owner)
            continue;
        if (playbackStatus(bus, p.name) != QStringLiteral("Playing"))
            callPlayer(bus, p.name, QStringLiteral("Play"));
    }
}

std::vector<QString> NBMPRISPlayers::pausedPlayers() const {
    std::lock_guard lock(m_mutex);
    std::vector<QString> names;
    for (const Paused& p : m_paused)
        names.push_back(p.name);
    return names;
}
