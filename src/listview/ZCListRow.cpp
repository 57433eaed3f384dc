// SPDX-License-Identifier: MIT
#include "ZCListRow.h"

#include "TransactionScope.h"
#include "ZCLayerListLayer.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

// Keeps a row's selection background in step with its selection, key state, gradient slice and
// size. The background is a sublayer whose delegate is the row itself: setIsSelected() makes it at
// once when the row has a superlayer, otherwise layoutSublayers() makes it later. The key and
// gradient setters store a value and mark the background for redraw, and drawLayer() reads those
// values when it paints. setRowHeight() changes the bounds and passes the difference to the level.
QGradientStops stops(QColor top, QColor bottom) {
    return QGradientStops{{0.0, top}, {1.0, bottom}};
}

} // namespace

ZCListRow::ZCListRow() {
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 0, 20));
}

ZCListRow::~ZCListRow() {
    // The background is shared and may outlive the row, so it must not keep the row as its
    // delegate.
    if (m_selectedBackground)
        m_selectedBackground->setDelegate(nullptr);
}

const QGradientStops& ZCListRow::defaultKeyGradient() {
    static const QGradientStops gradient = stops(QColor(50, 146, 221), QColor(23, 63, 179));
    return gradient;
}

const QGradientStops& ZCListRow::defaultNonkeyGradient() {
    static const QGradientStops gradient = stops(QColor(163, 178, 208), QColor(110, 130, 170));
    return gradient;
}

const QGradientStops& ZCListRow::selectionKeyGradient() const {
    return defaultKeyGradient();
}

const QGradientStops& ZCListRow::selectionNonkeyGradient() const {
    return defaultNonkeyGradient();
}

void ZCListRow::setItem(ZCListItem item) {
    m_item = std::move(item);
}

void ZCListRow::setIsSelected(bool selected) {
    if (m_selected == selected)
        return;
    // Open until the function returns, so what a subclass changes in keyOrSelectionChanged() falls
    // inside it too.
    TransactionScope quiet(true);
    if (!selected && m_selectedBackground) {
        m_selectedBackground->setDelegate(nullptr);
        m_selectedBackground->removeFromSuperlayer();
        m_selectedBackground.reset();
    } else if (selected && !m_selectedBackground) {
        if (superlayer())
            makeSelectedBackground();
        else
            setNeedsLayout();
    }
    m_selected = selected;
    keyOrSelectionChanged();
}

void ZCListRow::setIsKey(bool key) {
    if (m_key == key)
        return;
    m_key = key;
    if (m_selected && m_selectedBackground)
        m_selectedBackground->setNeedsDisplay();
    keyOrSelectionChanged();
}

void ZCListRow::setGradientStart(double start) {
    if (m_gradientStart == start)
        return;
    m_gradientStart = start;
    if (m_selectedBackground)
        m_selectedBackground->setNeedsDisplay();
}

void ZCListRow::setGradientEnd(double end) {
    if (m_gradientEnd == end)
        return;
    m_gradientEnd = end;
    if (m_selectedBackground)
        m_selectedBackground->setNeedsDisplay();
}

void ZCListRow::layoutSublayers() {
    if (m_selected && !m_selectedBackground && superlayer()) {
        TransactionScope quiet(true);
        makeSelectedBackground();
    }
    if (m_selectedBackground)
        m_selectedBackground->setFrame(bounds());
}

void ZCListRow::makeSelectedBackground() {
    auto background = Layer::create();
    background->setDelegate(this);
    background->setAnchorPoint(QPointF(0, 0));
    background->setPosition(QPointF(0, 0));
    background->setBounds(QRectF(QPointF(0, 0), bounds().size()));
    background->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);
    // Added last, yet sorted behind content at z 0.
    background->setZPosition(-1.0);
    background->setAction(LayerProperty::Contents, std::nullopt);
    background->setName("selectedBackground");
    m_selectedBackground = background;
    addSublayer(background);
    background->setNeedsDisplay();
}

void ZCListRow::drawLayer(Layer& layer, QPainter& painter) {
    if (&layer != m_selectedBackground.get())
        return;
    painter.save();
    QRectF r = layer.bounds();
    double height = r.height();
    // The painter is y-down from the top-left corner; row geometry is y-up.
    QRectF clip(0, 0, r.width(), height);
    bool firstTopLevel = m_indexPath.length() == 1 && m_indexPath.indexAtPosition(0) == 0;
    // A 20-point row is clipped to 1..20, which leaves the line at its top; the first top-level
    // row has no row above it to part from and keeps its full height.
    if (leaveGapInSelection() && !firstTopLevel)
        clip.adjust(0, 1, 0, 0);
    painter.setClipRect(clip);
    if (m_gradientStart == 0 && m_gradientEnd == 0)
        m_gradientEnd = frame().height();
    // A y-up value v lies at height - v here. The upper of two joined 20-point rows has start -20
    // and end 20, so its gradient runs from 0 to 40 and the clip cuts it at 20, halfway through
    // the colours.
    QLinearGradient gradient(QPointF(0, height - m_gradientEnd), QPointF(0, height - m_gradientStart));
    gradient.setStops(m_key ? selectionKeyGradient() : selectionNonkeyGradient());
    painter.fillRect(QRectF(0, height - m_gradientEnd, r.width(), m_gradientEnd - m_gradientStart), gradient);
    painter.restore();
}

void ZCListRow::setRowHeight(double height) {
    double old = bounds().height();
    if (old == height)
        return;
    setBounds(QRectF(bounds().topLeft(), QSizeF(bounds().width(), height)));
    // Sent once the bounds have changed, as new minus old: 20 to 50 reports 30.
    if (m_level)
        m_level->noteRowHeightChanged(this, height - old);
}
