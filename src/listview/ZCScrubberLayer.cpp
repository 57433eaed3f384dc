// SPDX-License-Identifier: MIT
#include "ZCScrubberLayer.h"

#include "TransactionScope.h"
#include "ZCControlImages.h"
#include "ZCLayerAction.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// A layer of an image's size showing it.
LayerPtr imageLayer(const char* name) {
    QImage image = ZCControlImages::named(name);
    LayerPtr l = Layer::create();
    QSizeF size = ZCControlImages::pointSize(image);
    l->setBounds(QRectF(0, 0, size.width(), size.height()));
    l->setContents(image);
    return l;
}

} // namespace

// The four sublayers are made before the scrubber gets its bounds, because layoutSublayers uses
// all of them without a check. The well receives its resizing mask only after that, so just later
// changes of width stretch it.
ZCScrubberLayer::ZCScrubberLayer() {
    TransactionScope quiet(true);
    m_background = Layer::create();
    m_background->setBounds(QRectF(0, 0, 100, 9));
    m_background->setAnchorPoint(QPointF(0, 0));
    m_background->setPosition(QPointF(0, 1));
    m_background->setDelegate(this);
    m_progressFill = Layer::create();
    m_progressFill->setBounds(QRectF(0, 0, 6, 6));
    m_progressFill->setBackgroundColor(QColor::fromRgbF(0.5, 0.5, 0.5));
    m_progressFill->setAnchorPoint(QPointF(0, 0));
    m_progressFill->setPosition(QPointF(1, 3));
    m_progressFill->setHidden(true);
    m_leftFill = imageLayer("scrubber-left-fill");
    m_leftFill->setAnchorPoint(QPointF(0, 0));
    m_leftFill->setPosition(QPointF(1, 3));
    m_leftFill->setHidden(true);
    m_button = imageLayer("scrubber-diamond");
    // This is also the stacking order: the well at the back, then the available part, the part up
    // to the position, and the knob in front.
    for (const LayerPtr& l : {m_background, m_progressFill, m_leftFill, m_button})
        addSublayer(l);
    setBounds(QRectF(0, 0, 100, 12));
    // The well runs the scrubber's width, which it reads when it draws.
    m_background->setAutoresizingMask(WidthSizable);
    layoutSublayers();
    setAppearance(0);
}

// Rounded down so the knob stays on whole points. With a width of 100, offset 0 gives 4 and offset
// 0.5 gives 49 + 4 = 53.
double ZCScrubberLayer::knobX() const {
    return std::floor((frame().width() - 2) * m_offset) + 4;
}

// Recomputes the geometry from the stored fractions after a change of size; which fills are hidden
// is left to the setters. With a width of 100 and progress 0.5 the grey fill is 45 + 10 = 55 wide.
// The image fill starts at 1 and is as wide as the knob's x, so it ends one point past the knob's
// centre, underneath it.
void ZCScrubberLayer::layoutSublayers() {
    double w = frame().width();
    double x = knobX();
    m_button->setPosition(QPointF(x, 6));
    m_progressFill->setBounds(QRectF(0, 0, std::floor((w - 9) * m_progress) + 10, 6));
    m_leftFill->setBounds(QRectF(0, 0, x, 6));
}

void ZCScrubberLayer::setOffset(double offset) {
    m_offset = offset;
    double x = knobX();
    m_button->setPosition(QPointF(x, 6));
    // The image fill is 4 points wide even at offset 0, so it must be hidden there rather than
    // shrunk.
    if (offset > 0) {
        m_leftFill->setHidden(false);
        QRectF b = m_leftFill->bounds();
        m_leftFill->setBounds(QRectF(b.x(), b.y(), x, b.height()));
    } else {
        m_leftFill->setHidden(true);
    }
}

void ZCScrubberLayer::setProgress(double progress) {
    m_progress = progress;
    if (progress > 0)
        m_progressFill->setHidden(false); // a later 0 leaves it shown
    // At progress 0 this still gives a width of 10, so it is the hidden flag that keeps a new
    // scrubber empty.
    m_progressFill->setBounds(QRectF(0, 0, std::floor((frame().width() - 9) * m_progress) + 10, 6));
}

// The well reads the appearance when it is drawn and so needs a repaint, while the grey fill only
// takes a new colour. Values other than 1 count as normal.
void ZCScrubberLayer::setAppearance(int appearance) {
    m_appearance = appearance;
    m_background->setNeedsDisplay();
    double grey = appearance == 1 ? 0.75 : 0.5;
    m_progressFill->setBackgroundColor(QColor::fromRgbF(grey, grey, grey));
}

// With a width of 100, x = 2 gives 0, x = 50 gives 0.5 and x = 98 gives 1. Points further out give
// values below 0 or above 1; the limits are up to the caller.
double ZCScrubberLayer::fractionAt(double x) const {
    return (x - 2) / (bounds().width() - 4);
}

bool ZCScrubberLayer::sendAction() {
    return listview::sendLayerAction(m_chain, m_action, m_target, this);
}

bool ZCScrubberLayer::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)event;
    // The hit test takes its point in the superlayer's coordinates, while the event's point is in
    // the scrubber's own.
    QPointF inSuper = transformToSuperlayer().map(point);
    if (hitTest(inSuper) == m_button.get())
        return false; // the host tracks the knob's drag
    // With 0.3 available and a width of 100, a click at x = 74 means 0.75 but sets 0.3.
    setOffset(std::min(m_progress, fractionAt(point.x())));
    sendAction();
    return true;
}

bool ZCScrubberLayer::layerMouseDragged(const LayerMouseEvent& event, QPointF point) {
    (void)event;
    // The limit here is the track, not the available part: x = 150 on a width of 100 gives 1.54,
    // which becomes 1.
    double v = std::clamp(fractionAt(point.x()), 0.0, 1.0);
    {
        TransactionScope quiet(true); // the knob follows the mouse without lag
        setOffset(v);
    }
    // Sent after the scope has closed, so layer changes made by the receiver do not fall under it.
    sendAction();
    return false;
}

bool ZCScrubberLayer::layerMouseUp(const LayerMouseEvent& event, QPointF point) {
    (void)event, (void)point;
    // Nothing is left to finish, since each move has sent its action; answering true keeps the
    // event from going on to the superlayers.
    return true;
}

void ZCScrubberLayer::drawLayer(Layer& layer, QPainter& painter) {
    if (&layer != m_background.get())
        return;
    bool light = m_appearance == 1;
    QImage left = ZCControlImages::named(light ? "scrubber-well-left-light" : "scrubber-well-left");
    QImage middle = ZCControlImages::named(light ? "scrubber-well-middle-light" : "scrubber-well-middle");
    QImage right = ZCControlImages::named(light ? "scrubber-well-right-light" : "scrubber-well-right");
    double w = bounds().width();
    double wl = ZCControlImages::pointSize(left).width();
    double wm = ZCControlImages::pointSize(middle).width();
    double wr = ZCControlImages::pointSize(right).width();
    // Pieces that do not overlap; drawn over the row, since the layer has no
    // backing of its own to copy into.
    painter.drawImage(QPointF(0, 0), left);
    // Without the check on wm, an empty middle image would never advance x and the loop would not
    // end. With a width of 100, ends of 4 and a middle 1 wide, the pieces start at 4 to 95.
    for (double x = wl; x < w - wr && wm > 0; x += wm)
        painter.drawImage(QPointF(x, 0), middle);
    painter.drawImage(QPointF(w - wr, 0), right);
}
