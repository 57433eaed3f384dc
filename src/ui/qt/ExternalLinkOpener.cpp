// SPDX-License-Identifier: MIT
#include "ExternalLinkOpener.h"

#include <QDesktopServices>
#include <QStringList>

namespace uiqt {

namespace {

// Keeps one process-wide set of schemes, check and failure callback, which install() replaces
// whole and open() consults before passing a link to QDesktopServices; until install(), or after
// uninstall(), the check is empty and a valid link goes straight to the desktop.
struct Installed {
    QStringList schemes;
    ExternalLinkOpener::HandlerCheck check;
    ExternalLinkOpener::Failure failure;
};

Installed& installed() {
    static Installed value;
    return value;
}

} // namespace

void ExternalLinkOpener::install(QStringList checkedSchemes, HandlerCheck check, Failure failure) {
    installed() = Installed{std::move(checkedSchemes), std::move(check), std::move(failure)};
}

void ExternalLinkOpener::uninstall() {
    installed() = Installed{};
}

bool ExternalLinkOpener::open(const QUrl& url) {
    if (!url.isValid())
        return false;
    const Installed& now = installed();
    // A scheme that is not listed skips the check.
    if (now.check && now.schemes.contains(url.scheme(), Qt::CaseInsensitive) && !now.check(url.scheme())) {
        if (now.failure)
            now.failure(url);
        return false;
    }
    return QDesktopServices::openUrl(url);
}

} // namespace uiqt
