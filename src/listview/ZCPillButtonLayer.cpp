// SPDX-License-Identifier: MIT
#include "ZCPillButtonLayer.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

// Builds a pill whose look comes from two layers: the pill carries the shadow and the click
// behaviour of its base class, while a background sublayer carries the border and the gradient.
// That sublayer has the pill as its delegate, so its repaint arrives in drawLayer, which reads the
// stored gradient. New content leads through sizeToContents to new bounds, and these lead to new
// corner radii in boundsSizeChanged.
ZCPillButtonLayer::ZCPillButtonLayer() : m_gradient(defaultGradient()) {
    m_backgroundLayer = Layer::create();
    m_backgroundLayer->setBorderWidth(1);
    m_backgroundLayer->setBorderColor(QColor(64, 64, 64, qRound(0.52 * 255)));
    m_backgroundLayer->setMasksToBounds(true);
    m_backgroundLayer->setDelegate(this);
    m_backgroundLayer->setAutoresizingMask(WidthSizable | HeightSizable);
    m_backgroundLayer->setAnchorPoint(QPointF(0, 0));
    insertSublayer(m_backgroundLayer, 0);
    m_backgroundLayer->setNeedsDisplay();
    setShadowRadius(0);
    setShadowColor(QColor(255, 255, 255, 128));
    setShadowOffset(QPointF(0, -1));
    setShadowOpacity(1);
}

QGradientStops ZCPillButtonLayer::defaultGradient() {
    return {{0.0, QColor(245, 245, 245)}, {1.0, QColor(190, 190, 190)}};
}

std::shared_ptr<ZCPillButtonLayer> ZCPillButtonLayer::buttonWithContentLayer(LayerPtr content) {
    auto pill = std::make_shared<ZCPillButtonLayer>();
    pill->setContentLayer(std::move(content));
    return pill;
}

void ZCPillButtonLayer::setContentLayer(LayerPtr content) {
    // The old content has to leave the tree first, or it would stay drawn beside the new one. A
    // null content empties the pill, which then keeps its last size.
    if (m_contentLayer)
        m_contentLayer->removeFromSuperlayer();
    m_contentLayer = std::move(content);
    if (m_contentLayer) {
        addSublayer(m_contentLayer);
        sizeToContents();
    }
}

void ZCPillButtonLayer::sizeToContents() {
    if (!m_contentLayer)
        return;
    QSizeF c = m_contentLayer->bounds().size();
    // The text or image gets half its height as margin at each end, and the pill is at least three
    // times as wide as the content is high: content of 8 by 10 gives max(20, 8) + 10 = 30.
    double w = std::max(2 * c.height(), c.width()) + c.height();
    // Both widths must be odd or both even, or the centred content would start on half a point.
    // Content of 10 by 5 gives 15, raised to 16, so it runs from 3 to 13.
    if ((static_cast<long long>(w) + static_cast<long long>(c.width())) % 2 != 0)
        w += 1;
    setBounds(QRectF(0, 0, w, c.height() + 4));
    // Centred in the pill's own space: the content is a sublayer.
    m_contentLayer->setPosition(QPointF(w / 2, (c.height() + 4) / 2));
}

void ZCPillButtonLayer::boundsSizeChanged(QSizeF oldSize) {
    Layer::boundsSizeChanged(oldSize);
    // Half the height makes each end a semicircle. The background clips to its own corners, so it
    // needs the same radius.
    double radius = bounds().height() / 2;
    setCornerRadius(radius);
    if (m_backgroundLayer) {
        m_backgroundLayer->setCornerRadius(radius);
        m_backgroundLayer->setNeedsDisplay();
    }
}

void ZCPillButtonLayer::setGradient(const QGradientStops& gradient) {
    m_gradient = gradient;
    m_backgroundLayer->setNeedsDisplay();
}

void ZCPillButtonLayer::drawLayer(Layer& layer, QPainter& painter) {
    if (&layer != m_backgroundLayer.get())
        return;
    QRectF b(0, 0, layer.bounds().width(), layer.bounds().height());
    QLinearGradient g(0, 0, 0, b.height()); // the start colour at the top
    g.setStops(m_gradient);
    painter.fillRect(b, g);
}
