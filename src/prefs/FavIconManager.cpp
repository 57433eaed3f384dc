// SPDX-License-Identifier: MIT
#include "FavIconManager.h"

#include "Log.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Keeps site icons by host name in one folder, with a property list that maps hosts to files and a
// map of entries in memory. The constructor loads the index; fetchIconForHost() then adopts a file
// already on disk or starts a download, whose finished handler leads to downloadDidFinish() or
// downloadDidFail(). Requests in flight and addresses that failed are remembered so that they are
// not requested again. Images are decoded on first use, and each change to the index reads and
// rewrites the whole file.
constexpr const char* kIndexName = "favIconCache.plist";

QString abbreviatingHome(const QString& path) {
    const QString home = QDir::homePath();
    // The slash is part of the test so that with home "/home/a" the path "/home/ab/x" is left
    // alone, while "/home/a/x" becomes "~/x".
    if (!home.isEmpty() && home != QStringLiteral("/") && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QString expandingTilde(const QString& path) {
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

FavIconManager::FavIconManager(QString folder)
    : m_folder(std::move(folder)), m_network(std::make_unique<QNetworkAccessManager>()) {
    // File paths are built by plain concatenation, so the folder has to end in a slash.
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
    QDir().mkpath(m_folder);
    for (const auto& [host, path] : readIndex()) {
        // The index is a file on disk and may name anything, so an entry is dropped unless its
        // host is acceptable, its path lies in this folder and the file starts like a readable
        // image.
        if (!isSafeHostName(host) || !isInsideFolder(path) || !QImageReader(path).canRead())
            continue;
        // An entry without an image has not been decoded yet; imageForHost() does that on demand.
        m_cachedIconData[host] = Entry{path, std::nullopt};
    }
}

FavIconManager::~FavIconManager() {
    for (auto& [reply, host] : m_loadingFavorites) {
        // Disconnecting comes first because abort() emits finished, whose handler would erase from
        // the map during this loop.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

FavIconManager& FavIconManager::defaultManager() {
    // Created on first use and never deleted, so its destructor does not run at exit. The
    // application object should exist by then, as the folder is named after the executable.
    static FavIconManager* instance = [] {
        QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        return new FavIconManager(cache + QLatin1Char('/') +
                                  (executable.isEmpty() ? QStringLiteral("nimbrel") : executable));
    }();
    return *instance;
}

// The host becomes part of a file name and a URL. Slashes are therefore refused, and so is a
// leading dot, which rules out "..". Colons and brackets are allowed for forms such as
// "localhost:8080" and "[::1]".
bool FavIconManager::isSafeHostName(const QString& host) {
    if (host.isEmpty() || host.size() > 255 || host.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : host) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!plain && !QStringLiteral(".-_:[]").contains(c))
            return false;
    }
    return true;
}

QString FavIconManager::iconURLForHost(const QString& host) {
    return QStringLiteral("http://") + host + QStringLiteral("/favicon.ico");
}

QString FavIconManager::iconPathForHost(const QString& host) const {
    return m_folder + host + QStringLiteral(".png");
}

QString FavIconManager::indexPath() const {
    return m_folder + QLatin1String(kIndexName);
}

// Compares canonical directories, so symbolic links and ".." in the directory part are resolved
// first. Files in subfolders do not count as inside.
bool FavIconManager::isInsideFolder(const QString& path) const {
    const QFileInfo info(path);
    return QDir(info.absolutePath()).canonicalPath() + QLatin1Char('/') ==
               QDir(m_folder).canonicalPath() + QLatin1Char('/') &&
           info.fileName().endsWith(QStringLiteral(".png"));
}

std::optional<QImage> FavIconManager::readIcon(const QString& path) const {
    QImageReader reader(path);
    // Downloads are stored as received under a .png name, so the content and not the extension
    // must decide the format.
    reader.setDecideFormatFromContent(true);
    // A static Qt setting, in megabytes, that holds for image readers in the whole process.
    reader.setAllocationLimit(8);
    // The size comes from the header, so an oversized image is refused before it is decoded. Some
    // formats do not report one, hence the second check after reading.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxIconPixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > kMaxIconPixels)
        return std::nullopt;
    return image;
}

QImage FavIconManager::imageForHost(const QString& host) {
    if (host.isEmpty())
        return {};
    auto it = m_cachedIconData.find(host);
    if (it == m_cachedIconData.end())
        return {};
    if (!it->second.image) {
        std::optional<QImage> image = readIcon(it->second.path);
        // A failed read stores a null image, so the file is not tried again on each call.
        it->second.image =
            image ? image->scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : QImage();
    }
    return *it->second.image;
}

void FavIconManager::fetchIconForHost(const QString& host) {
    if (!isSafeHostName(host) || m_cachedIconData.count(host))
        return;
    const QString path = iconPathForHost(host);
    // A file that is present but not in the map is adopted without any download.
    if (QFileInfo::exists(path)) {
        m_cachedIconData[host] = Entry{path, std::nullopt};
        updateCacheDataFileWithImageAtPath(path, host);
        return;
    }
    const QString address = iconURLForHost(host);
    if (m_failedAddresses.count(address))
        return;
    for (const auto& [reply, loading] : m_loadingFavorites)
        if (loading == host)
            return;
    QNetworkRequest request{QUrl(address)};
    QNetworkReply* reply = m_network->get(request);
    // Both outcome handlers find their host through this entry, so it has to be in place before
    // the reply finishes.
    m_loadingFavorites[reply] = host;
    // The icon is held in memory until it is written: stop past the cap.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // total is -1 while the length is unknown, so the received count is checked too. abort()
        // makes the reply finish with an error, which marks the address as failed.
        if (received > kMaxIconBytes || total > kMaxIconBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        if (reply->error() == QNetworkReply::NoError)
            downloadDidFinish(reply);
        else
            downloadDidFail(reply);
        // The reply is still emitting its signal here, so its deletion must wait for the event
        // loop.
        reply->deleteLater();
    });
}

void FavIconManager::downloadDidFinish(QNetworkReply* reply) {
    // The host is copied before the entry that holds it is erased.
    const QString host = m_loadingFavorites[reply];
    m_loadingFavorites.erase(reply);
    const QString path = iconPathForHost(host);
    // Reading one byte past the cap tells an icon of exactly the maximum size from one that is too
    // large.
    const QByteArray bytes = reply->read(kMaxIconBytes + 1);
    if (bytes.size() <= kMaxIconBytes) {
        // Never replaces a file that is there already.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A short write, as on a full disk, removes the file so that no truncated icon stays
            // behind.
            if (file.write(bytes) != bytes.size()) {
                file.close();
                file.remove();
            }
        }
    }
    bool usable = false;
    if (QFileInfo::exists(path)) {
        if (std::optional<QImage> image = readIcon(path)) {
            m_cachedIconData[host] =
                Entry{path, image->scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
            updateCacheDataFileWithImageAtPath(path, host);
            usable = true;
        } else {
            // Left in place, the unreadable file would be adopted by the next fetchIconForHost()
            // for this host.
            QFile::remove(path);
        }
    }
    // Posted whether or not the icon was usable, and after the map is updated, so observers that
    // ask for the image see the new state.
    platform::NotificationCenter::defaultCenter().post(FavIconUpdatedNotification, this);
    if (!usable)
        m_failedAddresses.insert(reply->request().url().toString());
}

void FavIconManager::downloadDidFail(QNetworkReply* reply) {
    m_loadingFavorites.erase(reply);
    m_failedAddresses.insert(reply->request().url().toString());
}

// A file already on disk wins over the given image, which is saved only when there is none. The
// entry is then reset, so the next imageForHost() reads from disk.
void FavIconManager::updateImage(const QImage& image, const QString& host) {
    if (!isSafeHostName(host))
        return;
    const QString path = iconPathForHost(host);
    if (!QFileInfo::exists(path)) {
        if (image.isNull() || !image.save(path, "PNG"))
            return;
    }
    m_cachedIconData[host] = Entry{path, std::nullopt};
    updateCacheDataFileWithImageAtPath(path, host);
}

void FavIconManager::removeIconForHost(const QString& host) {
    m_cachedIconData.erase(host);
    Index index = readIndex();
    auto it = index.find(host);
    if (it == index.end())
        return;
    const QString path = it->second;
    index.erase(it);
    writeIndex(index);
    // Several hosts may share one file in the index; it is deleted only when no remaining entry
    // uses it.
    for (const auto& [other, otherPath] : index)
        if (otherPath == path)
            return;
    if (isInsideFolder(path))
        QFile::remove(path);
}

void FavIconManager::updateCacheDataFileWithImageAtPath(const QString& path, const QString& host) {
    Index index = readIndex();
    index[host] = path;
    writeIndex(index);
}

// A missing index gives an empty map. After an XML error the entries read up to that point are
// still returned.
FavIconManager::Index FavIconManager::readIndex() const {
    Index index;
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly))
        return index;
    // A property list: <plist><dict><key>host</key><string>path</string>...</dict></plist>.
    QXmlStreamReader xml(&file);
    QString key;
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            continue;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 3 && xml.name() == QLatin1String("key")) {
                // readElementText() also consumes the end tag, so no EndElement follows and depth
                // is lowered by hand. Otherwise the next key would appear at depth 4 and be
                // missed.
                key = xml.readElementText();
                --depth;
            } else if (depth == 3 && xml.name() == QLatin1String("string")) {
                const QString value = xml.readElementText();
                --depth;
                if (!key.isEmpty())
                    index[key] = expandingTilde(value);
                // Each key serves one string, so a second string without a key of its own is
                // ignored.
                key.clear();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (xml.hasError())
        platform::log("The favicon index could not be read: " + xml.errorString().toStdString());
    return index;
}

bool FavIconManager::writeIndex(const Index& index) const {
    // QSaveFile writes to a temporary file and replaces the index only in commit(), so a failed
    // write keeps the old one.
    QSaveFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    for (const auto& [host, path] : index) {
        xml.writeTextElement(QStringLiteral("key"), host);
        xml.writeTextElement(QStringLiteral("string"), abbreviatingHome(path));
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return file.commit();
}
