// SPDX-License-Identifier: MIT
#include "NBFileRevealer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

// Reveals a file through two replaceable functions, whose defaults are installed here. reveal()
// hands the bus call an encoded file URI and, if that is unset or returns false, hands the folder
// opener a plain folder path, which the default opener turns into a URL itself.
NBFileRevealer::NBFileRevealer()
    : m_busCall(&NBFileRevealer::showItemsOnSessionBus), m_folderOpener([](const std::string& folder) {
          return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
      }) {}

std::string NBFileRevealer::fileUri(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

bool NBFileRevealer::showItemsOnSessionBus(const std::string& fileUri) {
    // Without a session bus address Qt would try to start a bus of its own.
    if (!QCoreApplication::instance() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes an array of URIs and a string, so even a single URI travels in a list and
    // the second argument must be present.
    call << QStringList{QString::fromStdString(fileUri)} << QString();
    // A short wait: without a file manager the bus answers at once with an error.
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    // An error reply or a timeout is not a ReplyMessage, so it yields false and lets reveal() go
    // on to the folder.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool NBFileRevealer::reveal(const std::string& path) const {
    if (m_busCall && m_busCall(fileUri(path)))
        return true;
    const auto slash = path.rfind('/');
    // The slash is kept so that a file in the root still has a folder: "/b.txt" gives "/",
    // "/a/b.txt" gives "/a/", and a bare "b.txt" gives ".".
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    return m_folderOpener && m_folderOpener(folder);
}
