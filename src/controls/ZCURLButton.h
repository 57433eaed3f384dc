// SPDX-License-Identifier: MIT
// A borderless link: its title underlined in link blue, the pointing-hand
// cursor over it, and a click opens its URL in the default application
// (through an opener that tests replace). Main thread only.
#pragma once

#include <QAbstractButton>
#include <QUrl>

#include <functional>

class ZCURLButton : public QAbstractButton {
public:
    using Opener = std::function<bool(const QUrl&)>;

    explicit ZCURLButton(QWidget* parent = nullptr);

    void setURL(const QUrl& url, const QString& title);
    const QUrl& url() const { return m_url; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // Opens the URL; answers whether it was handed on.
    bool internalAction();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl m_url;
    Opener m_opener;
};
