// SPDX-License-Identifier: MIT
// Scripting over D-Bus: the program's object "/org/nimbrel/Nimbrel" under
// the service name "org.nimbrel.Nimbrel" on the session bus, interface
// "org.nimbrel.Nimbrel.Scripting": the newsgroups of the active server,
// posting a message, queueing a file upload, pausing and resuming the
// transfer queue. Scripting is off unless the setting "NBScriptingEnabled"
// is on (the General preferences pane switches it): while it is off the
// program is not on the bus under that name, and a call that arrives as it
// goes off is refused with "org.nimbrel.Nimbrel.Error.ScriptingDisabled".
//
// Any program of the session may call: posting and uploading therefore ask
// the user first (a sheet naming the article, or the file's path), and a
// call the user declines fails with "org.nimbrel.Nimbrel.Error.Declined".
// Arguments with which nothing could go out (newsgroups that are not a
// comma-separated list of usable names, a blank subject, an address the
// header cannot hold, a file that cannot be read) fail at once with
// "org.freedesktop.DBus.Error.InvalidArgs", without asking.
// Their replies come later (delayed D-Bus replies): the post runs on a
// worker thread with a connection borrowed from the server's queue, so the
// main thread never waits for the network.
//
// Main thread; the application services, the settings, the run loop, the
// alert presenter and the bus connection outlive it. Going away cuts the
// connections of posts still running and waits for their threads.
#pragma once

#include "NBAppPrefKeys.h"
#include "ObserverToken.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AlertPresenter;
class NBApplicationServices;
class NNTPSocket;

namespace platform {
class RunLoop;
class UserDefaults;
} // namespace platform

class NBScriptingService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nimbrel.Nimbrel.Scripting")
public:
    static constexpr const char* kServiceName = "org.nimbrel.Nimbrel";
    static constexpr const char* kObjectPath = "/org/nimbrel/Nimbrel";
    static constexpr const char* kEnabledKey = platform::NBPrefKeyScriptingEnabled;
    static constexpr const char* kDisabledError = "org.nimbrel.Nimbrel.Error.ScriptingDisabled";
    static constexpr const char* kDeclinedError = "org.nimbrel.Nimbrel.Error.Declined";
    // Uploads from scripts are cut into pieces of this size.
    static constexpr int64_t kUploadSegmentBytes = 50 * 1024 * 1024;

    struct Context {
        NBApplicationServices& app;
        platform::UserDefaults& defaults;
        platform::RunLoop& loop;
        AlertPresenter& alerts;
    };

    NBScriptingService(Context context, QDBusConnection bus);
    ~NBScriptingService() override;

    // Whether the object and the service name are on the bus: they are
    // while "NBScriptingEnabled" is on, and taken off when it goes off.
    bool isRegistered() const { return m_registered; }
    // Posts still running (tests).
    size_t runningPostCount() const;

public slots:
    Q_SCRIPTABLE QStringList Newsgroups();
    // Answers the post operation's final status (11 posted, 10 failed,
    // 7 cancelled), or a negative number when nothing was posted because
    // there was no connection: -1 without a server or connection, else the
    // NNTPErr code of the failed connection negated (the codes overlap the
    // statuses: a connection closed before the greeting is 11).
    Q_SCRIPTABLE int PostMessage(const QString& body, const QString& fromName, const QString& fromAddress,
                                 const QString& subject, const QString& toNewsgroups);
    // Queues an upload of one file; the newsgroups are split at every ",".
    Q_SCRIPTABLE void QueueFileUpload(const QString& path, const QString& fromName,
                                      const QString& fromAddress, const QString& subject,
                                      const QString& toNewsgroups);
    Q_SCRIPTABLE void PauseQueue();
    Q_SCRIPTABLE void ResumeQueue();

private:
    struct Post;
    struct PostThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // False (and an error reply sent) when scripting is off or, for a
    // transfers call, when there is no transfer queue.
    bool allowed(bool needsTransfers = false);
    // Puts the object and the name on the bus, or takes them off, as the setting says.
    void updateRegistration();
    void startPost(std::shared_ptr<Post> post);
    void reply(const QDBusMessage& call, const QVariant& value);
    void replyDeclined(const QDBusMessage& call, const QString& what);

    Context m_context;
    QDBusConnection m_bus;
    bool m_registered = false;
    platform::ObserverToken m_enabledToken;
    std::shared_ptr<bool> m_alive;
    mutable std::mutex m_postsMutex;
    std::vector<std::shared_ptr<NNTPSocket>> m_postSockets; // guarded by m_postsMutex
    std::vector<PostThread> m_postThreads;                  // main thread only
    size_t m_runningPosts = 0;                              // guarded by m_postsMutex
    bool m_stopping = false;                                // guarded by m_postsMutex
};
