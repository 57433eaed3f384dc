// SPDX-License-Identifier: MIT
// Runs a library's interface tests inside a QApplication on the offscreen
// platform, with fixed scale and font settings so pixels are the same on
// every run.
#include "Log.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 0);
    setenv("QT_FONT_DPI", "96", 0);
    platform::markMainThread();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
