// SPDX-License-Identifier: MIT
// NBOtherPlayers over MPRIS on a D-Bus bus (the session bus by default):
// every name "org.mpris.MediaPlayer2.*" whose Player's "PlaybackStatus" is
// "Playing" gets Pause; each is remembered by its owner's unique name, so a
// player that quit and came back under the same name is not resumed. At
// resume a remembered player still owned by the same connection and not
// "Playing" gets Play. Calls block for at most kCallTimeoutMs each.
#pragma once

#include "NBOtherPlayers.h"

#include <QDBusConnection>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

class NBMPRISPlayers : public NBOtherPlayers {
public:
    static constexpr int kCallTimeoutMs = 1000;

    // On the session bus, reached at the first pause.
    NBMPRISPlayers() = default;
    explicit NBMPRISPlayers(QDBusConnection bus) : m_bus(std::move(bus)) {}
    void pausePlaying() override;
    void resumePaused() override;
    // The players paused and not yet resumed (well-known names).
    std::vector<QString> pausedPlayers() const;

private:
    struct Paused {
        QString name;
        QString owner;
    };
    QDBusConnection bus();
    static QString playbackStatus(QDBusConnection& bus, const QString& service);
    static bool callPlayer(QDBusConnection& bus, const QString& service, const QString& method);

    std::optional<QDBusConnection> m_bus; // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::vector<Paused> m_paused; // guarded by m_mutex
};
