// SPDX-License-Identifier: MIT
#include "UserDefaults.h"
#include "WindowFrameKeeper.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string temporarySettingsFile() {
    // mkdtemp writes the real name over the X's in place, so the pattern must be a writable string
    // and is the directory's path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "nb_frame_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern + "/defaults.json";
}

class WindowFrameKeeperTest : public ::testing::Test {
protected:
    // Removes the whole temporary directory, not just the settings file in it.
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(m_path).parent_path()); }
    // Must stay declared before m_defaults, which is built from it; members are initialized in
    // declaration order.
    std::string m_path = temporarySettingsFile();
    platform::UserDefaults m_defaults{m_path};
};

TEST(WindowFrameKeeperClampTest, FramesComeOntoTheScreenTheyOverlapMost) {
    // The screens sit side by side. A frame at x 1800 and 800 wide has 120 pixels on the first and
    // 680 on the second, so its left edge moves to 1920. One that overlaps neither goes to the
    // first screen's far corner: 1920 - 800 = 1120 and 1080 - 600 = 480. Only a frame larger than
    // its screen loses size.
    const std::vector<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const struct {
        const char* what;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"inside the first", QRect(100, 80, 800, 600), QRect(100, 80, 800, 600)},
        {"inside the second", QRect(2000, 100, 800, 600), QRect(2000, 100, 800, 600)},
        {"across both, mostly on the second", QRect(1800, 100, 800, 600), QRect(1920, 100, 800, 600)},
        {"on a screen taken away", QRect(4000, 2000, 800, 600), QRect(1120, 480, 800, 600)},
        {"larger than its screen", QRect(2100, 50, 1600, 1200), QRect(1920, 0, 1280, 1024)},
        {"above the top", QRect(200, -300, 800, 600), QRect(200, 0, 800, 600)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowFrameKeeper::clampedToScreens(c.frame, two), c.expected) << c.what;
}

TEST_F(WindowFrameKeeperTest, AWindowComesBackWhereItWasLeftAndMaximizedWhenItWas) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget window;
        window.resize(300, 200);
        WindowFrameKeeper keeper(&window, m_defaults, "test");
        // Nothing is stored under this name yet.
        EXPECT_FALSE(keeper.restore());
        window.show();
        window.move(screen.left() + 40, screen.top() + 30);
        window.resize(320, 240);
        QApplication::processEvents();
        window.close();
        ASSERT_TRUE(keeper.storedFrame());
        EXPECT_EQ(keeper.storedFrame()->geometry.size(), QSize(320, 240));
        EXPECT_FALSE(keeper.storedFrame()->maximized);
    }
    {
        QWidget window;
        // Differs from the stored 320 by 240, so the sizes below can only come from restore().
        window.resize(300, 200);
        WindowFrameKeeper keeper(&window, m_defaults, "test");
        ASSERT_TRUE(keeper.restore());
        EXPECT_EQ(window.size(), QSize(320, 240));
        EXPECT_EQ(window.pos(), QPoint(screen.left() + 40, screen.top() + 30));
        // Shown in its normal state first, so there is a normal frame to keep when it is
        // maximized.
        window.show();
        window.showMaximized();
        QApplication::processEvents();
        window.close();
        ASSERT_TRUE(keeper.storedFrame());
        EXPECT_TRUE(keeper.storedFrame()->maximized);
        // The frame to come back to from maximized is the one it had.
        EXPECT_EQ(keeper.storedFrame()->geometry.size(), QSize(320, 240));
    }
    {
        QWidget window;
        WindowFrameKeeper keeper(&window, m_defaults, "test");
        ASSERT_TRUE(keeper.restore());
        // The window is never shown here; restore() alone sets the state.
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    }
    // A frame stored on a screen no longer present comes onto this one.
    m_defaults.setString("9000 7000 400 300 0", "NBWindowFrame test");
    QWidget window;
    WindowFrameKeeper keeper(&window, m_defaults, "test");
    ASSERT_TRUE(keeper.restore());
    // The stored text holds x, y, width, height and the maximized flag. Only the position is
    // corrected, which needs a screen of at least 400 by 300.
    EXPECT_TRUE(screen.contains(QRect(window.pos(), window.size())))
        << window.pos().x() << "," << window.pos().y();
    EXPECT_EQ(window.size(), QSize(400, 300));
}

} // namespace
