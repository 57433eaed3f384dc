// SPDX-License-Identifier: MIT
// Writes one picture per family of controls into the build folder, filled
// the way the panes use them, for a person to look at.
#include "ActionItems.h"
#include "ControlImages.h"
#include "HUDCloseButton.h"
#include "HUDScrollView.h"
#include "HUDScroller.h"
#include "HUDTableView.h"
#include "ImageAdditions.h"
#include "ImageStates.h"
#include "NBDateColumnFormatter.h"
#include "NBSolidColorView.h"
#include "NBStatusTextWithSpinner.h"
#include "NBTruncatingDateCell.h"
#include "NBTruncatingTextCell.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "PathAdditions.h"
#include "ResponderChain.h"
#include "RunLoopFixture.h"
#include "ZCActionPopUpButton.h"
#include "ZCBridgeGradientButton.h"
#include "ZCColorMenuView.h"
#include "ZCControlsConfiguration.h"
#include "ZCGradientButton.h"
#include "ZCGradientView.h"
#include "ZCHUDButton.h"
#include "ZCHUDCheckbox.h"
#include "ZCHUDPopUpButton.h"
#include "ZCHUDTextField.h"
#include "ZCMatrix.h"
#include "ZCTexturedSlider.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The folder is a string literal from the build, joined to the slash at compile time.
// QImage::save() does not create folders, so it must already exist.
QString outputPath(const char* name) {
    return QStringLiteral(NB_CONTROLS_TEST_OUTPUT_DIR "/") + QString::fromLatin1(name);
}

// ASSERT_FALSE returns from this helper only, not from the test that calls it, and it needs the
// helper to return void.
void save(const QImage& image, const char* name) {
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(outputPath(name))) << name;
}

// The parent owns the label, so callers may ignore the returned pointer. The font size is set in
// pixels to keep the fixed frames fitting at different screen resolutions.
QLabel* label(QWidget* parent, const QString& text, QRect frame, QColor color = Qt::black) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    // palette() hands out a const reference, so the colour is changed in a copy that is then set
    // back.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setGeometry(frame);
    return l;
}

// The page has no parent, so the caller owns it; the tests here hold it in a unique_ptr, which
// also frees the child widgets.
QWidget* lightPage(int w, int h) {
    auto* page = new QWidget;
    page->resize(w, h);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, QColor(236, 236, 236));
    page->setPalette(p);
    return page;
}

// One row for each gradient style and one column for each state, with two plain backgrounds and
// the bridge button below the grid.
TEST(Gallery, GradientButtons) {
    std::unique_ptr<QWidget> page(lightPage(560, 250));
    // Seven styles fill the page exactly: the rows start at 28 and are 28 apart, so y ends at 224,
    // and the bridge button runs from 228 to the page height of 250. Another style needs a taller
    // page.
    const int styles[] = {1, 3, 4, 9, 12, 13, 15};
    label(page.get(), QStringLiteral("style"), QRect(10, 8, 60, 16));
    const char* states[] = {"resting", "pressed", "disabled", "no border"};
    for (int s = 0; s < 4; ++s)
        label(page.get(), QString::fromLatin1(states[s]), QRect(70 + s * 110, 8, 100, 16));
    int y = 28;
    for (int style : styles) {
        label(page.get(), QString::number(style), QRect(10, y + 3, 50, 16));
        for (int s = 0; s < 4; ++s) {
            auto* b = new ZCGradientButton(page.get());
            b->setText(style == 13 ? QStringLiteral("Reply") : QStringLiteral("Clear"));
            b->setGradientStyle(style);
            // Columns are 110 apart, the same step as the headings above, so a state and its
            // heading stay aligned; column 2 is at 290.
            b->setGeometry(70 + s * 110, y, 96, 22);
            if (s == 1)
                b->setDown(true);
            if (s == 2)
                b->setEnabled(false);
            if (s == 3)
                b->setGradientBezelStyle(0);
        }
        y += 28;
    }
    auto* bridge = new ZCBridgeGradientButton(QRect(70, y + 4, 96, 22), page.get());
    bridge->setText(QStringLiteral("Bridge"));
    auto* view = new ZCGradientView(page.get());
    view->setGeometry(200, y + 2, 150, 24);
    view->setStartingColor(QColor(250, 250, 250), QColor(180, 188, 200));
    auto* solid = new NBSolidColorView(page.get());
    solid->setGeometry(370, y + 2, 150, 24);
    solid->setColor(QColor(210, 218, 230));
    // The page is never shown: grab() renders a hidden widget as well.
    save(page->grab().toImage(), "gallery-gradient-buttons.png");
}

TEST(Gallery, Matrix) {
    std::unique_ptr<QWidget> page(lightPage(420, 130));
    int y = 10;
    for (int style : {1, 3, 9}) {
        label(page.get(), QStringLiteral("style %1").arg(style), QRect(10, y + 4, 60, 16));
        auto* m = new ZCMatrix(page.get());
        // Clearing first makes the three titles the only columns, whatever the matrix starts with.
        m->removeAllColumns();
        for (const char* t : {"Activity", "Transcript", "Errors"})
            m->addColumn(QString::fromLatin1(t));
        m->setGradientStyle(style);
        m->setBezelStyle(1);
        m->setGeometry(80, y, 320, 24);
        // Columns count from 0, so this selects "Transcript".
        m->selectCellAtColumn(1);
        // The rows start at 10, 46 and 82; the last ends at 106, within the page height of 130.
        y += 36;
    }
    save(page->grab().toImage(), "gallery-matrix.png");
}

// Fills a dark panel with the HUD controls in their resting, pressed, checked and disabled looks,
// then grabs it as one picture. The panel owns all of them and frees them at the end.
TEST(Gallery, HUDPanel) {
    auto panel = std::make_unique<QWidget>();
    panel->resize(340, 300);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(28, 28, 28));
    // Children inherit this colour unless they set their own, as the labels made by the helper do.
    pal.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(pal);
    auto* close = new HUDCloseButton(panel.get());
    close->move(8, 6);
    label(panel.get(), QStringLiteral("alt.binaries.example"), QRect(120, 5, 200, 16), Qt::white);
    auto* check = new ZCHUDCheckbox(QStringLiteral("Download headers at start-up"), panel.get());
    check->setGeometry(16, 34, 240, 18);
    check->setChecked(true);
    auto* check2 = new ZCHUDCheckbox(QStringLiteral("Keep offline copies"), panel.get());
    check2->setGeometry(16, 56, 240, 18);
    auto* check3 = new ZCHUDCheckbox(QStringLiteral("Disabled option"), panel.get());
    check3->setGeometry(16, 78, 240, 18);
    check3->setEnabled(false);
    label(panel.get(), QStringLiteral("Expire after"), QRect(16, 104, 80, 18), QColor(220, 220, 220));
    auto* field = new ZCHUDTextField(panel.get());
    field->setGeometry(100, 103, 50, 19);
    field->setText(QStringLiteral("30"));
    auto* popup = new ZCHUDPopUpButton(panel.get());
    popup->addItems({QStringLiteral("days"), QStringLiteral("weeks")});
    popup->setGeometry(160, 102, 100, 20);
    // A Qt view does not take ownership of its model, so the model is given the panel as its
    // parent.
    auto* model = new QStandardItemModel(6, 1, panel.get());
    const char* rules[] = {"Colour posts by friends", "Mark spam as read", "Queue NZB posts",
                           "Score long threads",      "Delete old drafts", "Highlight my posts"};
    // setItem() takes ownership of the new item.
    for (int r = 0; r < 6; ++r)
        model->setItem(r, 0, new QStandardItem(QString::fromLatin1(rules[r])));
    auto* table = new HUDTableView(panel.get());
    table->setModel(model);
    // The table has a single column; stretching it makes the rows span the full width.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setGeometry(16, 132, 308, 100);
    // Rows count from 0, so "Queue NZB posts" is the selected one.
    table->selectRow(2);
    auto* rulesButton = new ZCHUDButton(panel.get());
    rulesButton->setText(QStringLiteral("Edit Rules..."));
    rulesButton->setGeometry(16, 250, 110, 22);
    auto* pressed = new ZCHUDButton(panel.get());
    pressed->setText(QStringLiteral("Pressed"));
    pressed->setGeometry(136, 250, 90, 22);
    // setDown() gives the pressed look without a mouse event and without emitting clicked().
    pressed->setDown(true);
    auto* disabled = new ZCHUDButton(panel.get());
    disabled->setText(QStringLiteral("Disabled"));
    disabled->setGeometry(236, 250, 90, 22);
    disabled->setEnabled(false);
    panel->show();
    save(panel->grab().toImage(), "gallery-hud-panel.png");
}

using FieldGallery = RunLoopFixture;

// Fields and the status view are grabbed as widgets while their spinners run; the truncating cell
// is then painted onto that image in four rows.
TEST_F(FieldGallery, FieldsAndCells) {
    std::unique_ptr<QWidget> page(lightPage(460, 290));
    label(page.get(), QStringLiteral("Server address"), QRect(10, 14, 110, 16));
    auto* valid = new NBValidatingTextField(page.get());
    valid->setGeometry(120, 10, 220, 24);
    valid->setText(QStringLiteral("news.example.org"));
    valid->setIsValid(true);
    label(page.get(), QStringLiteral("Password"), QRect(10, 44, 110, 16));
    auto* secure = new NBValidatingSecureTextField(page.get());
    secure->setGeometry(120, 40, 220, 24);
    secure->setText(QStringLiteral("not-shown"));
    secure->setIsValid(false);
    label(page.get(), QStringLiteral("Checking"), QRect(10, 74, 110, 16));
    auto* checking = new NBValidatingTextField(page.get());
    checking->setGeometry(120, 70, 220, 24);
    checking->setText(QStringLiteral("news.example.net"));
    // This spinner starts before the status one, so at the grab it has run for 6/12 of a second
    // and the status for 2/12. The two therefore show different frames.
    checking->startProgressIndicator();
    advance(4.0 / 12.0);
    auto* status = new NBStatusTextWithSpinner(page.get());
    status->setGeometry(10, 104, 440, 24);
    status->setStatusText(QStringLiteral("Loading headers of alt.binaries.example: 12,345 of 50,000"));
    status->setIsSpinning(true);
    advance(2.0 / 12.0);
    page->show();
    // The grab comes before the spinners are stopped, as stopping would empty the icon of the
    // checking field.
    QImage image = page->grab().toImage();
    {
        QPainter p(&image);
        QFont font = p.font();
        font.setPixelSize(12);
        NBTruncatingTextCell cell;
        cell.setFont(font);
        cell.setStringValue(QStringLiteral("alt.binaries.pictures.nature.landscapes.mountains"));
        int y = 140;
        // One cell is drawn at three widths, so the same name is seen with more and more of it
        // cut. The rows are at 140, 164 and 188, leaving y at 212 for the last.
        for (double w : {420.0, 260.0, 150.0}) {
            p.fillRect(QRectF(10, y, w, 20), Qt::white);
            p.setPen(QColor(200, 200, 200));
            p.drawRect(QRectF(10, y, w, 20));
            cell.setDoesCenterVertically(true);
            cell.drawWithFrame(p, QRectF(10, y, w, 20), false);
            y += 24;
        }
        // The last row repeats the narrowest width with the cut at the end, for comparison with
        // the row above it.
        cell.setTruncatesEnd();
        p.fillRect(QRectF(10, y, 150, 20), QColor(56, 117, 215));
        cell.drawWithFrame(p, QRectF(10, y, 150, 20), true);
    }
    // The picture is already taken, so this no longer affects it; it ends the animations before
    // the page is destroyed.
    checking->stopProgressIndicator();
    status->setIsSpinning(false);
    save(image, "gallery-fields-and-cells.png");
}

using SliderGallery = RunLoopFixture;

TEST_F(SliderGallery, SliderWithBubble) {
    std::unique_ptr<QWidget> page(lightPage(300, 110));
    auto* slider = new ZCTexturedSlider(page.get());
    slider->setGeometry(40, 70, 220, 20);
    slider->setRange(32, 256);
    // Connected before the value is set, so that the change to 160 also reaches the bubble text.
    // The slider is the sender, so the connection ends with it and the captured pointer does not
    // outlive it.
    QObject::connect(slider, &QSlider::valueChanged,
                     [slider](int v) { slider->setSizeBubbleString(QString::number(v)); });
    auto* disabled = new ZCTexturedSlider(page.get());
    disabled->setGeometry(40, 92, 220, 14);
    disabled->setEnabled(false);
    page->show();
    slider->setValue(160);
    slider->cell().fadeSizeBubbleVisible(true);
    // Gives the fade-in 0.3 seconds of the fixture's time before the picture is taken.
    advance(0.3);
    QImage image = page->grab().toImage();
    {
        QPainter p(&image);
        // The bubble is a window of its own, so grabbing the page leaves it out. Its global
        // position is turned into page coordinates and its image painted there.
        QPoint at = page->mapFromGlobal(slider->cell().bubbleWindow()->pos());
        p.drawImage(at, slider->cell().bubbleImage());
    }
    save(image, "gallery-slider.png");
}

// Zone, locale and current time are all fixed, so the texts do not depend on the machine or the
// day of the run.
TEST(Gallery, DateColumn) {
    const char* zone = "Europe/Berlin";
    DateStyleFormatter local(zone, "en_US");
    const double now = local.dateFrom(2026, 12, 14, 15, 30, 0);
    // The four dates stand for four distances from now: the same day, the day before, an earlier
    // month of the same year and the previous year.
    const double dates[] = {local.dateFrom(2026, 12, 14, 9, 5, 0), local.dateFrom(2026, 12, 13, 22, 47, 0),
                            local.dateFrom(2026, 11, 2, 7, 15, 0), local.dateFrom(2025, 5, 27, 12, 59, 0)};
    const double widths[] = {60, 90, 130, 190, 260};
    QImage image(1040, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 246));
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    NBDateColumnFormatter formatter(zone, "en_US");
    formatter.setFont(font);
    // The lambda copies the number, so the formatter holds no reference to a local variable.
    formatter.setNowSource([now] { return now; });
    double x = 10;
    for (double w : widths) {
        // The width is set before anything is drawn in this column, because the detail level in
        // the heading and the date texts both follow from it.
        formatter.setWidth(w);
        p.setPen(QColor(120, 120, 120));
        p.drawText(QPointF(x, 16), QStringLiteral("%1pt L%2").arg(w).arg(formatter.dateDetailLevel()));
        double y = 26;
        for (double date : dates) {
            p.fillRect(QRectF(x, y, w, 20), Qt::white);
            p.setPen(QColor(210, 210, 210));
            p.drawRect(QRectF(x, y, w, 20));
            p.setPen(Qt::black);
            p.drawText(QRectF(x + 2, y, w - 2, 20), Qt::AlignVCenter | Qt::AlignLeft,
                       formatter.stringForDate(date));
            y += 24;
        }
        // Columns are separated by 12 points: the second starts at 10 + 60 + 12 = 82. Within a
        // column the last box ends at 118, above the date cells at 128.
        x += w + 12;
    }
    // The date cell, with the time at the right where it fits.
    NBTruncatingDateCell::buildFormatters(zone, "en_US");
    // The formatters and the clock belong to the class, not to one cell, so they are set before
    // the cell is used.
    NBTruncatingDateCell::setNowSource([now] { return now; });
    NBTruncatingDateCell cell;
    cell.setFont(font);
    double cx = 10;
    for (double w : {80.0, 200.0, 420.0}) {
        p.fillRect(QRectF(cx, 128, w, 20), Qt::white);
        // All three widths show the same date, yesterday at 22:47, so only the space differs.
        cell.setDateValue(dates[1]);
        cell.drawWithFrame(p, QRectF(cx, 128, w, 20), false);
        cx += w + 12;
    }
    // This painter is not in a block of its own, so it is ended by hand before the image is saved.
    p.end();
    // Puts the class-wide clock and formatters back, or later tests in the same process would
    // still see the fixed time and zone.
    NBTruncatingDateCell::setNowSource(nullptr);
    NBTruncatingDateCell::buildFormatters();
    save(image, "gallery-date-column.png");
}

TEST(Gallery, DrawingHelpersAndMenus) {
    std::unique_ptr<QWidget> page(lightPage(480, 210));
    ResponderChain chain;
    ActionItems items(chain);
    auto* gear = new ZCActionPopUpButton(items, page.get());
    QImage gearImage(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before the ring is drawn.
    gearImage.fill(Qt::transparent);
    {
        QPainter g(&gearImage);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QPen(QColor(70, 70, 70), 3));
        // With the pen 3 wide, the ring reaches 1.5 beyond this rectangle, from 2 to 14, and so
        // fits in 16 pixels.
        g.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    }
    gear->setTemplateImage(gearImage);
    gear->setGeometry(10, 10, 40, 24);
    auto* colours = new ZCColorMenuView(page.get());
    colours->move(60, 10);
    page->show();
    colours->setSelectedColor(3);
    QImage image = page->grab().toImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    double x = 10;
    // The counts cover all the badge images: 3 and 42 share the first, and 512, 2048 and 12345 use
    // one each.
    for (long long count : {3LL, 42LL, 512LL, 2048LL, 12345LL}) {
        QImage badge = controls::badgeImageWithCount(count);
        p.drawImage(QPointF(x, 50), badge);
        // Badges differ in width, so each step uses the width of the one just drawn.
        x += badge.width() + 10;
    }
    QImage icon = ControlImages::named("setup-check").scaled(32, 32);
    // The plain icon comes first for comparison. Six images 44 apart end before x = 274, clear of
    // the arrows that start at 300.
    const QImage variants[] = {icon,
                               controls::pressedImage(icon),
                               controls::selectedImage(icon),
                               controls::selectedImageLighter(icon),
                               controls::disabledImage(icon),
                               controls::embossedImage(icon)};
    x = 10;
    for (const QImage& v : variants) {
        p.drawImage(QPointF(x, 84), v);
        x += 44;
    }
    p.setPen(QPen(QColor(80, 80, 80), 1));
    // The arrows point left, up, right and down, in the order of the edge numbers.
    for (int edge = 0; edge < 4; ++edge)
        p.fillPath(controls::arrowInRect(QRectF(300 + edge * 40, 84, 16, 16), edge), QColor(60, 60, 60));
    // drawPath() fills with the current brush, so no brush leaves just the outlines.
    p.setBrush(Qt::NoBrush);
    p.drawPath(controls::roundedRectangle(QRectF(10, 130, 120, 30), 6, 2));
    // A radius of 15 is half the height of 30, which makes the ends round.
    p.drawPath(controls::roundedRectangle(QRectF(140, 130, 120, 30), 15, 1));
    x = 280;
    for (const char* name : {"hud-closebox", "hud-closebox-rollover", "setup-no", "fingerCursor", "secure",
                             "split-view-button"}) {
        p.drawImage(QPointF(x, 136), ControlImages::named(name));
        x += 28;
    }
    x = 10;
    for (int k = 0; k < 12; ++k) {
        // The spinner image is a vertical strip of 32-pixel frames: frame 5 starts at y = 160.
        // Each is drawn at half size.
        p.drawImage(QRectF(x, 172, 16, 16), ControlImages::named("spinner-black"), QRectF(0, k * 32, 32, 32));
        x += 22;
    }
    p.end();
    save(image, "gallery-drawing-helpers.png");
}

} // namespace
