// SPDX-License-Identifier: MIT
// GIO's headers name struct fields "signals", a word Qt's headers define
// away: they come before any Qt header.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "ICManager.h"

#include <QGuiApplication>

#include <memory>

namespace {

// Asks GIO about the applications behind a URL scheme and copies the answers into Qt values, so no
// GIO object reaches a caller. Lookups by scheme use GIO's own queries, lookups by id or path go
// through appInfoWithId, and helperOf turns each application found into a Helper. AppInfo drops
// the reference to a single application on every return path.
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectUnref>;

// GIO files scheme handlers under a pseudo MIME type: "news" becomes "x-scheme-handler/news", so
// the scheme comes without its colon.
QString contentType(const QString& scheme) {
    return QStringLiteral("x-scheme-handler/") + scheme;
}

QIcon iconOf(GAppInfo* info) {
    GIcon* icon = g_app_info_get_icon(info);
    if (!icon)
        return QIcon();
    if (G_IS_THEMED_ICON(icon)) {
        // Names run from the most specific to the most general, so the first one the theme has
        // wins.
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        for (; names && *names; ++names)
            if (QIcon::hasThemeIcon(QString::fromUtf8(*names)))
                return QIcon::fromTheme(QString::fromUtf8(*names));
    } else if (G_IS_FILE_ICON(icon)) {
        // The path is null when the file has no local one; otherwise it is ours to free once
        // QString has copied it.
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            QIcon result(QString::fromUtf8(path));
            g_free(path);
            return result;
        }
    }
    return QIcon();
}

ICManager::Helper helperOf(GAppInfo* info) {
    ICManager::Helper helper;
    helper.name = QString::fromUtf8(g_app_info_get_display_name(info));
    if (const char* id = g_app_info_get_id(info))
        helper.desktopId = QString::fromUtf8(id);
    if (G_IS_DESKTOP_APP_INFO(info))
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)))
            helper.path = QString::fromUtf8(file);
    helper.icon = iconOf(info);
    return helper;
}

// A leading slash selects the path form: "/opt/nimbrel.desktop" is read as a file,
// "nimbrel.desktop" is looked up as an id. When nothing is found AppInfo stays empty and its
// deleter does not run.
AppInfo appInfoWithId(const QString& desktopIdOrPath) {
    const QByteArray bytes = desktopIdOrPath.toUtf8();
    GDesktopAppInfo* info = desktopIdOrPath.startsWith(u'/')
                                ? g_desktop_app_info_new_from_filename(bytes.constData())
                                : g_desktop_app_info_new(bytes.constData());
    return AppInfo(info ? G_APP_INFO(info) : nullptr);
}

} // namespace

std::optional<std::vector<ICManager::Helper>> ICManager::helperApplicationsForScheme(const QString& scheme) {
    GList* list = g_app_info_get_all_for_type(contentType(scheme).toUtf8().constData());
    std::vector<Helper> helpers;
    for (GList* item = list; item; item = item->next)
        helpers.push_back(helperOf(G_APP_INFO(item->data)));
    // Frees the nodes and drops one reference per application; the helpers hold copies by now.
    g_list_free_full(list, g_object_unref);
    if (helpers.empty())
        return std::nullopt;
    return helpers;
}

std::optional<ICManager::Helper> ICManager::defaultApplicationForScheme(const QString& scheme) {
    AppInfo info(g_app_info_get_default_for_uri_scheme(scheme.toUtf8().constData()));
    if (!info)
        return std::nullopt;
    return helperOf(info.get());
}

std::optional<ICManager::Helper> ICManager::applicationWithId(const QString& desktopIdOrPath) {
    AppInfo info = appInfoWithId(desktopIdOrPath);
    if (!info)
        return std::nullopt;
    return helperOf(info.get());
}

bool ICManager::setProtocolHelper(const QString& desktopIdOrPath, const QString& scheme) {
    AppInfo info = appInfoWithId(desktopIdOrPath);
    if (!info)
        return false;
    GError* error = nullptr;
    const bool ok =
        g_app_info_set_as_default_for_type(info.get(), contentType(scheme).toUtf8().constData(), &error);
    // GIO sets the error only on failure, and ok already carries the outcome.
    if (error)
        g_error_free(error);
    return ok;
}

bool ICManager::openURL(const QString& desktopIdOrPath, const QUrl& url) {
    AppInfo info = appInfoWithId(desktopIdOrPath);
    if (!info)
        return false;
    const QByteArray text = url.toEncoded();
    // A one-node list on the stack is enough for one URL; text owns the characters it points to
    // and must outlive the launch call.
    GList uris{const_cast<char*>(text.constData()), nullptr, nullptr};
    GError* error = nullptr;
    const bool ok = g_app_info_launch_uris(info.get(), &uris, nullptr, &error);
    if (error)
        g_error_free(error);
    return ok;
}

QString ICManager::ownDesktopId() {
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QStringLiteral("nimbrel");
    // The suffix is added only when missing: "nimbrel" and "nimbrel.desktop" both give
    // "nimbrel.desktop".
    return name.endsWith(QLatin1String(".desktop")) ? name : name + QStringLiteral(".desktop");
}
