// SPDX-License-Identifier: MIT
#include "NBActivityViewRow.h"

#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCControlScale.h"
#include "ZCMainThreadCheck.h"
#include "ZCProgressBarLayer.h"

namespace {

// Shows one operation as a list row made of layers. The constructor sets only the row's size and
// background; prepareForDisplay() builds the title, the optional progress bar and the status text,
// then calls update() to fill them from the operation. Before that, update() returns early and
// layoutSublayers() finds no layers to resize.
std::shared_ptr<TextLayer> makeText(bool bold) {
    auto text = TextLayer::create();
    listview::updateScale(*text);
    text->setAnchorPoint(QPointF(0, 0));
    text->setBounds(QRectF(0, 0, 86, 12));
    QFont font;
    font.setPixelSize(10);
    font.setBold(bold);
    text->setFont(font);
    text->setFontSize(10);
    text->setTruncationMode(TextLayer::Truncation::Tail);
    text->setAction(LayerProperty::Contents, std::nullopt);
    return text;
}

} // namespace

const QColor& NBActivityViewRow::oddRowColor() {
    static const QColor color = QColor::fromRgbF(0.924, 0.949, 0.997, 1);
    return color;
}

// Whether the operation is determinate is read once, here: it settles the height and whether a bar
// is ever built, so a later change in the operation does not alter the row. A null operation
// counts as not determinate and gives 36 points.
NBActivityViewRow::NBActivityViewRow(std::shared_ptr<NBNetworkOperation> operation)
    : m_operation(std::move(operation)), m_determinate(m_operation && m_operation->isDeterminate()) {
    TransactionScope scope(true);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 100, m_determinate ? 50 : 36));
    setBackgroundColor(Qt::white);
}

void NBActivityViewRow::setIndexPath(const ZCIndexPath& path) {
    ZCListRow::setIndexPath(path);
    TransactionScope scope(true);
    const auto last = path.lastIndex();
    // A path without a last index gives white, as do even positions: 0 is white, 1 light blue, 2
    // white.
    setBackgroundColor(last && *last % 2 == 1 ? oddRowColor() : QColor(Qt::white));
}

void NBActivityViewRow::prepareForDisplay() {
    listview::checkMainThread(__func__);
    // The title layer doubles as the "already built" mark; without this test a second call would
    // add a second set of sublayers.
    if (m_titleLayer)
        return;
    TransactionScope scope(true);
    m_titleLayer = makeText(true);
    // Each layer is 12 high: the status spans 4 to 16, the bar 19 to 31 and the title 34 to 46 of
    // 50. Without a bar the title takes 22 to 34 of 36.
    m_titleLayer->setPosition(m_determinate ? QPointF(7, 34) : QPointF(7, 22));
    m_titleLayer->setForegroundColor(Qt::black);
    m_titleLayer->setString(QString::fromStdString(m_operation ? m_operation->title() : std::string()));
    addSublayer(m_titleLayer);
    if (m_determinate) {
        m_progressBar = ZCProgressBarLayer::create();
        m_progressBar->setAnchorPoint(QPointF(0, 0));
        m_progressBar->setBounds(QRectF(0, 0, 86, 12));
        m_progressBar->setPosition(QPointF(7, 19));
        addSublayer(m_progressBar);
    }
    m_statusTextLayer = makeText(false);
    m_statusTextLayer->setPosition(QPointF(7, 4));
    m_statusTextLayer->setForegroundColor(QColor::fromRgbF(0.3, 0.3, 0.3, 1));
    addSublayer(m_statusTextLayer);
    update();
    setNeedsLayout();
}

void NBActivityViewRow::update() {
    listview::checkMainThread(__func__);
    if (!m_titleLayer || !m_operation)
        return;
    TransactionScope scope(true);
    m_titleLayer->setString(QString::fromStdString(m_operation->title()));
    if (m_progressBar)
        m_progressBar->setProgress(m_operation->progress());
    m_statusTextLayer->setString(QString::fromStdString(m_operation->statusText()));
}

void NBActivityViewRow::layoutSublayers() {
    ZCListRow::layoutSublayers();
    TransactionScope scope(true);
    // Leaves 7 points on both sides: a row 100 wide gives 86. The lower limit keeps rows narrower
    // than 14 from getting a negative width.
    const double width = std::max(0.0, bounds().width() - 14);
    for (Layer* layer : {static_cast<Layer*>(m_titleLayer.get()), static_cast<Layer*>(m_progressBar.get()),
                         static_cast<Layer*>(m_statusTextLayer.get())}) {
        if (!layer)
            continue;
        QRectF b = layer->bounds();
        b.setWidth(width);
        layer->setBounds(b);
    }
    if (m_progressBar)
        m_progressBar->setPosition(QPointF(7, 19));
}
