// SPDX-License-Identifier: MIT
#include "NBScriptingService.h"

#include "Log.h"
#include "NBApplicationServices.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBTransfersServices.h"
#include "UserDefaults.h"

#include <QDBusMessage>

NBScriptingService::NBScriptingService(NBApplicationServices& app, platform::UserDefaults& defaults,
                                       QDBusConnection bus)
    : m_app(app), m_defaults(defaults), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    m_registered = m_bus.registerObject(QString::fromLatin1(kObjectPath), this,
                                        QDBusConnection::ExportScriptableSlots) &&
                   m_bus.registerService(QString::fromLatin1(kServiceName));
    if (!m_registered)
        platform::log("Scripting: the service name is taken or the bus refused the object");
}

NBScriptingService::~NBScriptingService() {
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
    if (m_registered)
        m_bus.unregisterService(QString::fromLatin1(kServiceName));
}

bool NBScriptingService::allowed(bool needsTransfers) {
    if (!m_defaults.boolForKey(kEnabledKey)) {
        if (calledFromDBus())
            sendErrorReply(QString::fromLatin1(kDisabledError),
                           QStringLiteral("Scripting is switched off in Nimbrel's settings"));
        return false;
    }
    if (needsTransfers && !m_app.transfersServices()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("There is no transfer queue"));
        return false;
    }
    return true;
}

QStringList NBScriptingService::Newsgroups() {
    QStringList names;
    if (!allowed())
        return names;
    NBServer* server = m_app.server();
    if (!server)
        return names;
    if (server->newsgroups().empty())
        if (NBNewsgroupDatabase* database = m_app.database())
            database->loadServerNewsgroups(server);
    for (const auto& group : server->newsgroups())
        names << QString::fromStdString(group->name());
    return names;
}

void NBScriptingService::PauseQueue() {
    if (allowed(true))
        m_app.transfersServices()->setPaused(true);
}

void NBScriptingService::ResumeQueue() {
    if (allowed(true))
        m_app.transfersServices()->setPaused(false);
}
