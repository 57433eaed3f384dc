// SPDX-License-Identifier: MIT
// Scripting over D-Bus: the program's object "/org/nimbrel/Nimbrel" under
// the service name "org.nimbrel.Nimbrel" on the session bus, interface
// "org.nimbrel.Nimbrel.Scripting": the newsgroups of the active server,
// pausing and resuming the transfer queue. Scripting is off unless the
// setting "NBScriptingEnabled" is on; while it is off every call is refused
// with the error "org.nimbrel.Nimbrel.Error.ScriptingDisabled". Calls are
// answered at once on the main thread: none waits for the network.
//
// Main thread; the application services, the settings and the bus
// connection outlive it.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

class NBApplicationServices;

namespace platform {
class UserDefaults;
} // namespace platform

class NBScriptingService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nimbrel.Nimbrel.Scripting")
public:
    static constexpr const char* kServiceName = "org.nimbrel.Nimbrel";
    static constexpr const char* kObjectPath = "/org/nimbrel/Nimbrel";
    static constexpr const char* kEnabledKey = "NBScriptingEnabled";
    static constexpr const char* kDisabledError = "org.nimbrel.Nimbrel.Error.ScriptingDisabled";

    NBScriptingService(NBApplicationServices& app, platform::UserDefaults& defaults, QDBusConnection bus);
    ~NBScriptingService() override;

    // Whether the object and the service name are on the bus.
    bool isRegistered() const { return m_registered; }

public slots:
    Q_SCRIPTABLE QStringList Newsgroups();
    Q_SCRIPTABLE void PauseQueue();
    Q_SCRIPTABLE void ResumeQueue();

private:
    // False (and an error reply sent) when scripting is off or, for a
    // transfers call, when there is no transfer queue.
    bool allowed(bool needsTransfers = false);

    NBApplicationServices& m_app;
    platform::UserDefaults& m_defaults;
    QDBusConnection m_bus;
    bool m_registered = false;
};
