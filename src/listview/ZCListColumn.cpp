// SPDX-License-Identifier: MIT
#include "ZCListColumn.h"

#include "TransactionScope.h"
#include "ZCControlScale.h"
#include "ZCMainThreadCheck.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

void fillGradient(QPainter& painter, const QRectF& rect, const QGradientStops& stops) {
    QLinearGradient g(0, rect.top(), 0, rect.bottom()); // y down: the start colour at the top
    g.setStops(stops);
    painter.fillRect(rect, g);
}

// Sets up a sharp shadow one unit off, invisible at opacity 0. setIsSelected() only has to change
// the opacity to show it.
void whiteShadow(Layer& layer) {
    layer.setShadowColor(Qt::white);
    layer.setShadowOffset(QPointF(0, -1));
    layer.setShadowRadius(0);
    layer.setShadowOpacity(0);
}

} // namespace

const QGradientStops& ZCListColumn::headerGradient() {
    static const QGradientStops stops{{0.0, QColor(255, 255, 255)}, {1.0, QColor(222, 222, 226)}};
    return stops;
}

const QGradientStops& ZCListColumn::selectedHeaderGradient() {
    static const QGradientStops stops{{0.0, QColor(253, 254, 254)}, {1.0, QColor(202, 202, 206)}};
    return stops;
}

const QGradientStops& ZCListColumn::dividerGradient() {
    static const QGradientStops stops{{0.0, QColor(253, 254, 254)}, {1.0, QColor(152, 152, 154)}};
    return stops;
}

ZCListColumn::ZCListColumn(const QString& title) {
    TransactionScope quiet(true);
    // With the anchor in the corner, the column's position is its left edge, which setX() relies
    // on.
    setAnchorPoint(QPointF(0, 0));
    m_titleLayer = TextLayer::create();
    listview::updateScale(*m_titleLayer);
    m_titleLayer->setString(title);
    m_titleLayer->setFont(QFont(QStringLiteral("Lucida Grande")));
    m_titleLayer->setFontSize(11);
    m_titleLayer->setForegroundColor(Qt::black);
    m_titleLayer->setTruncationMode(TextLayer::Truncation::Tail);
    m_titleLayer->setAutoresizingMask(WidthSizable);
    whiteShadow(*m_titleLayer);
    addSublayer(m_titleLayer);
    m_wedgeLayer = Layer::create();
    m_wedgeLayer->setBounds(QRectF(0, 0, 8, 8));
    // The column draws for its sublayers: the wedge, the divider and later the selected background
    // all call back into drawLayer().
    m_wedgeLayer->setDelegate(this);
    listview::updateScale(*m_wedgeLayer);
    whiteShadow(*m_wedgeLayer);
    m_wedgeLayer->setZPosition(5);
    m_wedgeLayer->setHidden(true);
    addSublayer(m_wedgeLayer);
    m_dividerLayer = Layer::create();
    m_dividerLayer->setDelegate(this);
    addSublayer(m_dividerLayer);
    // Has to come last, because the layout uses the title, wedge and divider without testing for
    // null.
    layoutSublayers();
}

void ZCListColumn::setTitle(const QString& title) {
    listview::checkMainThread("-[ZCListColumn setTitle:]");
    m_titleLayer->setString(title);
}

void ZCListColumn::setX(double x) {
    m_x = x;
    setPosition(QPointF(x, position().y()));
}

// Both the field and the bounds change between the two notices, so an observer told of "width"
// finds them in agreement. The key has to match the one valueForKey() answers to.
void ZCListColumn::setWidth(double width) {
    willChangeValue("width");
    m_width = width;
    QRectF b = bounds();
    setBounds(QRectF(b.x(), b.y(), width, b.height()));
    didChangeValue("width");
}

void ZCListColumn::setIsSelectable(bool selectable) {
    m_selectable = selectable;
    layoutSublayers();
}

void ZCListColumn::setTextAlignment(uint64_t alignment) {
    m_textAlignment = alignment;
    layoutSublayers();
}

void ZCListColumn::setIsSelected(bool selected) {
    m_selected = selected;
    // The background is made at the first selection and afterwards only hidden or shown. Its z
    // position of -1 puts it beneath the title.
    if (selected && !m_selectedBackground) {
        m_selectedBackground = Layer::create();
        m_selectedBackground->setBounds(bounds());
        m_selectedBackground->setAnchorPoint(QPointF(0, 0));
        m_selectedBackground->setPosition(QPointF(0, 0));
        m_selectedBackground->setZPosition(-1);
        m_selectedBackground->setAutoresizingMask(WidthSizable);
        m_selectedBackground->setDelegate(this);
        addSublayer(m_selectedBackground);
    }
    if (m_selectedBackground)
        m_selectedBackground->setHidden(!selected);
    m_wedgeLayer->setHidden(!selected);
    m_wedgeLayer->setShadowOpacity(selected ? 0.5 : 0);
    m_titleLayer->setShadowOpacity(selected ? 0.5 : 0);
}

void ZCListColumn::setIsAscending(bool ascending) {
    m_ascending = ascending;
    m_wedgeLayer->setShadowOffset(ascending ? QPointF(0, -1) : QPointF(0, 2));
    // Upside down. The layer tree keeps content upright under a mirroring
    // transform, so the wedge (symmetric about its vertical axis) is turned
    // half round in its plane, which shows the same as a turn about the x axis.
    m_wedgeLayer->setTransform(ascending ? QTransform() : QTransform().rotate(180));
}

void ZCListColumn::layoutSublayers() {
    QRectF b = bounds();
    double h = b.height(), w = b.width();
    // Rounded down to keep the centre line on a whole unit: a height of 17 gives 8, and the 14
    // high title then runs from 1 to 15.
    double mid = std::floor(h / 2);
    // Leaves 4 at either end and 12 more for the wedge if the column is selectable. At width 100
    // that makes 80: a left-aligned title runs from 4 to 84 with the wedge placed at 92, a
    // right-aligned one from 16 to 96 with the wedge at 8.
    double titleWidth = w - 8 - (m_selectable ? 12 : 0);
    // Another alignment value matches neither branch and leaves title and wedge as they were; only
    // the divider is laid out.
    if (m_textAlignment == AlignLeft || m_textAlignment == AlignCenter) {
        m_titleLayer->setAlignmentMode(m_textAlignment == AlignLeft ? TextLayer::Alignment::Left
                                                                    : TextLayer::Alignment::Center);
        m_titleLayer->setAnchorPoint(QPointF(0, 0.5));
        m_titleLayer->setPosition(QPointF(4, mid));
        m_titleLayer->setBounds(QRectF(0, 0, titleWidth, 14));
        if (m_selectable) {
            m_wedgeLayer->setPosition(QPointF(w - 8, mid));
            // The flexible margin is on the side away from the wedge's edge, so the wedge keeps
            // its distance to the right edge as the width changes. The right-aligned case mirrors
            // this.
            m_wedgeLayer->setAutoresizingMask(MinXMargin);
        }
    } else if (m_textAlignment == AlignRight) {
        m_titleLayer->setAlignmentMode(TextLayer::Alignment::Right);
        m_titleLayer->setAnchorPoint(QPointF(1, 0.5));
        m_titleLayer->setPosition(QPointF(w - 4, mid));
        m_titleLayer->setBounds(QRectF(0, 0, titleWidth, 14));
        if (m_selectable) {
            m_wedgeLayer->setPosition(QPointF(8, mid));
            m_wedgeLayer->setAutoresizingMask(MaxXMargin);
        }
    }
    m_dividerLayer->setBounds(QRectF(0, 0, 1, h));
    m_dividerLayer->setAnchorPoint(QPointF(0, 0));
    m_dividerLayer->setPosition(QPointF(w - 1, 0));
    // The gradient spans the full height, so it is drawn again for the new size.
    m_dividerLayer->setNeedsDisplay();
}

platform::Value ZCListColumn::valueForKey(std::string_view key) const {
    if (key == "width")
        return platform::Value(m_width);
    return platform::Observable::valueForKey(key);
}

// Tells the layers apart by address. The selected background is null until the first selection and
// matches nothing before then; an unknown layer draws nothing.
void ZCListColumn::drawLayer(Layer& layer, QPainter& painter) {
    QRectF r(0, 0, layer.bounds().width(), layer.bounds().height());
    if (&layer == m_dividerLayer.get()) {
        fillGradient(painter, r, dividerGradient());
    } else if (&layer == m_selectedBackground.get()) {
        fillGradient(painter, r, selectedHeaderGradient());
    } else if (&layer == m_wedgeLayer.get()) {
        // (0, 0), (8, 0), (4, 8) with y up: pointing up until turned.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Together these turn y upward: the tip at (4, 8) lands at y 0, the top of the 8 high
        // layer, and the base at y 8. The save and restore keep the flip from affecting later
        // drawing.
        painter.translate(0, r.height());
        painter.scale(1, -1);
        QPainterPath wedge;
        wedge.moveTo(0, 0);
        wedge.lineTo(8, 0);
        wedge.lineTo(4, 8);
        wedge.closeSubpath();
        painter.fillPath(wedge, QColor::fromRgbF(0.5, 0.5, 0.5));
        painter.restore();
    }
}
