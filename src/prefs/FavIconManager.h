// SPDX-License-Identifier: MIT
// The favicon cache: the small icon of a web host fetched once over HTTP
// ("http://<host>/favicon.ico") and kept on disk as "<host>.png" (the bytes as
// the server sent them) in the user's cache folder, with "favIconCache.plist"
// mapping host names to their files so they are found after a restart. A
// host whose icon failed is not asked again in this run. Each finished icon
// download posts FavIconUpdatedNotification (object: the manager).
//
// Host names become file names only when they are plain host names (letters,
// digits, '.', '-', '_', ':' and brackets, no leading dot); an index entry
// naming a file outside the folder is ignored. Icon downloads are capped at
// kMaxIconBytes and decoded pictures at kMaxIconPixels.
//
// Main thread only (replies arrive on Qt's event loop). One instance for the
// process through defaultManager(); tests make their own on a folder.
#pragma once

#include <QImage>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>

class QNetworkAccessManager;
class QNetworkReply;

// The name of the notification posted after every finished icon download.
inline constexpr const char FavIconUpdatedNotification[] = "FavIconUpdated";

class FavIconManager {
public:
    static constexpr qint64 kMaxIconBytes = 256 * 1024;
    static constexpr int kMaxIconPixels = 512 * 512;

    // Keeps icons in `folder` (created when missing).
    explicit FavIconManager(QString folder);
    ~FavIconManager();
    FavIconManager(const FavIconManager&) = delete;
    FavIconManager& operator=(const FavIconManager&) = delete;

    // The process's instance over "$XDG_CACHE_HOME/<executable name>/", made on first use.
    static FavIconManager& defaultManager();

    // The host's icon at 16 x 16, or a null image.
    QImage imageForHost(const QString& host);
    // Starts the icon download unless the host is cached, has its file, or failed before.
    void fetchIconForHost(const QString& host);
    // Writes the image as the host's PNG unless the host has a file, and caches it.
    void updateImage(const QImage& image, const QString& host);
    // Forgets the host; deletes its file unless another host's entry names it.
    void removeIconForHost(const QString& host);
    // Sets host -> path (home folder as "~") in the index, written atomically.
    void updateCacheDataFileWithImageAtPath(const QString& path, const QString& host);

    const QString& folder() const { return m_folder; }
    QString iconPathForHost(const QString& host) const;
    QString indexPath() const;
    bool isDownloading() const { return !m_loadingFavorites.empty(); }
    // The icon URL for a host (tests serve it from a loopback port in the host name).
    static QString iconURLForHost(const QString& host);
    static bool isSafeHostName(const QString& host);

private:
    struct Entry {
        QString path;
        std::optional<QImage> image; // read on first use
    };
    using Index = std::map<QString, QString>;

    Index readIndex() const;
    bool writeIndex(const Index& index) const;
    std::optional<QImage> readIcon(const QString& path) const;
    bool isInsideFolder(const QString& path) const;
    void downloadDidFinish(QNetworkReply* reply);
    void downloadDidFail(QNetworkReply* reply);

    QString m_folder; // ends in '/'
    std::map<QString, Entry> m_cachedIconData;
    std::set<QString> m_failedAddresses;
    std::map<QNetworkReply*, QString> m_loadingFavorites;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
