// SPDX-License-Identifier: MIT
#include "HUDCloseButton.h"
#include "ZCHUDButton.h"
#include "ZCHUDButtonCell.h"
#include "ZCHUDCheckbox.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The content is image, gap and title, 16 + 6 + 40 = 62. Centred in the inner 98 by 20 area it
// leaves 18 on the left and 4 above, each counted from the 1-point inset.
TEST(HUDButton, LayoutCentresImageAndTitleAndCutsLongTitles) {
    ZCHUDButtonCell cell;
    EXPECT_EQ(cell.cornerRadius(), 9.0);
    QImage image(16, 12, QImage::Format_ARGB32_Premultiplied);
    // Title 40 wide with a 16-point image: 62 wide content centred in 100 - 2.
    ZCHUDButtonCell::Content c = cell.layout(QRectF(0, 0, 100, 22), image, 40, false);
    EXPECT_EQ(c.imageRect, QRectF(1 + 18, 1 + 4, 16, 12));
    EXPECT_EQ(c.titleRect.x(), 19 + 16 + 6);
    EXPECT_EQ(c.titleRect.width(), 40);
    // A title too wide is cut to the usable width less 16, less the image and gap.
    ZCHUDButtonCell::Content wide = cell.layout(QRectF(0, 0, 100, 22), image, 500, false);
    EXPECT_EQ(wide.titleRect.width(), (100 - 2 - 16) - 16 - 6);
    EXPECT_EQ(ZCHUDButtonCell::titleColor(true), QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    EXPECT_EQ(ZCHUDButtonCell::titleColor(false), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
}

TEST(HUDButton, CornerRadiusChangesTheDrawing) {
    ZCHUDButton button;
    button.setText(QStringLiteral("Rules"));
    button.resize(80, 22);
    // Taken after the resize, because images of different sizes compare unequal whatever was drawn
    // in them.
    QImage before = button.grab().toImage();
    button.setCornerRadius(2);
    EXPECT_EQ(button.cell().cornerRadius(), 2);
    EXPECT_NE(button.grab().toImage(), before);
    button.setEnabled(false);
    EXPECT_NE(button.grab().toImage(), before);
}

TEST(HUDCloseButton, RolloverAndClose) {
    QWidget window;
    // The window owns the button as its child, so nothing here deletes it.
    auto* close = new HUDCloseButton(&window);
    window.show();
    int closed = 0;
    close->setCloseHandler([&] { ++closed; });
    EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    // sendEvent delivers at once, so the rollover state can be checked on the next line without
    // running an event loop or moving the real pointer.
    QApplication::sendEvent(close, &enter);
    EXPECT_TRUE(close->isRollover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    EXPECT_FALSE(close->isRollover());
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closed, 1);
}

TEST(HUDCheckbox, BoxIsCentredAndClickToggles) {
    // The box is 14 square, so a height of 18 leaves (18 - 14) / 2 = 2 above it. It stays at the
    // left edge.
    EXPECT_EQ(ZCHUDCheckbox::boxRect(QRectF(0, 0, 100, 18)), QRectF(0, 2, 14, 14));
    ZCHUDCheckbox box(QStringLiteral("Offline"));
    box.resize(box.sizeHint());
    // x 40 lies well past the 14-wide box, so this shows that a click on the title toggles the box
    // too.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(40, 9));
    EXPECT_TRUE(box.isChecked());
}

} // namespace
