// SPDX-License-Identifier: MIT
#include "NBScriptingService.h"

#include "AlertPresenter.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBMessagePostOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBPostMessage.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBStyledText.h"
#include "NBTransfersServices.h"
#include "NBUploadSet.h"
#include "NNTPSocket.h"
#include "NNTPSocketPosting.h"
#include "NewsgroupNames.h"
#include "RunLoop.h"
#include "UserDefaults.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// Why nothing could go out to these newsgroups, or nothing: every name of
// the comma-separated list (blanks around it aside) must be a usable one.
std::optional<QString> unusableNewsgroups(const QString& newsgroups) {
    // Empty parts are kept by the split, so a doubled or trailing comma hands an empty name to the
    // check. One refused name refuses the whole list, and the reason quotes the list as the script
    // gave it.
    for (const QString& name : newsgroups.split(QLatin1Char(',')))
        if (!nbnntp::isUsableNewsgroupName(name.trimmed().toStdString()))
            return QStringLiteral("Not a usable newsgroup list: \"%1\"").arg(newsgroups);
    return std::nullopt;
}

// Why the post would be refused, or nothing: the script learns it at once,
// before the user is asked about an article that cannot go out.
std::optional<QString> unpostable(const NBPostMessage& message) {
    if (std::optional<QString> why = unusableNewsgroups(QString::fromStdString(message.newsgroups())))
        return why;
    // Trimming is for the test only; the message keeps the blanks around its subject.
    if (QString::fromStdString(message.subject()).trimmed().isEmpty())
        return QStringLiteral("The subject is empty");
    // The header lines are built as a trial and thrown away: only the result and the reason in
    // `why` count. The body is not part of this check.
    NNTPSocketPosting::Article article;
    article.from = message.from();
    article.email = message.email();
    article.newsgroups = message.newsgroups();
    article.subject = message.subject();
    std::string why;
    if (!NNTPSocketPosting::headerLines(article, 0, "x@y", why))
        return QString::fromStdString(why);
    return std::nullopt;
}

} // namespace

// What one call must carry past the slot's return: the D-Bus message to answer, the server, which
// is not owned, and the article. It is shared because the sheet's handler and then the worker
// thread each hold it.
struct NBScriptingService::Post {
    QDBusMessage call;
    NBServer* server = nullptr;
    std::shared_ptr<NBPostMessage> message;
};

NBScriptingService::NBScriptingService(Context context, QDBusConnection bus)
    : m_context(context), m_bus(std::move(bus)), m_alive(std::make_shared<bool>(true)) {
    // Without a bus there is nothing to register, so the setting is not observed either and
    // m_registered stays false.
    if (!m_bus.isConnected())
        return;
    // The handler ignores the values it is given; updateRegistration reads the setting again, so
    // the call at start-up and later changes take the same path.
    m_enabledToken =
        m_context.defaults.observeKey(kEnabledKey, [this](const std::string&, const platform::Value&,
                                                          const platform::Value&) { updateRegistration(); });
    updateRegistration();
}

void NBScriptingService::updateRegistration() {
    const bool enabled = m_context.defaults.boolForKey(kEnabledKey);
    // Repeated notifications with the same value end here. After a failed registration
    // m_registered is still false, so the next notification with the setting on tries again.
    if (enabled == m_registered)
        return;
    const QString path = QString::fromLatin1(kObjectPath), name = QString::fromLatin1(kServiceName);
    if (!enabled) {
        m_bus.unregisterService(name);
        m_bus.unregisterObject(path);
        m_registered = false;
        return;
    }
    // The object goes on the bus before the name, so a caller that finds the name finds the object
    // too. When the object is refused, the name is not requested at all.
    m_registered = m_bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots) &&
                   m_bus.registerService(name);
    // Both or neither: if only the name failed, the object is already exported and has to come off
    // again.
    if (!m_registered) {
        m_bus.unregisterObject(path);
        platform::log("Scripting: the service name is taken or the bus refused the object");
    }
}

NBScriptingService::~NBScriptingService() {
    // The observation ends first, so that a change of the setting cannot reach updateRegistration
    // while the rest is taken down.
    m_enabledToken = {};
    *m_alive = false;
    {
        // The flag and the cancelling share one lock with the worker's storing of its socket. A
        // worker therefore either has its socket in the list and is cancelled here, or finds
        // m_stopping set and does not connect.
        std::lock_guard lock(m_postsMutex);
        m_stopping = true;
        for (const auto& socket : m_postSockets)
            socket->cancelNow();
    }
    // Joined with the mutex released: each worker takes it again before it ends, and would wait
    // for ever if it were held here.
    for (PostThread& post : m_postThreads)
        if (post.thread.joinable())
            post.thread.join();
    if (!m_bus.isConnected() || !m_registered)
        return;
    m_bus.unregisterService(QString::fromLatin1(kServiceName));
    m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

size_t NBScriptingService::runningPostCount() const {
    // A post counts from startPost until its worker has handed the answer to the run loop. One
    // still waiting for the user's decision is not counted.
    std::lock_guard lock(m_postsMutex);
    return m_runningPosts;
}

bool NBScriptingService::allowed(bool needsTransfers) {
    // The setting is read afresh instead of trusting m_registered, because a call may already be
    // on its way when the name is taken off. A direct C++ call has no message to answer and gets
    // only the false.
    if (!m_context.defaults.boolForKey(kEnabledKey)) {
        if (calledFromDBus())
            sendErrorReply(QString::fromLatin1(kDisabledError),
                           QStringLiteral("Scripting is switched off in Nimbrel's settings"));
        return false;
    }
    // Callers that pass true rely on this: after a true result they use transfersServices()
    // without testing it for null.
    if (needsTransfers && !m_context.app.transfersServices()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("There is no transfer queue"));
        return false;
    }
    return true;
}

void NBScriptingService::reply(const QDBusMessage& call, const QVariant& value) {
    // An invalid QVariant makes a reply without arguments, which is what a void method such as
    // QueueFileUpload has to answer.
    m_bus.send(value.isValid() ? call.createReply(value) : call.createReply());
}

void NBScriptingService::replyDeclined(const QDBusMessage& call, const QString& what) {
    m_bus.send(call.createErrorReply(QString::fromLatin1(kDeclinedError),
                                     QStringLiteral("The user did not allow the script to %1").arg(what)));
}

QStringList NBScriptingService::Newsgroups() {
    QStringList names;
    if (!allowed())
        return names;
    NBServer* server = m_context.app.server();
    if (!server)
        return names;
    // The database is asked only when the server holds no groups in memory; without a database the
    // answer is an empty list.
    if (server->newsgroups().empty())
        if (NBNewsgroupDatabase* database = m_context.app.database())
            database->loadServerNewsgroups(server);
    for (const auto& group : server->newsgroups())
        names << QString::fromStdString(group->name());
    return names;
}

int NBScriptingService::PostMessage(const QString& body, const QString& fromName, const QString& fromAddress,
                                    const QString& subject, const QString& toNewsgroups) {
    if (!allowed() || !calledFromDBus())
        return -1;
    NBServer* server = m_context.app.server();
    // Delayed replies are not switched on yet, so this -1 goes to the script as the ordinary
    // answer.
    if (!server)
        return -1;
    auto post = std::make_shared<Post>();
    post->server = server;
    post->message = std::make_shared<NBPostMessage>();
    post->message->setFrom(fromName.toStdString());
    post->message->setEmail(fromAddress.toStdString());
    post->message->setSubject(subject.toStdString());
    post->message->setNewsgroups(toNewsgroups.toStdString());
    post->message->setBody(util::NBStyledText(body.toStdString()));
    post->message->setServerid(server->rowid());
    // Checked before the reply is delayed and the sheet is shown. Once an error reply has been
    // sent, Qt ignores the slot's return value.
    if (std::optional<QString> why = unpostable(*post->message)) {
        sendErrorReply(QDBusError::InvalidArgs, *why);
        return -1;
    }
    // From here Qt no longer answers by itself, so the outcome must be sent with reply or
    // replyDeclined. The call is copied now because message() is valid only while the slot runs.
    setDelayedReply(true);
    post->call = message();

    AlertRequest request;
    request.messageText = QStringLiteral("A script wants to post a message");
    // One arg() call with all five texts fills the places in a single pass. A subject such as
    // "Save %2" therefore appears as written; chained calls would put the newsgroups into it.
    request.informativeText =
        QStringLiteral("Subject: %1\nNewsgroups: %2\nFrom: %3 <%4>\nServer: %5\n\nDo you want to post it?")
            .arg(subject, toNewsgroups, fromName, fromAddress, QString::fromStdString(server->label()));
    request.defaultButton = QStringLiteral("Post");
    request.otherButton = QStringLiteral("Cancel");
    std::weak_ptr<bool> alive = m_alive;
    // The sheet may be answered after the service is gone. The weak pointer is tested before any
    // member is touched.
    m_context.alerts.beginSheet(m_context.app.window(), request, [this, alive, post](int answer) {
        if (!alive.lock())
            return;
        if (answer != AlertPresenter::DefaultReturn)
            replyDeclined(post->call, QStringLiteral("post a message"));
        else
            startPost(post);
    });
    // Not seen by the script, since the reply is delayed; the real status follows from startPost.
    return 0;
}

void NBScriptingService::startPost(std::shared_ptr<Post> post) {
    // Fetched on the main thread and held by the worker as a shared pointer, so the worker never
    // uses the server pointer itself.
    std::shared_ptr<NBNetworkOperationQueue> queue = NBServerNetwork::of(post->server).operationQueue();
    platform::RunLoop* loop = &m_context.loop;
    std::weak_ptr<bool> alive = m_alive;
    // Threads of posts that have ended are joined here, before another starts.
    std::erase_if(m_postThreads, [](PostThread& ended) {
        if (!ended.done->load())
            return false;
        // `done` is the last thing a worker sets, so this join waits only for the thread to exit.
        ended.thread.join();
        return true;
    });
    {
        // Counted before the thread exists, so the worker's decrement cannot come first.
        std::lock_guard lock(m_postsMutex);
        ++m_runningPosts;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, post, queue, loop, alive, done] {
        // Stays -1 when there is no queue or the queue gives no socket.
        int result = -1;
        if (std::shared_ptr<NNTPSocket> socket = queue ? queue->socketForExternalTask() : nullptr) {
            // A socket taken after the service began stopping would not be
            // cancelled, and quitting would wait for its connection time-out.
            bool stopping = false;
            {
                std::lock_guard lock(m_postsMutex);
                stopping = m_stopping;
                if (!stopping)
                    m_postSockets.push_back(socket);
            }
            const NNTPErr code = stopping ? NNTPErrCancelled : socket->connect();
            if (code != NNTPErrNone) {
                // Negated: the codes overlap the statuses (a connection closed
                // before the greeting is 11, as a finished post is).
                result = -static_cast<int>(code);
            } else {
                // The operation runs directly on this thread and not through the queue, so its
                // Running status is set by hand. The status read afterwards is the script's
                // answer.
                auto operation = NBMessagePostOperation::postOperationWithMessage(post->message);
                operation->setStatus(NBNetworkOperationStatus::Running);
                operation->runWithSocket(socket);
                result = static_cast<int>(operation->operationStatus());
            }
            {
                // Taken off the list before it goes back to the queue. In the other order the
                // destructor could cancel a connection that another task has since borrowed.
                std::lock_guard lock(m_postsMutex);
                std::erase(m_postSockets, socket);
            }
            queue->returnSocketForExternalTask(socket);
        }
        QDBusMessage call = post->call;
        // The answer is sent from the run loop, as the bus connection and the service are used on
        // the main thread. If the service has gone by then, the task does nothing.
        loop->post([this, alive, call, result] {
            if (alive.lock() && *alive.lock())
                reply(call, result);
        });
        // The destructor joins this thread, so the mutex and the counter still exist here.
        std::lock_guard lock(m_postsMutex);
        --m_runningPosts;
        done->store(true);
    });
    m_postThreads.push_back(PostThread{std::move(thread), std::move(done)});
}

void NBScriptingService::QueueFileUpload(const QString& path, const QString& fromName,
                                         const QString& fromAddress, const QString& subject,
                                         const QString& toNewsgroups) {
    if (!allowed(true) || !calledFromDBus())
        return;
    NBServer* server = m_context.app.server();
    const QFileInfo file(path);
    // A relative path is refused because it would be resolved against this program's working
    // directory, not the script's. A missing server is reported ahead of any trouble with the
    // file.
    if (!server || !file.isAbsolute() || !file.isFile() || !file.isReadable()) {
        sendErrorReply(QDBusError::InvalidArgs, server ? QStringLiteral("Not a readable file: %1").arg(path)
                                                       : QStringLiteral("There is no active server"));
        return;
    }
    if (std::optional<QString> why = unusableNewsgroups(toNewsgroups)) {
        sendErrorReply(QDBusError::InvalidArgs, *why);
        return;
    }
    auto set = NBUploadSet::uploadSet(m_context.defaults);
    set->setInputFileList({path.toStdString()});
    set->setDescriptionText(subject.toStdString());
    set->setSegmentFiles(true);
    set->setSegmentSizeBytes(kUploadSegmentBytes);
    set->posterEmail = fromAddress.toStdString();
    set->posterName = fromName.toStdString();
    // Split at every comma; blanks stay part of the names.
    for (const QString& group : toNewsgroups.split(QLatin1Char(',')))
        set->newsgroupList.push_back(group.toStdString());
    // The deleter does nothing: the set only borrows the server, which must outlive it.
    set->targetServer = std::shared_ptr<NBServer>(server, [](NBServer*) {});
    setDelayedReply(true);
    const QDBusMessage call = message();

    AlertRequest request;
    request.messageText = QStringLiteral("A script wants to upload a file");
    request.informativeText =
        QStringLiteral("File: %1\nNewsgroups: %2\nServer: %3\n\nDo you want to upload it?")
            .arg(file.absoluteFilePath(), toNewsgroups, QString::fromStdString(server->label()));
    request.defaultButton = QStringLiteral("Upload");
    request.otherButton = QStringLiteral("Cancel");
    std::weak_ptr<bool> alive = m_alive;
    m_context.alerts.beginSheet(m_context.app.window(), request, [this, alive, call, set](int answer) {
        if (!alive.lock())
            return;
        // Looked up again because the queue may have gone while the sheet was open; that case is
        // answered like a refusal.
        NBTransfersServices* transfers = m_context.app.transfersServices();
        if (answer != AlertPresenter::DefaultReturn || !transfers) {
            replyDeclined(call, QStringLiteral("upload a file"));
            return;
        }
        transfers->uploadSet(set);
        // Sent as soon as the set is handed over; the script does not wait for the upload itself.
        reply(call, QVariant());
    });
}

void NBScriptingService::PauseQueue() {
    // allowed(true) has already made sure that the transfer services exist; the same holds in
    // ResumeQueue.
    if (allowed(true))
        m_context.app.transfersServices()->setPaused(true);
}

void NBScriptingService::ResumeQueue() {
    if (allowed(true))
        m_context.app.transfersServices()->setPaused(false);
}
