// SPDX-License-Identifier: MIT
#include "ZCNumberPillButtonLayer.h"

#include "ZCControlScale.h"
#include "ZCMainThreadCheck.h"
#include "ZCNumberPillLayer.h"

#include <QFontMetricsF>

// Lays out an icon and a number side by side in one container layer, which the constructor hands
// to the base class as its content. The icon's place and size are fixed, so setIcon() only swaps
// the image, while setCount() measures the new text, widens the container to match and then has
// the button resize around it.
ZCNumberPillButtonLayer::ZCNumberPillButtonLayer() {
    m_contents = Layer::create();
    m_countLayer = TextLayer::create();
    listview::updateScale(*m_countLayer);
    m_countLayer->setFont(ZCNumberPillLayer::font());
    m_countLayer->setFontSize(11);
    m_countLayer->setForegroundColor(QColor::fromRgbF(0.333f, 0.333f, 0.333f));
    m_countLayer->setAnchorPoint(QPointF(0, 0));
    m_countLayer->setPosition(QPointF(14, -2));
    m_imageLayer = Layer::create();
    m_imageLayer->setBounds(QRectF(0, 0, 12, 12));
    m_imageLayer->setAnchorPoint(QPointF(0, 0));
    m_imageLayer->setPosition(QPointF(0, 0));
    m_contents->addSublayer(m_countLayer);
    m_contents->addSublayer(m_imageLayer);
    setContentLayer(m_contents);
}

void ZCNumberPillButtonLayer::setIcon(const QImage& icon) {
    listview::checkMainThread("-[ZCNumberPillButtonLayer setIcon:]");
    m_imageLayer->setContents(icon);
}

void ZCNumberPillButtonLayer::setCount(int32_t count) {
    listview::checkMainThread("-[ZCNumberPillButtonLayer setCount:]");
    QString text = QString::number(count);
    m_countLayer->setString(text);
    // Measured with the font given to the text layer in the constructor; the two must stay the
    // same or the number no longer fits its bounds.
    double w = QFontMetricsF(ZCNumberPillLayer::font()).horizontalAdvance(text);
    m_countLayer->setBounds(QRectF(0, 0, w, 12));
    // The text starts at 14, so one point is left after it: a 12-point number gives a width of 27.
    m_contents->setBounds(QRectF(0, 0, w + 15, 12));
    sizeToContents();
}
