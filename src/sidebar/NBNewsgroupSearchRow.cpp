// SPDX-License-Identifier: MIT
#include "NBNewsgroupSearchRow.h"

#include "NBFormatter.h"
#include "NBGroupListImages.h"
#include "NBNewsgroupNameTextLayer.h"
#include "ResponderChain.h"
#include "TransactionScope.h"
#include "ZCControlScale.h"
#include "ZCImageLayer.h"
#include "ZCLayerAction.h"
#include "ZCMainThreadCheck.h"

#include "Log.h"

namespace {

// Draws one newsgroup of a search result as two column layers, icon with name and header count,
// and sends an action on a double click. The layers do not exist until buildLayers() runs; before
// that, the subscribed state is only recorded, and buildLayers() then applies it together with the
// current selection. Afterwards showIcon() and keyOrSelectionChanged() update the layers in place.
QFont rowFont() {
    QFont font;
    font.setPixelSize(11);
    return font;
}

} // namespace

NBNewsgroupSearchRow::NBNewsgroupSearchRow(std::shared_ptr<NBNewsgroup> group)
    : m_newsgroup(std::move(group)), m_action(Action::named("openSelectedNewsgroups:")) {
    setAnchorPoint(QPointF(0, 0));
    setAutoresizingMask(WidthSizable);
    setBounds(QRectF(0, 0, 100, kHeight));
    setBackgroundColor(Qt::white);
}

NBNewsgroupSearchRow::~NBNewsgroupSearchRow() = default;

std::shared_ptr<NBNewsgroupSearchRow>
NBNewsgroupSearchRow::rowForNewsgroup(std::shared_ptr<NBNewsgroup> group) {
    return std::make_shared<NBNewsgroupSearchRow>(std::move(group));
}

QColor NBNewsgroupSearchRow::alternateColor() {
    return QColor::fromRgbF(0.925f, 0.949f, 0.996f);
}

// Rows alternate by the last index of the path: 3 is odd and gets the tint, 2 stays white, as does
// a row whose path is empty.
void NBNewsgroupSearchRow::setIndexPath(const ZCIndexPath& path) {
    ZCListRow::setIndexPath(path);
    const std::optional<uint64_t> last = path.lastIndex();
    const bool odd = last && (*last % 2) == 1;
    setBackgroundColor(odd ? alternateColor() : QColor(Qt::white));
}

// Without an icon layer only the name is kept; buildLayers() chooses the icon again from the
// subscribed flag and the group's name.
void NBNewsgroupSearchRow::showIcon(const std::string& name) {
    m_iconName = name;
    if (m_iconLayer) {
        TransactionScope scope(true);
        m_iconLayer->setImage({NBGroupListImages::named(name)});
    }
}

// The flag is needed besides the icon, so that layers built later still show the group as
// subscribed.
void NBNewsgroupSearchRow::setSubscribed() {
    m_subscribed = true;
    showIcon("newsgroup-subscribed");
}

// Null until buildLayers() has run.
TextLayer* NBNewsgroupSearchRow::countText() const {
    return m_countText.get();
}

// Does its work once: the name column doubles as the mark that the layers exist. Both columns
// start 100 wide, and their texts are sized to match: the name takes 24 + 76, right up to the
// edge, while the count takes 4 + 92 and leaves 4 free on the right.
void NBNewsgroupSearchRow::buildLayers() {
    listview::checkMainThread("buildLayers");
    if (m_nameColumn)
        return;
    TransactionScope scope(true);
    const double h = bounds().height();
    m_nameColumn = Layer::create();
    m_nameColumn->setAnchorPoint(QPointF(0, 0));
    m_nameColumn->setBounds(QRectF(0, 0, 100, h));

    m_iconLayer = ZCImageLayer::create();
    m_iconLayer->setAnchorPoint(QPointF(0, 0.5));
    m_iconLayer->setBounds(QRectF(0, 0, 16, 16));
    m_iconLayer->setPosition(QPointF(4, h / 2));
    // A row without a group shows an empty name and a count of 0.
    const std::string name = m_newsgroup ? m_newsgroup->name() : std::string();
    // Being subscribed outranks the name test. Otherwise "binaries" anywhere in the name, in lower
    // case, selects the files icon, as in alt.binaries.sounds.
    if (m_subscribed)
        showIcon("newsgroup-subscribed");
    else
        showIcon(name.find("binaries") != std::string::npos ? "newsgroup-files" : "newsgroup-messages");
    m_nameColumn->addSublayer(m_iconLayer);

    m_nameLayer = NBNewsgroupNameTextLayer::create();
    listview::updateScale(*m_nameLayer);
    m_nameLayer->setAnchorPoint(QPointF(0, 0.5));
    m_nameLayer->setBounds(QRectF(0, 0, 76, 14));
    m_nameLayer->setPosition(QPointF(24, h / 2));
    m_nameLayer->setFont(rowFont());
    m_nameLayer->setFontSize(11);
    m_nameLayer->setForegroundColor(Qt::black);
    m_nameLayer->setTruncationMode(TextLayer::Truncation::Head);
    m_nameLayer->setAction(LayerProperty::Contents, std::nullopt);
    m_nameLayer->setAutoresizingMask(WidthSizable);
    // Set after the bounds and font, because setName() shortens at once and, with no measurer
    // given, measures with the layer's own font.
    m_nameLayer->setName(QString::fromStdString(name));
    m_nameColumn->addSublayer(m_nameLayer);

    m_countColumn = Layer::create();
    m_countColumn->setAnchorPoint(QPointF(0, 0));
    m_countColumn->setBounds(QRectF(0, 0, 100, h));
    m_countText = std::make_shared<TextLayer>();
    listview::updateScale(*m_countText);
    m_countText->setAnchorPoint(QPointF(0, 0.5));
    m_countText->setBounds(QRectF(0, 0, 92, 14));
    m_countText->setPosition(QPointF(4, h / 2));
    m_countText->setFont(rowFont());
    m_countText->setFontSize(11);
    m_countText->setForegroundColor(Qt::black);
    m_countText->setAlignmentMode(TextLayer::Alignment::Right);
    m_countText->setTruncationMode(TextLayer::Truncation::Tail);
    m_countText->setAction(LayerProperty::Contents, std::nullopt);
    m_countText->setAutoresizingMask(WidthSizable);
    m_countText->setString(QString::fromStdString(
        util::NBFormatter::formattedNumber(m_newsgroup ? m_newsgroup->headerCount() : 0)));
    m_countColumn->addSublayer(m_countText);

    addSublayer(m_nameColumn);
    addSublayer(m_countColumn);
    // The texts were made black above; this turns them white if the row was selected before its
    // layers existed.
    keyOrSelectionChanged();
}

void NBNewsgroupSearchRow::keyOrSelectionChanged() {
    // Testing the name layer covers the count text too, as buildLayers() makes both before it
    // calls here.
    if (!m_nameLayer)
        return;
    TransactionScope scope(true);
    const QColor colour = isSelected() ? QColor(Qt::white) : QColor(Qt::black);
    m_nameLayer->setForegroundColor(colour);
    m_countText->setForegroundColor(colour);
}

// The row keeps ownership of the layer returned, which is null for a known column until
// buildLayers() has run. Any other identifier is reported as a failed condition.
Layer* NBNewsgroupSearchRow::layerForColumn(const std::string& identifier) {
    if (identifier == "count")
        return m_countColumn.get();
    if (identifier == "name")
        return m_nameColumn.get();
    platform::conditionFailed("unknown column '" + identifier + "'");
    return nullptr;
}

bool NBNewsgroupSearchRow::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)point;
    // A single click is declined with false. From the second click on, the row shows itself as
    // subscribed before the action goes out, and the result is whatever sending the action
    // returns.
    if (event.clickCount < 2)
        return false;
    setSubscribed();
    return listview::sendLayerAction(m_chain, m_action, m_target, this);
}
