// SPDX-License-Identifier: MIT
// Keeps a window's size, position and maximized state in the settings under
// "NBWindowFrame <name>", and puts the window back that way when it is made
// again: restore() before the window is first shown, after which every move,
// resize, maximizing and closing is stored. A frame that no longer lies on
// the screens present (a monitor taken away) is brought onto the first one
// and made to fit it.
//
// Threads: main thread. The keeper is a child of the window and goes with it.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}
class QWidget;

class WindowFrameKeeper : public QObject {
public:
    struct Frame {
        QRect geometry;
        bool maximized = false;
    };

    WindowFrameKeeper(QWidget* window, platform::UserDefaults& defaults, const std::string& name);

    // Applies the stored frame, if any; answers whether there was one.
    bool restore();
    void save();
    std::optional<Frame> storedFrame() const;
    const std::string& key() const { return m_key; }

    // The frame moved and shrunk as little as possible to lie wholly inside
    // one of the areas (the one it overlaps most, else the first).
    static QRect clampedToScreens(const QRect& frame, const std::vector<QRect>& screens);
    // Puts a window not shown yet centred over another (the screen's centre
    // without one), wholly inside that screen's free area.
    static void placeOver(QWidget* window, QWidget* over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    platform::UserDefaults& m_defaults;
    std::string m_key;
    bool m_restoring = false;
};
