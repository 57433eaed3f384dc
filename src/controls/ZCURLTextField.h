// SPDX-License-Identifier: MIT
// A shadowed label that is a link: its whole text underlined in one colour,
// turning to the highlighted colour while the pointer is over it, the
// pointing-hand cursor, and its URL opened (through an opener that tests
// replace) when the mouse is released over it. Empty URLs and invalid
// colours are ignored. Main thread only.
#pragma once

#include "ZCShadowedTextField.h"

#include <QUrl>

#include <functional>

class ZCURLTextField : public ZCShadowedTextField {
public:
    using Opener = std::function<bool(const QUrl&)>;

    explicit ZCURLTextField(QWidget* parent = nullptr);

    void setURL(const QUrl& url);
    const QUrl& url() const { return m_url; }
    void setNormalTextColor(QColor color);
    QColor normalTextColor() const { return m_normal; }
    void setHighlightedTextColor(QColor color);
    QColor highlightedTextColor() const { return m_highlighted; }
    bool isRolloverActive() const { return m_rollover; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

protected:
    QColor textColor() const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QUrl m_url;
    QColor m_normal;
    QColor m_highlighted{Qt::blue};
    bool m_rollover = false;
    Opener m_opener;
};
