// SPDX-License-Identifier: MIT
// The list's scroller shows a kept picture of itself: it must look exactly
// like a plain scroll bar in the same state, on screen and when grabbed,
// and draw itself again whenever its look may change.
#include "ListTestSupport.h"
#include "ZCListScroller.h"

#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct BarState {
    const char* name;
    int maximum, page, value, height;
    bool enabled = true;
};

class ListScrollerTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(100, 500);
        // Away from the pointer: both bars start without hover.
        window->move(QCursor::pos() + QPoint(200, 200));
        kept = new ZCListScroller(Qt::Vertical, window.get());
        plain = new QScrollBar(Qt::Vertical, window.get());
        window->show();
        QApplication::processEvents();
    }
    void apply(const BarState& s) {
        for (QScrollBar* bar : {static_cast<QScrollBar*>(kept), plain}) {
            bar->setRange(0, s.maximum);
            bar->setPageStep(s.page);
            bar->setValue(s.value);
            bar->setEnabled(s.enabled);
        }
        const int w = kept->sizeHint().width();
        kept->setGeometry(0, 0, w, s.height);
        plain->setGeometry(w + 10, 0, w, s.height);
    }
    // The two bars as the window's backing store holds them after a repaint.
    std::pair<QImage, QImage> onScreen() {
        window->repaint();
        QImage all = window->screen()->grabWindow(window->winId()).toImage();
        return {all.copy(kept->geometry()), all.copy(plain->geometry())};
    }
    void hover(QScrollBar* bar, QPoint p) {
        QHoverEvent enter(QEvent::HoverEnter, p, p, QPointF(-1, -1));
        QApplication::sendEvent(bar, &enter);
        QHoverEvent move(QEvent::HoverMove, p, p, p);
        QApplication::sendEvent(bar, &move);
    }
    void press(QScrollBar* bar, QPoint p, QEvent::Type type) {
        QMouseEvent e(type, p, bar->mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    }

    // Equal pictures; on a difference both are written beside the tests.
    static bool same(const QImage& a, const QImage& b, const std::string& name) {
        if (a == b)
            return true;
        a.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/scroller-kept-%1.png")
                   .arg(QString::fromStdString(name)));
        b.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/scroller-plain-%1.png")
                   .arg(QString::fromStdString(name)));
        return false;
    }

    std::unique_ptr<QWidget> window;
    ZCListScroller* kept = nullptr;
    QScrollBar* plain = nullptr;
};

TEST_F(ListScrollerTest, LooksLikeAPlainScrollBarInEveryState) {
    const BarState states[] = {
        {"top", 100000, 600, 0, 400},
        {"middle", 100000, 600, 50000, 400},
        {"bottom", 100000, 600, 100000, 400},
        {"short list", 40, 380, 20, 400},
        {"shorter bar", 100000, 600, 70000, 150},
        {"disabled", 1000, 100, 300, 300, false},
        {"nothing to scroll", 0, 400, 0, 400},
    };
    for (const BarState& s : states) {
        apply(s);
        auto [a, b] = onScreen();
        EXPECT_TRUE(same(a, b, s.name)) << s.name;
        // Shown twice from the kept picture, and grabbed.
        auto [c, d] = onScreen();
        EXPECT_EQ(c, d) << s.name;
        EXPECT_EQ(kept->grab().toImage(), plain->grab().toImage()) << s.name;
    }
}

TEST_F(ListScrollerTest, DrawsAgainOnlyWhenItsThumbOrLookChanges) {
    apply({"long", 1000000, 400, 1000, 400});
    onScreen();
    const int drawn = kept->picturesDrawn();
    ASSERT_GE(drawn, 1);
    // A long list: a screen's scroll moves the thumb by less than a pixel.
    kept->setValue(1400);
    plain->setValue(1400);
    auto [a, b] = onScreen();
    EXPECT_EQ(kept->picturesDrawn(), drawn);
    EXPECT_EQ(a, b);
    // A far scroll moves it: drawn again, in its new place.
    kept->setValue(600000);
    plain->setValue(600000);
    auto [c, d] = onScreen();
    EXPECT_EQ(kept->picturesDrawn(), drawn + 1);
    EXPECT_EQ(c, d);
    EXPECT_NE(c, a);
    // A new size and a new palette draw it again.
    apply({"taller", 1000000, 400, 600000, 450});
    auto [e, f] = onScreen();
    EXPECT_EQ(kept->picturesDrawn(), drawn + 2);
    EXPECT_EQ(e, f);
    QPalette palette = kept->palette();
    palette.setColor(QPalette::Button, Qt::red);
    palette.setColor(QPalette::Window, Qt::green);
    kept->setPalette(palette);
    plain->setPalette(palette);
    auto [g, h] = onScreen();
    EXPECT_EQ(kept->picturesDrawn(), drawn + 3);
    EXPECT_EQ(g, h);
    EXPECT_NE(g, e);
}

TEST_F(ListScrollerTest, HoverAndPressShowAsOnAPlainBar) {
    apply({"middle", 1000, 100, 500, 400});
    onScreen();
    const QPoint thumbCentre(kept->width() / 2, 200);
    const QPoint track(kept->width() / 2, 40);
    for (QPoint p : {thumbCentre, track}) {
        hover(kept, p);
        hover(plain, p);
        auto [a, b] = onScreen();
        EXPECT_EQ(a, b) << p.y();
    }
    hover(kept, thumbCentre);
    hover(plain, thumbCentre);
    press(kept, thumbCentre, QEvent::MouseButtonPress);
    press(plain, thumbCentre, QEvent::MouseButtonPress);
    auto [c, d] = onScreen();
    EXPECT_EQ(c, d);
    press(kept, thumbCentre, QEvent::MouseButtonRelease);
    press(plain, thumbCentre, QEvent::MouseButtonRelease);
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), thumbCentre);
    QApplication::sendEvent(kept, &leave);
    QApplication::sendEvent(plain, &leave);
    auto [e, f] = onScreen();
    EXPECT_EQ(e, f);
}

// A long list scrolled part way, with its scroller, as the screen shows it.
TEST_F(ListScrollerTest, PictureOfAScrolledList) {
    listtest::Delegate delegate;
    ZCLayerListView view;
    view.setDelegate(&delegate);
    view.resize(300, 200);
    view.move(window->pos());
    view.show();
    view.setArrangedContents(listtest::numbered(1000));
    for (double offset : {4000.0, 4600.0, 9000.0}) {
        view.setScrollOffset(offset);
        QApplication::processEvents();
        view.repaint();
    }
    auto* scroller = dynamic_cast<ZCListScroller*>(view.scroller());
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->value(), 9000);
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
    shown.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/list-scroller.png"));
    // The bar on screen is the one a plain bar in its place draws.
    plain->setParent(nullptr);
    plain->setRange(scroller->minimum(), scroller->maximum());
    plain->setPageStep(scroller->pageStep());
    plain->setValue(scroller->value());
    plain->resize(scroller->size());
    EXPECT_EQ(shown.copy(scroller->geometry()), plain->grab().toImage());
    delete plain;
    plain = nullptr;
}

} // namespace
