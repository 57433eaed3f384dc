// SPDX-License-Identifier: MIT
// A private session bus for one test: dbus-daemon started on demand and
// stopped with this object, so tests never touch the user's own bus.
#pragma once

#include <QProcess>
#include <QString>

class PrivateBusDaemon {
public:
    PrivateBusDaemon() = default;
    PrivateBusDaemon(const PrivateBusDaemon&) = delete;
    PrivateBusDaemon& operator=(const PrivateBusDaemon&) = delete;
    ~PrivateBusDaemon() { stop(); }

    // The bus's address, or an empty string when dbus-daemon did not start.
    QString start() {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000))
            return QString();
        return QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    void stop() {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }

private:
    QProcess m_daemon;
};
