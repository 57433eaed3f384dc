// SPDX-License-Identifier: MIT
// Keeps one running instance per user: the first start listens on a local
// socket in the user's runtime folder (only the user may connect; a peer of
// another user is refused); a later start hands its command-line items (NZB
// files, news URLs) to the running one over that socket and exits. Nothing
// travels on another process's command line.
//
// Threads: main thread; the hand-over of a later start is answered from the
// event loop. Failures: start() reports Failed when neither listening nor
// handing over is possible (the caller runs alone).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
public:
    enum class Role { Primary, Secondary, Failed };
    using Handler = std::function<void(const QStringList& items)>;

    // Largest hand-over accepted, in bytes.
    static constexpr qint64 kMaxMessage = 256 * 1024;

    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/nimbrel.socket; without a runtime folder a private
    // folder of the user's under the temporary folder.
    static QString defaultSocketPath();
    const QString& socketPath() const { return m_path; }

    // Primary: this process listens. Secondary: another instance answers.
    Role start();
    // Secondary: sends the items and waits for the running instance's
    // acknowledgement; false when it did not answer.
    bool handOver(const QStringList& items, int timeoutMs = 5000);
    // Primary: called with the items of every later start.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

private:
    void acceptConnection();
    void readFrom(QLocalSocket* socket);

    QString m_path;
    QLocalServer* m_server = nullptr;
    Handler m_handler;
};
