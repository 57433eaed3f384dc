// SPDX-License-Identifier: MIT
#include "ActionItems.h"
#include "Log.h"
#include "ResponderChain.h"
#include "RunLoopFixture.h"
#include "ZCActionPopUpButton.h"
#include "ZCBridgeGradientButton.h"
#include "ZCColorMenuView.h"
#include "NBSolidColorView.h"
#include "ZCGradientButton.h"
#include "ZCGradientView.h"
#include "ZCMatrix.h"
#include "ZCTexturedSlider.h"
#include "ZCURLButton.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <map>
#include <string>
#include <vector>

namespace {

// QColor keeps each channel as a rounded 16-bit value, so an expected grey compares equal with ==
// when it went through the same float conversion as the colour under test.
QColor grey(double g) {
    return QColor::fromRgbF(static_cast<float>(g), static_cast<float>(g), static_cast<float>(g));
}

// Walks one cell through three styles, because each setGradientStyle must replace what the style
// before it left behind: colours, corner radius and whether tint changes are observed.
TEST(GradientButton, NewCellStyleAndOutlines) {
    ZCGradientButton button;
    button.resize(80, 22);
    button.show();
    EXPECT_EQ(button.gradientStyle(), 9);
    EXPECT_EQ(button.gradientBezelStyle(), 1);
    EXPECT_EQ(*button.cell().bezelColor(), grey(0.553));
    EXPECT_EQ(button.cell().cornerRadiusForHeight(22), 3.5);
    EXPECT_FALSE(button.cell().observesTintChanges());

    button.setGradientStyle(13);
    // 11 is half the height of 22, so style 13 ends in half circles, where the starting style kept
    // a fixed-looking 3.5 at the same height.
    EXPECT_EQ(button.cell().cornerRadiusForHeight(22), 11);
    EXPECT_EQ(button.cell().fillGradient()->startColor(), grey(0.996));
    EXPECT_EQ(button.cell().selectedFillGradient()->startColor(), grey(0.66));
    EXPECT_TRUE(button.cell().observesTintChanges());

    button.setGradientStyle(15);
    EXPECT_EQ(*button.cell().bezelColor(), QColor::fromRgbF(0.191f, 0.208f, 0.24f));
    // Observing is switched off again on leaving style 13; a cell that only ever switched it on
    // would pass the check above and fail here.
    EXPECT_FALSE(button.cell().observesTintChanges());
    // Resizing changes the outline with the size (inset by half the 1-point line).
    button.resize(120, 30);
    // Stops the test before the next line dereferences a path that is not there.
    ASSERT_TRUE(button.cell().buttonPath());
    EXPECT_EQ(button.cell().buttonPath()->boundingRect(), QRectF(0.5, 0.5, 119, 29));
}

TEST(GradientButton, UnknownStyleDrawsPlainAndIsReported) {
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so it has to be taken out before the test
    // ends. It is installed before the button is made and covers both the style change and the
    // drawing.
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    ZCGradientButton button;
    button.resize(60, 22);
    button.setGradientStyle(14);
    // grab() paints the widget without showing it, so the drawing code runs with the unknown style
    // and must still yield an image.
    QImage image = button.grab().toImage();
    // Reset ahead of the checks: a failing ASSERT returns at once and would leave the global sink
    // pointing at a dead vector.
    platform::setLogSink({});
    EXPECT_FALSE(button.cell().fillGradient());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("CONDITION FAILED"), std::string::npos);
    EXPECT_FALSE(image.isNull());
}

TEST(GradientButton, BridgeButtonIgnoresStyles) {
    QWidget parent;
    ZCBridgeGradientButton bridge(QRect(10, 10, 60, 22), &parent);
    // The button grows by one point at the top: y goes from 10 to 9 and the height from 22 to 23,
    // so the lower edge stays at 32.
    EXPECT_EQ(bridge.geometry(), QRect(10, 9, 60, 23));
    bridge.setGradientStyle(3);
    EXPECT_EQ(bridge.gradientStyle(), 12);
}

// Goes from the untouched defaults through two styles, then a click, then an unsupported bezel
// style. The order counts, since the first checks need a matrix that has had no style set.
TEST(Matrix, MadeInCodeAndStyled) {
    ZCMatrix matrix;
    matrix.resize(201, 24);
    EXPECT_EQ(matrix.numberOfColumns(), 2);
    EXPECT_EQ(matrix.gradientStyle(), 1);
    EXPECT_EQ(*matrix.bezelColor(), grey(0.698));
    EXPECT_FALSE(matrix.bezelGradient());
    EXPECT_EQ(matrix.cellFrameAtColumn(1).x() - matrix.cellFrameAtColumn(0).right(), 1);
    // Cells made after the style was set have no gradients yet.
    EXPECT_FALSE(matrix.cellAtColumn(0).fillGradient());
    // Setting a style reaches the cells that already exist: the same cell had no fill gradient
    // just before this call. The matrix's own bezel colour and gradient change with it.
    matrix.setGradientStyle(3);
    EXPECT_TRUE(matrix.cellAtColumn(0).fillGradient());
    EXPECT_EQ(*matrix.bezelColor(), grey(0.647));
    EXPECT_TRUE(matrix.bezelGradient());
    EXPECT_TRUE(matrix.shouldHighlightTextWhite());
    matrix.setGradientStyle(9);
    EXPECT_FALSE(matrix.shouldHighlightTextWhite());

    std::vector<int> chosen;
    matrix.setSelectionHandler([&](int c) { chosen.push_back(c); });
    // x = 150 lies in the second column of the 201-point matrix. Press and release are sent apart
    // so the highlight can be seen in between; it marks the pressed cell and must be gone after
    // the release.
    QTest::mousePress(&matrix, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_TRUE(matrix.cellAtColumn(1).isHighlighted());
    QTest::mouseRelease(&matrix, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_FALSE(matrix.cellAtColumn(1).isHighlighted());
    EXPECT_EQ(matrix.selectedColumn(), 1);
    // One click reports one choice, and the on state is exclusive: column 1 goes on and column 0
    // is off.
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_TRUE(matrix.cellAtColumn(1).isOn());
    EXPECT_FALSE(matrix.cellAtColumn(0).isOn());

    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    // The sink is in place for this single call, so the count of one below belongs to it alone. As
    // above, it is removed before an ASSERT can leave the test.
    matrix.setBezelStyle(2);
    platform::setLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ZCMatrix"), std::string::npos);
}

// Enables the selectors it was given, as the responder that owns them.
class OwnerResponder : public Responder {
public:
    // A key that is present means the selector is implemented here, and its value says whether it
    // is enabled. An absent key and a false value therefore differ: the first lets the search go
    // on to the next responder, the second ends it with a disabled item.
    std::map<std::string, bool> enabled;
    std::vector<std::string> performed;
    bool implements(Action action) const override { return enabled.count(action.name()) != 0; }
    // at() throws for an unknown name, so this relies on implements() having said yes for the
    // action first.
    bool validate(Action action, ActionValidation&) override { return enabled.at(action.name()); }
    void perform(Action action, void*) override { performed.push_back(action.name()); }
};

// rename: is in both maps on purpose. The search starts at the sidebar and goes on to the pane
// just for selectors the sidebar lacks, so the sidebar's answer for rename: hides the pane's.
TEST(GearPopUp, MenuIsValidatedFromTheOwningResponderAtEveryOpening) {
    OwnerResponder sidebar, pane;
    sidebar.setNextResponder(&pane);
    sidebar.enabled = {{"newFolder:", true}, {"rename:", false}};
    pane.enabled = {{"markAllRead:", true}, {"rename:", true}};
    // The lambda names the responder where each search begins; the pane is reached through
    // setNextResponder.
    ResponderChain chain([&] { return &sidebar; });
    ActionItems items(chain);
    QMenu menu;
    for (const char* selector : {"newFolder:", "rename:", "markAllRead:"})
        menu.addAction(items.makeAction(Action::named(selector), QString::fromLatin1(selector), &menu));

    ZCActionPopUpButton gear(items);
    gear.setTemplateImage(QImage(16, 16, QImage::Format_ARGB32_Premultiplied));
    gear.setContextSensitiveMenu(&menu);
    // Collects what a user would see, so the hidden title item at the front drops out of the
    // comparisons.
    auto visibleTitles = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            if (a->isVisible())
                out << a->text();
        return out;
    };
    // Stands for one opening of the button. The returned menu reflects the responders' state at
    // this call, so a later change needs another call to show.
    QMenu* shown = gear.prepareMenu();
    ASSERT_NE(shown, nullptr);
    // The sidebar owns rename: and disables it, even though the pane would enable it.
    EXPECT_EQ(visibleTitles(shown), (QStringList{"newFolder:", "markAllRead:"}));
    EXPECT_FALSE(shown->actions().front()->isVisible()); // the title item
    // Index 0 is the title item and 1 is newFolder:, so 2 is markAllRead:, as the disabled rename:
    // takes no place. The sidebar does not implement it, and the action lands in the pane.
    shown->actions()[2]->trigger();
    EXPECT_EQ(pane.performed, std::vector<std::string>{"markAllRead:"});

    // Validated afresh at the next opening.
    sidebar.enabled["rename:"] = true;
    EXPECT_EQ(visibleTitles(gear.prepareMenu()), (QStringList{"newFolder:", "rename:", "markAllRead:"}));
    // All disabled: only the title item.
    sidebar.enabled = {{"newFolder:", false}, {"rename:", false}};
    // The pane still has rename: set to true here, but the sidebar owns it and says false, so
    // nothing is left to show.
    pane.enabled["markAllRead:"] = false;
    shown = gear.prepareMenu();
    ASSERT_NE(shown, nullptr);
    // The result is a menu holding the title item and not null, unlike
    // controls::validatedContextualMenu, which gives null when all is disabled.
    EXPECT_EQ(shown->actions().size(), 1);
    EXPECT_TRUE(visibleTitles(shown).isEmpty());

    // A button that does not pull down ignores a template image.
    ZCActionPopUpButton plain(items);
    plain.setPullsDown(false);
    plain.setTemplateImage(QImage(16, 16, QImage::Format_ARGB32_Premultiplied));
    EXPECT_TRUE(plain.icon().isNull());
}

TEST(ColorMenuView, HoverAndReleaseSendTheIndex) {
    ZCColorMenuView view;
    EXPECT_EQ(ZCColorMenuView::frameOfButtonAtIndex(7), QRectF(160, 6, 12, 12));
    std::vector<int> sent;
    // Reads the selection from inside the action, which proves the index is still set while the
    // action runs and is cleared to -1 afterwards.
    view.setAction([&](ZCColorMenuView& sender) { sent.push_back(sender.selectedColor()); });
    view.show();
    // Swatch 7 covers x 160 to 172 and y 6 to 18, so this point is inside it. No button is down:
    // hovering alone selects.
    QTest::mouseMove(&view, QPoint(165, 12));
    EXPECT_EQ(view.selectedColor(), 7);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(165, 12));
    EXPECT_EQ(view.selectedColor(), -1);
    // Between two swatches.
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(35, 12));
    // The release in the gap still sends the action, with -1, so a receiver has to be ready for an
    // index that names no colour.
    EXPECT_EQ(sent, (std::vector<int>{7, -1}));
}

TEST(URLButton, OpensItsURLThroughTheOpener) {
    ZCURLButton link;
    std::vector<QUrl> opened;
    // Takes the place of really opening the address and records it, so the test starts no browser.
    link.setOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_FALSE(link.internalAction());
    link.setURL(QUrl(QStringLiteral("https://example.org/home")), QStringLiteral("Home page"));
    EXPECT_EQ(link.text(), QStringLiteral("Home page"));
    // mouseClick without a position hits the centre of the widget, so the link is first given the
    // size its text asks for.
    link.resize(link.sizeHint());
    QTest::mouseClick(&link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), QStringLiteral("example.org"));
}

using Slider = RunLoopFixture;

// Time moves by advance(), which makes the delays exact: nothing at 0.4 s, the bubble at 0.51 s,
// full opacity by 0.81 s.
TEST_F(Slider, BubbleAppearsAfterHalfASecondAndFollowsTheKnob) {
    QWidget window;
    window.resize(300, 100);
    ZCTexturedSlider slider(&window);
    // The knob is 12 points wide, which leaves 200 of the 212 for travel, or 2 points a step. With
    // the knob centred on the pointer, x = 6 gives 0, 106 gives 50 and 206 gives 100.
    slider.setGeometry(20, 50, 212, 20);
    slider.setRange(0, 100);
    // The bubble's text comes from this connection and not from the slider itself: value 50
    // becomes "200" and value 2 becomes "8".
    QObject::connect(&slider, &QSlider::valueChanged,
                     [&](int v) { slider.setSizeBubbleString(QString::number(v * 4)); });
    window.show();

    ZCTexturedSliderCell& cell = slider.cell();
    // Built by hand and sent straight to the slider, so the real pointer plays no part; the same
    // event is sent again for the second hover.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&slider, &enter);
    EXPECT_TRUE(cell.isBubbleTimerPending());
    advance(0.4);
    EXPECT_FALSE(cell.isBubbleVisible());
    advance(0.11);
    EXPECT_TRUE(cell.isBubbleVisible());
    advance(0.3);
    EXPECT_DOUBLE_EQ(cell.bubbleOpacity(), 1.0);

    // Dragging: the knob and the bubble move with the value, the text follows.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(6, 10));
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(cell.knobRect().x(), 0); // the knob's left edge at the track's left edge
    QTest::mouseMove(&slider, QPoint(106, 10));
    EXPECT_EQ(slider.value(), 50);
    EXPECT_EQ(cell.sizeBubbleString(), QStringLiteral("200"));
    // Three characters take the smaller size; compare the one-character text further down.
    EXPECT_EQ(cell.sizeBubbleFontSize(), 13);
    const QRect bubble = cell.bubbleWindow()->geometry();
    const QPoint knobCentre = slider.mapToGlobal(cell.knobRect().center().toPoint());
    // One point of slack, since both centres are rounded to whole points.
    EXPECT_NEAR(bubble.center().x(), knobCentre.x(), 1);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 for the edge itself.
    // That edge lies 8 points below the knob's top, so the bubble overlaps the knob.
    EXPECT_EQ(bubble.bottom() + 1, slider.mapToGlobal(QPoint(0, int(cell.knobRect().top()) + 8)).y());
    QTest::mouseMove(&slider, QPoint(206, 10));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(206, 10));
    EXPECT_EQ(slider.value(), 100);
    EXPECT_EQ(cell.knobRect().right(), slider.width()); // the right edge at the track's end
    slider.setValue(2);
    EXPECT_EQ(cell.sizeBubbleFontSize(), 15); // "8": two characters or fewer

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&slider, &leave);
    advance(0.3);
    EXPECT_FALSE(cell.isBubbleVisible());

    // Leaving before the delay shows nothing.
    QApplication::sendEvent(&slider, &enter);
    // 0.2 s is short of the half second. The leave must cancel the waiting timer, or the bubble
    // would come up during the following 1.0 s.
    advance(0.2);
    QApplication::sendEvent(&slider, &leave);
    advance(1.0);
    EXPECT_FALSE(cell.isBubbleVisible());
}

TEST_F(Slider, DisabledOrBubbleOffNeverShowsIt) {
    ZCTexturedSlider slider;
    slider.resize(120, 20);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    slider.setEnabled(false);
    QApplication::sendEvent(&slider, &enter);
    advance(1.0);
    EXPECT_FALSE(slider.cell().isBubbleVisible());
    // Enabled again first, so that the second half depends on the bubble setting alone.
    slider.setEnabled(true);
    slider.setShowsSizeBubble(false);
    QApplication::sendEvent(&slider, &enter);
    advance(1.0);
    EXPECT_FALSE(slider.cell().isBubbleVisible());
    EXPECT_FALSE(slider.cell().isBubbleTimerPending());
}

} // namespace

namespace {

TEST(GradientView, DrawsTopToBottomUntilTheAngleChanges) {
    ZCGradientView view;
    view.resize(20, 100);
    EXPECT_EQ(view.angle(), 270);
    view.setStartingColor(Qt::white, Qt::black);
    QImage image = view.grab().toImage();
    // Pixels close to the ends are compared with loose limits: a linear ramp over 100 rows gives
    // about 249 at row 2 and 6 at row 97.
    EXPECT_GT(image.pixelColor(10, 2).red(), 240);
    EXPECT_LT(image.pixelColor(10, 97).red(), 15);
    view.setAngle(0);
    // Width and height are swapped along with the direction, so the ramp is 100 pixels long again
    // and the same limits hold.
    view.resize(100, 20);
    image = view.grab().toImage();
    EXPECT_GT(image.pixelColor(2, 10).red(), 240);
    EXPECT_LT(image.pixelColor(97, 10).red(), 15);
}

TEST(SolidColorView, FillsWithItsColourOnlyOnceSet) {
    NBSolidColorView view;
    view.resize(10, 10);
    view.setColor(QColor(10, 200, 30));
    EXPECT_EQ(view.grab().toImage().pixelColor(5, 5), QColor(10, 200, 30));
}

} // namespace
