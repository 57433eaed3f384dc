// SPDX-License-Identifier: MIT
#include "SingleInstance.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The credentials of the connected peer are those of this user.
bool peerIsThisUser(QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

QByteArray encode(const QStringList& items) {
    QByteArray message;
    for (const QString& item : items) {
        // One item a line; an item with a line break cannot be a path or URL we open.
        if (item.contains(u'\n'))
            continue;
        message += item.toUtf8() + '\n';
    }
    message += '\n';
    return message;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/nimbrel.socket");
    // No runtime folder: a folder of our own, readable by nobody else.
    const QString folder = QDir::tempPath() + QStringLiteral("/nimbrel-%1").arg(::getuid());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder + QStringLiteral("/nimbrel.socket");
}

SingleInstance::Role SingleInstance::start() {
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(1000)) {
            probe.disconnectFromServer();
            return Role::Secondary;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // Nobody answered: the socket file is left from a run that ended abruptly.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) {
            platform::logf("Could not listen on %s: %s", qPrintable(m_path),
                           qPrintable(m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return Role::Failed;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return Role::Primary;
}

bool SingleInstance::handOver(const QStringList& items, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encode(items));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "OK";
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            platform::log("Refused a hand-over from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    QByteArray buffered = socket->property("nbBuffer").toByteArray() + socket->readAll();
    if (buffered.size() > kMaxMessage) {
        platform::log("Refused an oversized hand-over");
        socket->abort();
        return;
    }
    if (!buffered.endsWith("\n\n") && buffered != "\n") {
        socket->setProperty("nbBuffer", buffered);
        return;
    }
    socket->setProperty("nbBuffer", QByteArray());
    QStringList items;
    for (const QByteArray& line : buffered.split('\n'))
        if (!line.isEmpty())
            items << QString::fromUtf8(line);
    socket->write("OK\n");
    socket->flush();
    // Handled from the event loop, not inside the socket's signal: the
    // handler may run a nested loop (an alert) in which the later start
    // hangs up and its socket is deleted.
    QMetaObject::invokeMethod(
        this,
        [this, items] {
            if (m_handler)
                m_handler(items);
        },
        Qt::QueuedConnection);
}
