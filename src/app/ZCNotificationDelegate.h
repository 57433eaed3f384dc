// SPDX-License-Identifier: MIT
// Desktop notifications of finished transfers over the freedesktop
// notification service (org.freedesktop.Notifications on the session bus).
// Notices handed in within 2 seconds of each other are gathered on the main
// run loop: one is shown as it came, several are merged into one
// "Transfers Complete" notice with counts. Clicking a notice that carries a
// file path reveals the file.
//
// Main thread only; the run loop and the bus connection outlive it. A
// missing notification service only costs the notices (logged once).
// Notice texts are plain text: escaped when the service reads markup.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class RunLoop;
} // namespace platform

class ZCNotificationDelegate : public QObject {
    Q_OBJECT
public:
    enum class Kind { DownloadComplete, UploadComplete };
    // Reveals a file in the file manager; answers false when it could not.
    using Revealer = std::function<bool(const std::string& path)>;

    static constexpr const char* kUploadCompleteKind = "nimbrel.upload-complete";
    static constexpr const char* kDownloadCompleteKind = "nimbrel.download-complete";
    static constexpr const char* kTransfersCompleteKind = "nimbrel.transfers-complete";
    static constexpr double kGatherSeconds = 2.0;

    ZCNotificationDelegate(platform::RunLoop& loop, QDBusConnection bus, Revealer revealer = {});
    ~ZCNotificationDelegate() override;

    // Queues one notice; the queue is shown 2 seconds after the last one.
    void postNotification(Kind kind, const std::string& title, const std::string& description,
                          const std::optional<std::string>& path);
    // The timer's action: shows what was gathered.
    void processNotifications();
    size_t pendingCount() const { return m_pending.size(); }

    // Reveals the file through org.freedesktop.FileManager1, else opens its folder.
    static bool revealInFileManager(const std::string& path);

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    struct Notice {
        QString title;
        QString description;
        Kind kind;
        std::optional<std::string> path;
    };
    void show(const QString& title, const QString& description, const char* kind,
              const std::optional<std::string>& path);

    platform::RunLoop& m_loop;
    QDBusConnection m_bus;
    Revealer m_revealer;
    std::vector<Notice> m_pending;
    std::map<uint, std::string> m_clickPaths;
    bool m_bodyMarkup = false;
    bool m_reportedMissing = false;
};
