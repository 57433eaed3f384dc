// SPDX-License-Identifier: MIT
// Makes this program the opener of news, nntp and nntps URLs inside itself:
// a link clicked in an article, or any other URL the program hands to the
// desktop with one of these schemes, comes back to the given opener instead
// of going to an outside browser. Registered while the object lives.
//
// Main thread only (the desktop services call it on the caller's thread).
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class NBNewsURLHandler : public QObject {
    Q_OBJECT
public:
    explicit NBNewsURLHandler(std::function<void(const QString&)> opener);
    ~NBNewsURLHandler() override;
    NBNewsURLHandler(const NBNewsURLHandler&) = delete;
    NBNewsURLHandler& operator=(const NBNewsURLHandler&) = delete;

public slots:
    void openURL(const QUrl& url);

private:
    std::function<void(const QString&)> m_opener;
};
