// SPDX-License-Identifier: MIT
#include "AlertTextFieldCell.h"
#include "BorderedSplitView.h"
#include "ControlImages.h"
#include "NBClickableImageView.h"
#include "ZCEmbossedTextField.h"
#include "ZCFontPreviewField.h"
#include "ZCIconTextFieldCell.h"
#include "ZCImageButton.h"
#include "ZCShadowedTextField.h"
#include "ZCURLTextField.h"
#include "ZCWindow.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

// The press and the release are sent apart, so a field that opened on the press would fail at the
// check in between. The two setter checks show that an invalid URL or colour leaves the stored one
// in place.
TEST(DecoratedFields, URLTextFieldOpensOnMouseUpAndIgnoresEmptyValues) {
    ZCURLTextField link;
    link.setText(QStringLiteral("Home page"));
    link.resize(100, 20);
    std::vector<QUrl> opened;
    // The opener takes the place of launching a browser and records what it was given. It refers
    // to the local vector, so clicks may only be sent while this test is running.
    link.setOpener([&](const QUrl& u) {
        opened.push_back(u);
        return true;
    });
    link.setURL(QUrl(QStringLiteral("https://example.org/")));
    // A default-constructed QUrl is empty. The setter must drop it, or the click below would have
    // no address to open.
    link.setURL(QUrl());
    EXPECT_EQ(link.url(), QUrl(QStringLiteral("https://example.org/")));
    const QColor normal = link.normalTextColor();
    // The same rule for colours: an invalid QColor must not replace the normal one.
    link.setNormalTextColor(QColor());
    EXPECT_EQ(link.normalTextColor(), normal);
    EXPECT_TRUE(link.font().underline());
    // The point (10, 10) lies inside the 100 by 20 field for both events.
    QTest::mousePress(&link, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(opened.empty());
    QTest::mouseRelease(&link, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(opened.size(), 1u);
}

// Walks the cell through its order of precedence: alert first, then the value, then the word
// "Required" when both are empty.
TEST(DecoratedFields, AlertCellShowsAlertOrRequired) {
    AlertTextFieldCell cell;
    EXPECT_EQ(cell.shownText(), QStringLiteral("Required"));
    cell.setStringValue(QStringLiteral("My upload"));
    EXPECT_EQ(cell.shownText(), QStringLiteral("My upload"));
    // The alert covers the value without overwriting it; "My upload" comes back once editing
    // begins.
    cell.setAlertString(QStringLiteral("A description is needed"));
    EXPECT_EQ(cell.shownText(), QStringLiteral("A description is needed"));
    // Beginning to edit clears the alert itself instead of just hiding it, so alertText() is empty
    // afterwards.
    cell.beginEditing();
    EXPECT_TRUE(cell.alertText().isEmpty());
    EXPECT_EQ(cell.shownText(), QStringLiteral("My upload"));
}

TEST(DecoratedFields, IconCellWithoutIconDrawsAsPlainText) {
    ZCIconTextFieldCell iconCell;
    NBCenteredTextFieldCell plain;
    // The cast gives both list entries the same pointer type, which the braced list needs to
    // deduce its element type.
    for (NBCenteredTextFieldCell* c : {static_cast<NBCenteredTextFieldCell*>(&iconCell), &plain})
        c->setStringValue(QStringLiteral("alt.test"));
    // Each call paints on a fresh white image of the same size, so comparing two results compares
    // the drawing pixel by pixel.
    auto draw = [](NBCenteredTextFieldCell& c) {
        QImage image(120, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        c.drawWithFrame(p, QRectF(0, 0, 120, 20), false);
        return image;
    };
    EXPECT_EQ(draw(iconCell), draw(plain));
    iconCell.setIcon(ControlImages::named("setup-check"));
    EXPECT_NE(draw(iconCell), draw(plain));
    // The icon sits at the left edge, centred in height: (20 - 16) / 2 = 2.
    EXPECT_EQ(iconCell.iconRectForFrame(QRectF(0, 0, 120, 20)), QRectF(0, 2, 16, 16));
}

TEST(DecoratedFields, FontPreviewAndClickableImage) {
    ZCFontPreviewField preview;
    QFont font(QStringLiteral("DejaVu Sans"));
    // A fractional size shows that the preview text keeps the half point instead of rounding it.
    font.setPointSizeF(12.5);
    preview.setPreviewFont(font);
    EXPECT_EQ(preview.text(), QStringLiteral("DejaVu Sans, 12.5"));
    EXPECT_EQ(preview.previewFont(), font);
    NBClickableImageView image;
    image.resize(20, 20);
    int clicks = 0;
    image.setAction([&] { ++clicks; });
    // With no position given, QTest clicks the centre of the widget, which is why the image view
    // is given a size first.
    QTest::mouseClick(&image, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// The steps build on each other: the same cell gets its normal image, then its derived states,
// then a rollover image, so their order matters.
TEST(ImageButton, CapsAndDerivedStates) {
    ZCImageButtonCell cell;
    // An odd width leaves one middle column: (21 - 1) / 2 = 10 pixels for each cap and 1 for the
    // fill.
    QImage wide(21, 20, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::gray);
    cell.setBackgroundImage(wide, ZCImageButtonCell::Normal);
    EXPECT_EQ(cell.parts(0).leftCap.width(), 10);
    EXPECT_EQ(cell.parts(0).fill.width(), 1);
    EXPECT_EQ(cell.parts(0).rightCap.width(), 10);
    ZCImageButtonCell narrow;
    // With one column there is nothing left for caps: (1 - 1) / 2 = 0. The pixels are
    // uninitialised, so only sizes may be checked here.
    narrow.setBackgroundImage(QImage(1, 20, QImage::Format_ARGB32_Premultiplied), 0);
    EXPECT_EQ(narrow.parts(0).leftCap.width(), 0);
    // Disabled images are derived once from the normal ones and kept.
    EXPECT_TRUE(cell.parts(ZCImageButtonCell::Disabled).isNull());
    // Asking for the state is what creates the derived images: the disabled set is null before
    // this call and filled after it.
    EXPECT_EQ(cell.stateFor(false, false), ZCImageButtonCell::Disabled);
    EXPECT_FALSE(cell.parts(ZCImageButtonCell::Disabled).isNull());
    // Only the direction of the change is checked: index 1 must be lighter than the normal image
    // and index 2 darker. Column 0 is the only one, as the fill is 1 pixel wide.
    EXPECT_GT(cell.parts(1).fill.pixelColor(0, 5).red(), cell.parts(0).fill.pixelColor(0, 5).red());
    EXPECT_EQ(cell.stateFor(true, true), ZCImageButtonCell::Pressed);
    EXPECT_LT(cell.parts(2).fill.pixelColor(0, 5).red(), cell.parts(0).fill.pixelColor(0, 5).red());
    // No rollover image: never the rollover set.
    cell.setRolloverHighlighted(true);
    EXPECT_FALSE(cell.supportsRollover());
    EXPECT_EQ(cell.stateFor(true, false), ZCImageButtonCell::Normal);
    // The highlight set above is still on, so supplying the image is enough to switch the state to
    // Rollover.
    cell.setBackgroundImage(wide, ZCImageButtonCell::Rollover);
    EXPECT_EQ(cell.stateFor(true, false), ZCImageButtonCell::Rollover);
}

// Views are laid out from the right edge with 7 points after each, so adding, removing or resizing
// moves those further left.
TEST(Window, TitleBarViewsStackLeftwards) {
    ZCWindow window;
    window.resize(600, 400);
    window.show();
    auto* a = new QWidget;
    a->resize(40, 16);
    auto* b = new QWidget;
    b->resize(30, 22);
    window.addTitleBarView(a, 0);
    // Here x is 600 - 40 - 7 = 553. Both y values in this test fit (22 - height) / 2 less the
    // second argument: (22 - 16) / 2 - 0 = 3 for this view and (22 - 22) / 2 - 1 = -1 for the
    // next.
    EXPECT_EQ(a->geometry(), QRect(600 - 40 - 7, 3, 40, 16));
    // Adding a view twice or adding null changes nothing; the count stays at 1.
    window.addTitleBarView(a, 0);
    window.addTitleBarView(nullptr, 0);
    EXPECT_EQ(window.titleBarViews().size(), 1u);
    window.addTitleBarView(b, 1);
    EXPECT_EQ(b->geometry(), QRect(600 - 30 - 7, -1, 30, 22));
    // The new view takes 30 + 7 = 37 points at the right, which pushes the first one from 553 to
    // 516.
    EXPECT_EQ(a->x(), 600 - 40 - 7 - 37);
    window.resize(700, 400);
    EXPECT_EQ(b->x(), 700 - 37);
    // 84 is 37 for the right view plus 40 + 7 for this one, so x becomes 616 after the resize.
    EXPECT_EQ(a->x(), 700 - 84);
    // Removing the rightmost moves the views to its left back.
    window.removeTitleBarView(b);
    EXPECT_EQ(a->x(), 700 - 47);
    QWidget stranger;
    // Removing a view that was never added leaves the list alone.
    window.removeTitleBarView(&stranger);
    EXPECT_EQ(window.titleBarViews().size(), 1u);
}

TEST(Window, TitleBarImageFollowsTheServer) {
    ZCWindow window;
    window.resize(500, 300);
    const QImage lock = ControlImages::named("secure");
    window.setTitleBarImage(lock);
    QLabel* view = window.titleBarImageView();
    // A null view has to stop the test here, since the identity check below would also pass with
    // null on both sides.
    ASSERT_NE(view, nullptr);
    window.setTitleBarImage(lock); // another TLS server: the same view
    EXPECT_EQ(window.titleBarImageView(), view);
    EXPECT_EQ(window.titleBarViews().size(), 1u);
    // A null image takes the view out of the list of title bar views; the next null image finds
    // nothing to remove and must be harmless.
    window.setTitleBarImage(QImage()); // a plain server
    EXPECT_EQ(window.titleBarImageView(), nullptr);
    EXPECT_TRUE(window.titleBarViews().empty());
    window.setTitleBarImage(QImage());
    // After another accessory the image view is no longer the last one.
    window.setTitleBarImage(lock);
    auto* other = new QWidget;
    other->resize(20, 20);
    window.addTitleBarView(other, 0);
    EXPECT_EQ(window.titleBarImageView(), nullptr);
}

// The picture is for viewing; the one thing asserted is that it could be saved. Widgets are
// grabbed first, then the cells, which are not widgets, are painted onto the grabbed image.
TEST(Gallery, DecoratedFieldsImageButtonAndWindow) {
    ZCWindow window;
    window.resize(520, 300);
    auto* toolbar = window.addToolBar(QStringLiteral("Main"));
    toolbar->setMovable(false);
    toolbar->addAction(QStringLiteral("Get New Headers"));
    toolbar->addAction(QStringLiteral("Download"));
    window.setTitleBarImage(ControlImages::named("secure"));
    auto* central = new QWidget;
    window.setCentralWidget(central);
    auto* shadowed = new ZCShadowedTextField(central);
    shadowed->setText(QStringLiteral("alt.binaries.example (last loaded today)"));
    shadowed->setGeometry(10, 10, 300, 20);
    auto* embossed = new ZCEmbossedTextField(central);
    embossed->setText(QStringLiteral("Embossed label"));
    embossed->setGeometry(10, 34, 200, 20);
    auto* link = new ZCURLTextField(central);
    link->setText(QStringLiteral("https://example.org/nimbrel"));
    link->setNormalTextColor(QColor(26, 26, 255));
    link->setGeometry(10, 58, 260, 20);
    auto* preview = new ZCFontPreviewField(central);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(13);
    preview->setPreviewFont(font);
    preview->setGeometry(10, 84, 260, 28);
    const char* labels[] = {"Normal", "Pressed", "Disabled"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new ZCImageButton(central);
        b->setImageNamed("image-button-normal", 0);
        b->setText(QString::fromLatin1(labels[i]));
        // Two columns 110 apart and rows 28 apart: the buttons land at (290, 10), (400, 10) and
        // (290, 38).
        b->setGeometry(290 + (i % 2) * 110, 10 + (i / 2) * 28, 100, 22);
        if (i == 1)
            b->setDown(true);
        if (i == 2)
            b->setEnabled(false);
    }
    auto* split = new BorderedSplitView(Qt::Vertical, central);
    split->setGeometry(290, 70, 210, 120);
    auto* top = new QLabel(QStringLiteral("list"));
    auto* bottom = new QLabel(QStringLiteral("message"));
    // A QLabel does not fill its background by default; filling it makes the extent of each pane
    // visible.
    top->setAutoFillBackground(true);
    bottom->setAutoFillBackground(true);
    split->addWidget(top);
    split->addWidget(bottom);
    window.show();
    QImage image = window.grab().toImage();
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&image);
        QFont cellFont = p.font();
        cellFont.setPixelSize(12);
        AlertTextFieldCell alert;
        alert.setFont(cellFont);
        p.fillRect(QRectF(10, 180, 260, 24), Qt::white);
        // Drawn once with nothing set, which shows "Required", and once more below with an alert.
        alert.drawWithFrame(p, QRectF(10, 180, 260, 24), false);
        alert.setAlertString(QStringLiteral("A description is needed"));
        p.fillRect(QRectF(10, 210, 260, 24), Qt::white);
        alert.drawWithFrame(p, QRectF(10, 210, 260, 24), false);
        ZCIconTextFieldCell icon;
        icon.setFont(cellFont);
        icon.setIcon(ControlImages::named("setup-check"));
        icon.setStringValue(QStringLiteral("news.example.org"));
        icon.setDoesCenterVertically(true);
        p.fillRect(QRectF(10, 240, 260, 24), Qt::white);
        icon.drawWithFrame(p, QRectF(10, 240, 260, 24), false);
    }
    EXPECT_TRUE(image.save(QStringLiteral(NB_CONTROLS_TEST_OUTPUT_DIR "/gallery-decorated-and-window.png")));
}

} // namespace
