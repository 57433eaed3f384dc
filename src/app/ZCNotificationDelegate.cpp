// SPDX-License-Identifier: MIT
#include "ZCNotificationDelegate.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "RunLoop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace {

// Gathers finished-transfer notices and sends them over D-Bus as one desktop notification.
// postNotification fills m_pending and restarts a delay; when it runs out, processNotifications
// empties the queue and passes a single notice or a merged count to show. show sends the call
// asynchronously, and the reply brings the id under which m_clickPaths keeps the file path. The
// service's signals later use that id to reveal the file or to drop the entry.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

} // namespace

ZCNotificationDelegate::ZCNotificationDelegate(platform::RunLoop& loop, QDBusConnection bus,
                                               Revealer revealer)
    : m_loop(loop), m_bus(std::move(bus)), m_revealer(revealer ? std::move(revealer) : revealInFileManager) {
    // Without a bus nothing is connected or asked here; show tests the same condition and logs it
    // when a notice is due.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
    // Whether the service reads markup in the body decides how texts are sent.
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage::createMethodCall(
                                        kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
                                    this);
    // m_bodyMarkup stays false until this reply arrives, and also when it is an error, so texts go
    // out as they are in both cases.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QStringList> reply = *call;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        call->deleteLater();
    });
}

ZCNotificationDelegate::~ZCNotificationDelegate() {
    // The delayed call captures this object, so it must be cancelled before the object goes.
    m_loop.cancelPreviousPerformRequests(this);
}

void ZCNotificationDelegate::postNotification(Kind kind, const std::string& title,
                                              const std::string& description,
                                              const std::optional<std::string>& path) {
    m_pending.push_back(
        Notice{QString::fromStdString(title), QString::fromStdString(description), kind, path});
    // Each new notice moves the showing 2 seconds further out.
    m_loop.cancelPreviousPerformRequests(this);
    m_loop.performAfterDelay(
        kGatherSeconds, [this] { processNotifications(); }, this);
}

void ZCNotificationDelegate::processNotifications() {
    // Cancels a delay still running when this is called directly; otherwise it would fire later on
    // an empty queue.
    m_loop.cancelPreviousPerformRequests(this);
    if (m_pending.empty()) {
        platform::log("Notification queue unexpectedly holds no items");
        return;
    }
    if (m_pending.size() == 1) {
        // Copied, because clearing the queue destroys the element that front() refers to.
        const Notice notice = m_pending.front();
        m_pending.clear();
        show(notice.title, notice.description,
             notice.kind == Kind::UploadComplete ? kUploadCompleteKind : kDownloadCompleteKind, notice.path);
        return;
    }
    int downloads = 0, uploads = 0;
    for (const Notice& notice : m_pending) {
        // Each comparison adds 1 or 0: two downloads and one upload give downloads = 2 and uploads
        // = 1, and so the text with both counts.
        downloads += notice.kind == Kind::DownloadComplete;
        uploads += notice.kind == Kind::UploadComplete;
    }
    m_pending.clear();
    QString description;
    if (downloads >= 1 && uploads >= 1)
        description = localized("%1 downloads and %2 uploads completed.").arg(downloads).arg(uploads);
    else if (uploads >= 1)
        description = localized("%1 uploads completed.").arg(uploads);
    else if (downloads >= 1)
        description = localized("%1 downloads completed.").arg(downloads);
    // A merged notice stands for several files, so it has no path and gets no click action.
    show(localized("Transfers Complete"), description, kTransfersCompleteKind, std::nullopt);
}

void ZCNotificationDelegate::show(const QString& title, const QString& description, const char* kind,
                                  const std::optional<std::string>& path) {
    if (!m_bus.isConnected()) {
        if (!m_reportedMissing)
            platform::log("No session bus: desktop notifications are not shown");
        m_reportedMissing = true;
        return;
    }
    // The list holds pairs of key and label. "default" is the key the service reports for a click
    // on the notice itself.
    QStringList actions;
    if (path)
        actions << QStringLiteral("default") << localized("Show in Folder");
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("nimbrel"));
    hints.insert(QStringLiteral("x-nimbrel-kind"), QString::fromLatin1(kind));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // File names come from articles: never read as markup.
    const QString body = m_bodyMarkup ? description.toHtmlEscaped() : description;
    // Types matter as much as order, since the D-Bus signature is made from them: the id of the
    // notice to replace is unsigned (0 for a new one) and the time-out signed (-1 leaves it to the
    // service).
    call << QStringLiteral("Nimbrel") << 0u << QStringLiteral("nimbrel") << title << body << actions << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The path is captured by value, as the caller's notice no longer exists when the reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // One flag covers both a missing bus and a failed call, so whichever comes first is
            // logged and later ones are silent.
            if (!m_reportedMissing)
                platform::logf("Desktop notification not shown: %s",
                               reply.error().message().toStdString().c_str());
            m_reportedMissing = true;
        } else if (path) {
            m_clickPaths[reply.value()] = *path;
        }
        w->deleteLater();
    });
}

void ZCNotificationDelegate::actionInvoked(uint id, const QString&) {
    // An id that is not in the map belongs to a notice without a path or to one not sent from
    // here.
    auto it = m_clickPaths.find(id);
    if (it == m_clickPaths.end())
        return;
    // Copied before the erase, which destroys the stored string. With the entry gone, a second
    // action on the same notice does nothing.
    const std::string path = it->second;
    m_clickPaths.erase(it);
    if (!m_revealer(path))
        platform::logf("show in file manager failed for %s", path.c_str());
}

void ZCNotificationDelegate::notificationClosed(uint id, uint) {
    m_clickPaths.erase(id);
}

bool ZCNotificationDelegate::revealInFileManager(const std::string& path) {
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(path));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString()} << QString();
    // The call waits up to 5 seconds because its result picks the next step: anything but a normal
    // reply leads to opening the folder that holds the file.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}
