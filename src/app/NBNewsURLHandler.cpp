// SPDX-License-Identifier: MIT
#include "NBNewsURLHandler.h"

#include <QDesktopServices>

namespace {
constexpr const char* kSchemes[] = {"news", "nntp", "nntps"};
}

NBNewsURLHandler::NBNewsURLHandler(std::function<void(const QString&)> opener) : m_opener(std::move(opener)) {
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openURL");
}

NBNewsURLHandler::~NBNewsURLHandler() {
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void NBNewsURLHandler::openURL(const QUrl& url) {
    // Encoded, so that brackets and other escapes reach the URL checks as sent.
    if (m_opener)
        m_opener(url.toString(QUrl::FullyEncoded));
}
