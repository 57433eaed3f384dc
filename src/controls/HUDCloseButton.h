// SPDX-License-Identifier: MIT
// The close box of a HUD panel: a small round image that lights up while
// the pointer is over it and, when clicked, asks its window to fade out and
// close (the close handler; by default the window just closes). It never
// takes keyboard focus. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include <functional>

class HUDCloseButton : public QAbstractButton {
public:
    explicit HUDCloseButton(QWidget* parent = nullptr);

    void setCloseHandler(std::function<void()> handler) { m_close = std::move(handler); }
    void closeParentWindow();
    bool isRollover() const { return m_rollover; }
    QSize sizeHint() const override { return m_closeImage.size(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_closeImage;
    QImage m_rolloverImage;
    bool m_rollover = false;
    std::function<void()> m_close;
};
