// SPDX-License-Identifier: MIT
#include "WindowFrameKeeper.h"

#include "UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>

// Stores a window's frame as text and applies it again. As an event filter on the window it sees
// moves, resizes, state changes, closing and hiding and answers them with save(); restore() reads
// the text through storedFrame(), fits it to the screens and sets the window. m_restoring keeps
// the filter quiet meanwhile, so a half-applied frame isn't stored.
WindowFrameKeeper::WindowFrameKeeper(QWidget* window, platform::UserDefaults& defaults,
                                     const std::string& name)
    : QObject(window), m_window(window), m_defaults(defaults), m_key("NBWindowFrame " + name) {
    window->installEventFilter(this);
}

std::optional<WindowFrameKeeper::Frame> WindowFrameKeeper::storedFrame() const {
    const std::optional<std::string> text = m_defaults.stringForKey(m_key);
    if (!text)
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0, maximized = 0;
    // All five numbers must be there and the size positive; "10 20 800 600" lacks the maximized
    // flag and counts as nothing stored.
    if (std::sscanf(text->c_str(), "%d %d %d %d %d", &x, &y, &width, &height, &maximized) != 5 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    return Frame{QRect(x, y, width, height), maximized != 0};
}

QRect WindowFrameKeeper::clampedToScreens(const QRect& frame, const std::vector<QRect>& screens) {
    if (screens.empty())
        return frame;
    const QRect* best = &screens.front();
    // Starts below zero so that the first screen wins when the frame touches none; later ones must
    // overlap more, so a tie keeps the earlier.
    long long bestArea = -1;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(frame);
        const long long area = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    QRect r = frame;
    // Shrinking comes first, as std::clamp needs a lower bound no greater than the upper one.
    // QRect's right() is left + width - 1, hence the + 1 below: on a screen from 0 to 1919 a frame
    // 800 wide may start at 1120 at most.
    r.setWidth(std::min(r.width(), best->width()));
    r.setHeight(std::min(r.height(), best->height()));
    r.moveLeft(std::clamp(r.left(), best->left(), best->right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), best->top(), best->bottom() - r.height() + 1));
    return r;
}

void WindowFrameKeeper::placeOver(QWidget* window, QWidget* over) {
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // This window is not framed yet: take the frame the other one has.
    QMargins frame;
    if (over) {
        const QRect inner = over->geometry(), outer = over->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    // Centred and clamped with its future frame, then sized without it: margins of 1, 30, 1 and 1
    // turn 400 x 300 into 402 x 331 and back.
    QRect placed(QPoint(0, 0), window->size().grownBy(frame));
    placed.moveCenter(over ? over->frameGeometry().center() : area.center());
    placed = clampedToScreens(placed, {area});
    window->resize(placed.size().shrunkBy(frame));
    // A window's position is that of its frame.
    window->move(placed.topLeft());
}

bool WindowFrameKeeper::restore() {
    const std::optional<Frame> frame = storedFrame();
    if (!frame)
        return false;
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    m_restoring = true;
    const QRect geometry = clampedToScreens(frame->geometry, screens);
    m_window->resize(geometry.size());
    m_window->move(geometry.topLeft());
    // Maximized last, so the window has the normal frame to come back to.
    if (frame->maximized)
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    m_restoring = false;
    return true;
}

void WindowFrameKeeper::save() {
    const bool maximized = m_window->isMaximized();
    // A maximized window keeps the frame it had before, to come back to.
    QRect geometry = maximized ? m_window->normalGeometry() : QRect(m_window->pos(), m_window->size());
    // With no normal geometry known, the frame stored earlier is a better choice than the
    // maximized one.
    if (!geometry.isValid()) {
        const std::optional<Frame> stored = storedFrame();
        geometry = stored ? stored->geometry : QRect(m_window->pos(), m_window->size());
    }
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", geometry.x(), geometry.y(), geometry.width(),
                  geometry.height(), maximized ? 1 : 0);
    // Moves and resizes come in quick succession, so an unchanged frame isn't written again.
    if (m_defaults.stringForKey(m_key) != std::optional<std::string>(text))
        m_defaults.setString(text, m_key);
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || m_restoring)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::Close:
    case QEvent::Hide:
        // Frames of windows not shown yet are not the user's.
        if (m_window->isVisible() || event->type() == QEvent::Close || event->type() == QEvent::Hide)
            save();
        break;
    default:
        break;
    }
    // The filter only watches; the window still gets the event.
    return false;
}
