// SPDX-License-Identifier: MIT
// Builds every row control in its states, one row of a list each, and
// writes row-controls.png into the build folder for a person to look at;
// also checks a few pixels.
#include "ControlTestSupport.h"
#include "GradientLayer.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCNumberPillButtonLayer.h"
#include "ZCNumberPillLayer.h"
#include "ZCPillButtonLayer.h"
#include "ZCProgressBarLayer.h"
#include "ZCProgressPieLayer.h"
#include "ZCScrubberLayer.h"
#include "ZCSegmentedPillButtonLayer.h"
#include "ZCSpinnerLayer.h"
#include "ZCSublistCollapseButton.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

// Lays out nine 34-point rows of controls in one host widget, lets the clock run a little, then
// grabs the result as an image that is saved and sampled. Picture makes each titled row and
// centres controls in it, while the test sets their states by direct calls, with no pointer events
// sent. Spinners are collected during building and started only after the building scope has
// closed. These three sizes feed both the layout and the sampled pixel positions, so a change here
// moves both.
constexpr double kWidth = 560, kRowHeight = 34, kLabelWidth = 110;

// A 12-point glyph drawn at twice the size.
QImage glyph(int kind) {
    // At a ratio of 2 these 24 pixels are 12 logical units, the space that all the coordinates
    // below are given in. The 1.2 pen is therefore 2.4 pixels wide.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    image.fill(Qt::transparent);
    // Must come before the painter is opened, since QPainter takes its scale from the image when
    // it begins.
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink(70, 72, 78);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(ink);
    switch (kind) {
    case 0: // a note
        p.drawEllipse(QRectF(1.5, 8, 4, 3));
        p.drawLine(QPointF(5.3, 9.5), QPointF(5.3, 1.5));
        p.drawLine(QPointF(5.3, 1.5), QPointF(10, 3));
        break;
    case 1: // a picture: frame, sun, hill
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 2, 10, 8));
        // The frame needed an empty brush to stay hollow; the sun and hill are filled, so the ink
        // brush is put back.
        p.setBrush(ink);
        p.drawEllipse(QRectF(7, 3.5, 2, 2));
        p.drawPolygon(QPolygonF({QPointF(1.5, 9.5), QPointF(5, 5), QPointF(8, 9.5)}));
        break;
    case 2: // a film strip
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1, 9, 10));
        // Runs for y of 2.5, 5 and 7.5, giving three pairs of holes; 10 itself is excluded.
        for (double y = 2.5; y < 10; y += 2.5) {
            p.drawPoint(QPointF(3, y));
            p.drawPoint(QPointF(9, y));
        }
        break;
    // Every kind other than 0, 1 and 2 lands here; the test asks for it with 3.
    default: // a speech bubble
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 2, 10, 6.5), 2, 2);
        p.drawLine(QPointF(3, 8.5), QPointF(2.5, 11));
        break;
    }
    return image;
}

QColor selectionTop() {
    return QColor(50, 146, 221);
}

// Adds rows to the host's root layer and controls to those rows. It keeps only a reference to the
// host, so the host has to outlive it.
class Picture {
public:
    explicit Picture(LayerHostWidget& host) : m_host(host) {}

    // Row index from the top; returns the row layer (y up inside).
    LayerPtr row(int index, const QString& title, bool selected = false) {
        LayerPtr r;
        if (selected) {
            auto g = GradientLayer::create();
            g->setColors({selectionTop(), QColor(23, 63, 179)});
            // With y pointing up, the gradient starts at the upper edge (y 1) and ends at the
            // lower one (y 0), so selectionTop() is the colour at the top of the row.
            g->setStartPoint(QPointF(0.5, 1));
            g->setEndPoint(QPointF(0.5, 0));
            r = g;
        } else {
            r = Layer::create();
            // Odd rows get the pale tint and even rows white, so neighbouring plain rows can be
            // told apart.
            r->setBackgroundColor(index % 2 ? QColor(241, 245, 250) : Qt::white);
        }
        r->setAnchorPoint(QPointF(0, 0));
        // Gives the row's lower edge, because y grows upward. In a host 306 high, row 0 starts at
        // y 272 and row 8 at y 0.
        double top = m_host.height() - (index + 1) * kRowHeight;
        r->setFrame(QRectF(0, top, kWidth, kRowHeight));
        auto label = TextLayer::create();
        label->setString(title);
        label->setFontSize(12);
        label->setForegroundColor(selected ? Qt::white : QColor(40, 40, 40));
        label->setAnchorPoint(QPointF(0, 0));
        // The label spans x 8 to 106, four points short of the controls at 110, and 9 + 16 + 9
        // centres it in the 34-point row.
        label->setFrame(QRectF(8, 9, kLabelWidth - 12, 16));
        r->addSublayer(label);
        m_host.rootLayer().addSublayer(r);
        return r;
    }

    // Places layer with its left edge at x, vertically centred in the row.
    static void place(const LayerPtr& row, const LayerPtr& layer, double x) {
        // The size is read here once, so a control needs its final bounds before it is placed; a
        // later resize would not be centred again.
        QRectF b = layer->bounds();
        QPointF a = layer->anchorPoint();
        // Turns the wanted lower-left corner into a position by adding the anchor's share of the
        // size. A 16-point square with a centred anchor at x 170 gets position (178, 17): 170 + 8
        // across and 9 + 8 up. The floor keeps the lower edge on a whole point, so a height of 19
        // gives 7 and not 7.5.
        layer->setPosition(
            QPointF(x + a.x() * b.width(), std::floor((kRowHeight - b.height()) / 2) + a.y() * b.height()));
        row->addSublayer(layer);
    }

private:
    LayerHostWidget& m_host;
};

TEST(RowControlsPicture, ShowsEveryControlInItsStates) {
    LayerHostWidget host;
    // The factor 9 has to match the rows built below, indexes 0 to 8; a tenth row would fall under
    // the lower edge.
    host.resize(static_cast<int>(kWidth), static_cast<int>(kRowHeight * 9));
    ClockedHost clocked(host);
    Picture picture(host);
    // Outlives the building block so that the spinners of rows 1 and 6 can be started together
    // after it.
    std::vector<std::shared_ptr<ZCSpinnerLayer>> spinners;
    {
        // Lasts until the closing brace of this block, so it covers the building but neither the
        // spinner starts nor the clock steps.
        TransactionScope quiet(true);
        double x = kLabelWidth;
        LayerPtr buttons = picture.row(0, "Buttons");
        auto collapsed = ZCDisclosureButtonLayer::create();
        picture.place(buttons, collapsed, x);
        auto disclosed = ZCDisclosureButtonLayer::create();
        disclosed->setIsDisclosed(true);
        picture.place(buttons, disclosed, x + 30);
        auto collapse = ZCSublistCollapseButton::create();
        collapse->setUnselectedFillColor(QColor::fromRgbF(0.5, 0.5, 0.5));
        collapse->setMouseOver(true);
        picture.place(buttons, collapse, x + 64);
        auto pillButton = ZCPillButtonLayer::create();
        auto caption = TextLayer::create();
        caption->setString("Show All");
        caption->setFontSize(11);
        // Sized only after the string and font are set, because preferredSize is asked of the
        // finished caption.
        caption->setBounds(QRectF(QPointF(0, 0), caption->preferredSize()));
        pillButton->setContentLayer(caption);
        picture.place(buttons, pillButton, x + 100);
        auto numberButton = ZCNumberPillButtonLayer::create();
        numberButton->setIcon(glyph(3));
        numberButton->setCount(27);
        picture.place(buttons, numberButton, x + 190);

        LayerPtr selectedButtons = picture.row(1, "Selected row", true);
        auto selDisclosed = ZCDisclosureButtonLayer::create();
        selDisclosed->setIsSelected(true);
        selDisclosed->setIsDisclosed(true);
        picture.place(selectedButtons, selDisclosed, x);
        auto selCollapse = ZCSublistCollapseButton::create();
        selCollapse->setIsSelected(true);
        selCollapse->setIsActive(true);
        picture.place(selectedButtons, selCollapse, x + 34);
        auto selPie = ZCProgressPieLayer::create();
        selPie->setBounds(QRectF(0, 0, 16, 16));
        selPie->setIsSelected(true);
        selPie->setProgress(0.4f);
        picture.place(selectedButtons, selPie, x + 60);
        auto selCancel = ZCProgressPieLayer::create();
        selCancel->setBounds(QRectF(0, 0, 16, 16));
        selCancel->setIsSelected(true);
        selCancel->setAllowsCancel(true);
        selCancel->setMouseOver(true);
        picture.place(selectedButtons, selCancel, x + 90);
        auto selPressed = ZCProgressPieLayer::create();
        selPressed->setBounds(QRectF(0, 0, 16, 16));
        selPressed->setIsSelected(true);
        selPressed->setAllowsCancel(true);
        selPressed->setMouseOver(true);
        // Presses at the centre of the 16-point pie. No mouse-up follows, so the press is still in
        // force when the picture is taken.
        selPressed->layerMouseDown({}, QPointF(8, 8));
        picture.place(selectedButtons, selPressed, x + 120);
        auto white = ZCSpinnerLayer::create();
        white->setBounds(QRectF(0, 0, 24, 24));
        white->setColor(Qt::white);
        picture.place(selectedButtons, white, x + 150);
        spinners.push_back(white);

        LayerPtr pills = picture.row(2, "Number pills");
        double px = x;
        // The counts run from one digit to ten. 9500000000 does not fit in 32 bits, hence the
        // int64_t loop variable and the LL suffixes.
        for (int64_t count : {7LL, 1050LL, 12500000LL, 9500000000LL, 999500LL}) {
            auto pill = ZCNumberPillLayer::numberPillWithCount(count);
            picture.place(pills, pill, px);
            // Steps by the pill's own width, so pills of different widths keep a 12-point gap.
            px += pill->bounds().width() + 12;
        }
        auto keyless = ZCNumberPillLayer::numberPillWithCount(318);
        keyless->setPillColor(QColor(152, 152, 152));
        picture.place(pills, keyless, px);

        LayerPtr segments = picture.row(3, "Segmented pill");
        auto segmented = ZCSegmentedPillButtonLayer::create();
        segmented->setImages({glyph(0), glyph(1), glyph(2), glyph(3)});
        segmented->setTags({"music", "images", "movies", "discussion"});
        // Named in another order than in setTags, where music comes first.
        segmented->setSelectedTags({"images", "music"});
        picture.place(segments, segmented, x);
        // No selected tags are set on this one, which shows the control beside the one with a
        // selection.
        auto empty = ZCSegmentedPillButtonLayer::create();
        empty->setImages({glyph(1), glyph(2)});
        empty->setTags({"images", "movies"});
        picture.place(segments, empty, x + 130);

        LayerPtr bars = picture.row(4, "Progress bars");
        double bx = x;
        for (float p : {0.0f, 0.35f, 1.0f}) {
            auto bar = ZCProgressBarLayer::create();
            bar->setProgress(p);
            picture.place(bars, bar, bx);
            // The bars start at x 110, 222 and 334. The pixel check below reaches the third with
            // 224, twice this step, so the two must change together.
            bx += 112;
        }
        auto wide = ZCProgressBarLayer::create();
        wide->setBounds(QRectF(0, 0, 80, 12));
        wide->setProgress(0.7f);
        picture.place(bars, wide, bx);

        LayerPtr pies = picture.row(5, "Pies");
        double ix = x;
        for (float p : {0.0f, 0.25f, 0.6f, 1.0f}) {
            auto pie = ZCProgressPieLayer::create();
            pie->setBounds(QRectF(0, 0, 16, 16));
            pie->setProgress(p);
            picture.place(pies, pie, ix);
            ix += 28;
        }
        auto cancel = ZCProgressPieLayer::create();
        cancel->setBounds(QRectF(0, 0, 16, 16));
        cancel->setAllowsCancel(true);
        cancel->setProgress(0.5f);
        cancel->setMouseOver(true);
        picture.place(pies, cancel, ix);
        auto pressed = ZCProgressPieLayer::create();
        pressed->setBounds(QRectF(0, 0, 16, 16));
        pressed->setAllowsCancel(true);
        pressed->setMouseOver(true);
        pressed->layerMouseDown({}, QPointF(8, 8));
        // The four plain pies take x 110 to 194 in steps of 28, which leaves ix at 222 for the
        // hovered pie and 250 for this pressed one.
        picture.place(pies, pressed, ix + 28);

        LayerPtr spin = picture.row(6, "Spinners");
        double sx = x;
        // The largest size, 32, still fits the 34-point row with one point to spare above and
        // below.
        for (double size : {16.0, 24.0, 32.0}) {
            auto spinner = ZCSpinnerLayer::create();
            spinner->setBounds(QRectF(0, 0, size, size));
            picture.place(spin, spinner, sx);
            spinners.push_back(spinner);
            sx += size + 16;
        }

        LayerPtr scrub = picture.row(7, "Scrubbers");
        auto normal = ZCScrubberLayer::create();
        normal->setProgress(0.6);
        normal->setOffset(0.3);
        picture.place(scrub, normal, x);
        auto light = ZCScrubberLayer::create();
        light->setAppearance(1);
        light->setProgress(0.9);
        light->setOffset(0.75);
        picture.place(scrub, light, x + 120);
        // Gets no offset, unlike the other scrubbers, so it shows the one a new scrubber has.
        auto start = ZCScrubberLayer::create();
        start->setProgress(0.2);
        picture.place(scrub, start, x + 240);

        LayerPtr selectedScrub = picture.row(8, "Selected row", true);
        auto bar = ZCProgressBarLayer::create();
        bar->setProgress(0.55f);
        picture.place(selectedScrub, bar, x);
        auto onBlue = ZCScrubberLayer::create();
        onBlue->setProgress(0.8);
        onBlue->setOffset(0.4);
        picture.place(selectedScrub, onBlue, x + 120);
        auto pill = ZCNumberPillLayer::numberPillWithCount(42);
        pill->setPillColor(Qt::white);
        // The same blue as the lower end of the selected row's gradient, set on a white pill.
        pill->setNumberColor(QColor(23, 63, 179));
        picture.place(selectedScrub, pill, x + 240);
    }
    // Includes the white spinner of the selected row as well as the three sizes of row 6.
    for (const auto& spinner : spinners)
        spinner->start();
    // Comes after the starts and before the grab, so the spinners are caught under way.
    clocked.step(0.33, 1.0 / 60);
    QImage image = clocked.driver().grab();
    // Stops the test here, as a null image could be neither saved nor sampled.
    ASSERT_FALSE(image.isNull());
    // The folder macro is joined to the file name at compile time, so it must expand to a string
    // literal.
    EXPECT_TRUE(image.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/row-controls.png")));
    // The full progress bar (third of row 4) is blue in the middle, the empty one grey.
    int barsY = static_cast<int>(4 * kRowHeight + kRowHeight / 2);
    // Samples x 384, which is 50 points into the bar that starts at 334, at y 153, the middle of
    // row 4 counted from the top. Points are used as pixel indexes, so the grab has to hold one
    // pixel per point.
    QColor full = image.pixelColor(static_cast<int>(kLabelWidth + 224 + 50), barsY);
    QColor empty = image.pixelColor(static_cast<int>(kLabelWidth + 50), barsY);
    // Compares channels and not an exact colour, so shading inside the bar does not matter: blue
    // must lead red by more than 60 here, while the empty bar needs the two within 20.
    EXPECT_GT(full.blue(), full.red() + 60);
    EXPECT_LT(std::abs(empty.blue() - empty.red()), 20);
}

} // namespace
