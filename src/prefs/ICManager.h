// SPDX-License-Identifier: MIT
// Which desktop applications handle a kind of link, through GIO's
// application information (the desktop files and mimeapps.list of the XDG
// specifications): the handlers of a URL scheme ("news", "http"), the
// default one, and making an application the default. An application is
// named by its desktop file id ("nimbrel.desktop"), which stands where other
// systems use a creator code.
//
// Stateless; main thread (GIO reads the desktop files into a per-process
// cache). Failures answer nullopt, an empty list or false, as each says.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class ICManager {
public:
    struct Helper {
        QString name;      // the application's display name
        QString desktopId; // its desktop file id
        QString path;      // the desktop file
        QIcon icon;        // from the icon theme; null when it has none
    };

    // Every application that says it handles the scheme; nullopt when none does.
    static std::optional<std::vector<Helper>> helperApplicationsForScheme(const QString& scheme);
    // The application that opens links of the scheme; nullopt when none is set or found.
    static std::optional<Helper> defaultApplicationForScheme(const QString& scheme);
    // The application of a desktop file id or a desktop file's path.
    static std::optional<Helper> applicationWithId(const QString& desktopIdOrPath);
    // Makes the application the default handler of the scheme. false when the
    // application is unknown or the choice could not be stored.
    static bool setProtocolHelper(const QString& desktopIdOrPath, const QString& scheme);
    // Opens the URL with the application. false when it is unknown or fails to start.
    static bool openURL(const QString& desktopIdOrPath, const QUrl& url);
    // This program's desktop file id.
    static QString ownDesktopId();
};
