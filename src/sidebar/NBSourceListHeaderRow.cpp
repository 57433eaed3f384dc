// SPDX-License-Identifier: MIT
#include "NBSourceListHeaderRow.h"

#include "NBSourceListImages.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCAccessibleTextLayer.h"
#include "ZCControlScale.h"
#include "ZCImageLayer.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace {
// Shows a section title with an icon and an optional badge, and paints its own two-state
// background. Two flags, highlighted and offline, drive the look: setHighlighted swaps the text
// colours and repaints, and both setters choose the offline image from the two flags together.
// Badges of either kind end up in m_badgeLayer through setBadgeLayer, and layoutSublayers places
// that layer and shortens the title to make room.
const QColor kTitleColor(62, 69, 85);
}

NBSourceListHeaderRow::NBSourceListHeaderRow(NBSourceListNodePtr node) : NBSourceListRow(std::move(node)) {
    setBounds(QRectF(0, 0, 200, kHeight));
    setNeedsDisplayOnBoundsChange(true);
    setAction(LayerProperty::Contents, std::nullopt);
    m_textLayer = ZCAccessibleTextLayer::create();
    listview::updateScale(*m_textLayer);
    m_textLayer->setBounds(QRectF(0, 0, 100, 14));
    m_textLayer->setAnchorPoint(QPointF(0, 0.5));
    m_textLayer->setFont(sidebarFont(11, true));
    m_textLayer->setFontSize(11);
    // The parameter has been moved from by now, so the node is read back through the accessor; a
    // null node gives an empty title.
    m_textLayer->setString(QString::fromStdString(this->node() ? this->node()->name() : ""));
    m_textLayer->setForegroundColor(kTitleColor);
    m_textLayer->setShadowColor(Qt::white);
    m_textLayer->setShadowOffset(QPointF(0, -1));
    m_textLayer->setShadowRadius(0);
    m_textLayer->setShadowOpacity(1);
    m_textLayer->setTruncationMode(TextLayer::Truncation::Tail);
    m_textLayer->setAction(LayerProperty::Contents, std::nullopt);
    m_iconLayer = ZCImageLayer::create();
    m_iconLayer->setAnchorPoint(QPointF(0, 0.5));
    m_iconLayer->setBounds(QRectF(0, 0, 32, 32));
    addSublayer(m_iconLayer);
    addSublayer(m_textLayer);
    setNeedsLayout();
}

std::shared_ptr<NBSourceListHeaderRow> NBSourceListHeaderRow::rowForNode(NBSourceListNodePtr node) {
    return std::make_shared<NBSourceListHeaderRow>(std::move(node));
}

double NBSourceListHeaderRow::rowWidthForTitle(const QString& title) {
    // A title 100 wide gives 156, of which layoutSublayers leaves 156 - 52 = 104 for the text when
    // there is no badge.
    return QFontMetricsF(sidebarFont(11, true)).horizontalAdvance(title) + 56;
}

void NBSourceListHeaderRow::setIcon(const QImage& image) {
    m_iconLayer->setImage({image});
}

void NBSourceListHeaderRow::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    {
        TransactionScope scope(true);
        if (highlighted) {
            m_textLayer->setForegroundColor(Qt::white);
            m_textLayer->setShadowColor(kTitleColor);
            m_textLayer->setShadowOffset(QPointF(0, 1));
        } else {
            m_textLayer->setForegroundColor(kTitleColor);
            m_textLayer->setShadowColor(Qt::white);
            m_textLayer->setShadowOffset(QPointF(0, -1));
        }
        // Without the offline state the badge is left alone, so a layer set through setBadgeLayer
        // survives a highlight change.
        if (m_isOffline)
            setBadgeImage(NBSourceListImages::named(highlighted ? "offline-translucent" : "offline-purple"));
    }
    setNeedsDisplay();
}

void NBSourceListHeaderRow::setIsOffline(bool offline) {
    m_isOffline = offline;
    // Turning offline off clears whatever badge is there, one set through setBadgeLayer included.
    if (offline)
        setBadgeImage(NBSourceListImages::named(m_highlighted ? "offline-translucent" : "offline-purple"));
    else
        setBadgeImage(QImage());
}

void NBSourceListHeaderRow::setBadgeImage(const QImage& image) {
    if (image.isNull()) {
        if (m_badgeLayer)
            m_badgeLayer->removeFromSuperlayer();
        m_badgeLayer.reset();
        m_badgeImageLayer.reset();
        setNeedsLayout();
        return;
    }
    // The image layer is reused while it is still the badge. After setBadgeLayer has put another
    // layer there, m_badgeImageLayer points to one outside the row, so a new one is made.
    if (m_badgeImageLayer && m_badgeLayer == m_badgeImageLayer) {
        m_badgeImageLayer->setImage({image});
    } else {
        m_badgeImageLayer = ZCImageLayer::layerWithImage({image});
        setBadgeLayer(m_badgeImageLayer);
    }
    setNeedsLayout();
}

void NBSourceListHeaderRow::setBadgeLayer(LayerPtr layer) {
    // The old badge leaves the row before its pointer is replaced; otherwise it would stay in the
    // row beside the new one.
    if (m_badgeLayer)
        m_badgeLayer->removeFromSuperlayer();
    m_badgeLayer = std::move(layer);
    if (m_badgeLayer) {
        m_badgeLayer->setAnchorPoint(QPointF(1, 0.5));
        addSublayer(m_badgeLayer);
    }
    setNeedsLayout();
}

void NBSourceListHeaderRow::layoutSublayers() {
    NBSourceListRow::layoutSublayers();
    TransactionScope scope(true);
    double w = bounds().width();
    double h = bounds().height();
    m_iconLayer->setPosition(QPointF(8, h / 2));
    m_textLayer->setPosition(QPointF(48, h / 2));
    // 48 on the left and 4 on the right are kept free: width 200 leaves 148 for the title, or 132
    // beside a badge.
    double titleWidth = w - 52;
    if (m_badgeLayer) {
        m_badgeLayer->setPosition(QPointF(w - 4, h / 2));
        titleWidth -= 16;
    }
    m_textLayer->setBounds(QRectF(0, 0, std::max(0.0, titleWidth), 14));
}

void NBSourceListHeaderRow::keyOrSelectionChanged() {
    // The header shows its section's highlight, never the list's selection gradient.
    if (selectedBackground())
        selectedBackground()->setHidden(true);
}

void NBSourceListHeaderRow::drawInContext(QPainter& painter) {
    // Painter space is y-down; the row's lines are given y-up.
    double w = bounds().width();
    double h = bounds().height();
    auto fillUp = [&](double y, double height, const QColor& colour) {
        // y counts from the bottom edge: with h = 44, y = 0 and height 1 fill the strip from 43 to
        // 44.
        painter.fillRect(QRectF(0, h - y - height, w, height), colour);
    };
    QColor bottom, top, topLine, bottomLine;
    double gradientY, gradientH;
    if (m_highlighted) {
        topLine = QColor(228, 233, 239);
        bottom = QColor(105, 116, 150);
        top = QColor(163, 179, 206);
        bottomLine = QColor(76, 86, 113);
        // At height 44 this covers 1 to 44 and the bottom line is painted over its end; the other
        // case covers 1 to 43 and stops above that line.
        gradientY = 0;
        gradientH = h - 1;
    } else {
        topLine = QColor(248, 248, 248);
        bottom = QColor(180, 184, 190);
        top = QColor(224, 225, 228);
        bottomLine = QColor(131, 141, 135);
        gradientY = 1;
        gradientH = h - 2;
    }
    QRectF area(0, h - gradientY - gradientH, w, gradientH);
    QLinearGradient gradient(area.bottomLeft(), area.topLeft());
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    painter.fillRect(area, gradient);
    fillUp(h - 1, 1, topLine);
    fillUp(0, 1, bottomLine);
}
