// SPDX-License-Identifier: MIT
// Hands links to the desktop. xdg-open starts whether or not an application
// takes the link, so a mail link with no mail program set up vanished
// without a word: the program installs a check at start, and a link whose
// scheme no application handles is reported instead of handed on. Main
// thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace uiqt {

class ExternalLinkOpener {
public:
    // Whether some application takes links of the scheme.
    using HandlerCheck = std::function<bool(const QString& scheme)>;
    // Tells the user that nothing took the link.
    using Failure = std::function<void(const QUrl& url)>;

    // Only the schemes listed are checked: for web links xdg-open has its own
    // fall-backs that a list of registered applications does not show.
    static void install(QStringList checkedSchemes, HandlerCheck check, Failure failure);
    static void uninstall();
    // false when the link was not handed on.
    static bool open(const QUrl& url);
};

} // namespace uiqt
