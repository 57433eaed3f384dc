// SPDX-License-Identifier: MIT
#include "NBSourceListNewsgroupRow.h"

#include "NBNewsgroupNameTextLayer.h"
#include "NBSourceListController.h"
#include "NBSourceListImages.h"
#include "NBSourceListNewsgroupNode.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCControlScale.h"
#include "ZCImageLayer.h"
#include "ZCLayerListView.h"
#include "ZCNumberPillLayer.h"
#include "ZCProgressPieLayer.h"

namespace {
const QColor kTitleColor(62, 69, 85);

platform::Value which(const char* area) {
    return platform::ValueDictionary{{"which", area}};
}

std::string whichOf(const platform::Value& info) {
    const platform::Value* w = info.find("which");
    return w && w->string() ? *w->string() : std::string();
}
} // namespace

const Action& NBSourceListNewsgroupRow::getInfoAction() {
    static const Action action = Action::named("getInfoButtonPressed:");
    return action;
}

const Action& NBSourceListNewsgroupRow::cancelAction() {
    static const Action action = Action::named("cancelButtonPressed:");
    return action;
}

NBSourceListNewsgroupRow::NBSourceListNewsgroupRow(NBSourceListNodePtr node, const TextMeasurer* measurer)
    : NBSourceListRow(std::move(node)) {
    setBounds(QRectF(0, 0, 200, kHeight));
    m_groupName = QString::fromStdString(this->node() ? this->node()->name() : "");
    bool bold = false;
    if (auto* group = sidebar::newsgroupNode(this->node().get())) {
        if (m_groupName.isEmpty() && group->newsgroupName())
            m_groupName = QString::fromStdString(*group->newsgroupName());
        using platform::KeyValueObservingOptions;
        m_nodeTokens.push_back(group->addObserver(
            NBSourceListNode::kLoadProgressKey, "LoadProgressChanged", KeyValueObservingOptions::New,
            [this](const auto&, const auto&) { setLoadProgress(this->node()->loadProgress()); }));
        m_nodeTokens.push_back(group->addObserver(
            NBSourceListNewsgroupNode::kNewMessageCountKey, "NewMessageCountChanged",
            KeyValueObservingOptions::New,
            [this, group](const auto&, const auto&) { setUnreadCount(group->newMessageCount()); }));
        m_nodeTokens.push_back(group->addObserver(
            NBSourceListNewsgroupNode::kAvailableKey, "AvailabilityChanged", KeyValueObservingOptions::New,
            [this, group](const auto&, const auto&) { setAvailable(group->isAvailable()); }));
        m_infoButton = ZCButtonLayer::create();
        m_infoButton->setContents(NBSourceListImages::named("getinfo-white"));
        m_infoButton->setBounds(QRectF(0, 0, 13, 13));
        m_infoButton->setAnchorPoint(QPointF(1, 0.5));
        m_infoButton->Layer::setAction(LayerProperty::Position, std::nullopt);
        m_infoButton->setAction(getInfoAction());
        m_infoButton->setAccessibilityDescription(QStringLiteral("Get Info"));
        bold = group->newMessageCount() >= 1;
    }
    m_iconLayer = ZCImageLayer::create();
    m_iconLayer->setAnchorPoint(QPointF(0, 0.5));
    m_iconLayer->setBounds(QRectF(0, 0, 16, 16));
    m_iconLayer->setImage({NBSourceListImages::named("Group")});
    m_labelLayer = NBNewsgroupNameTextLayer::create();
    listview::updateScale(*m_labelLayer);
    m_labelLayer->setAnchorPoint(QPointF(0, 0.5));
    m_labelLayer->setFont(sidebarFont(11, bold));
    m_labelLayer->setFontSize(11);
    m_labelLayer->setForegroundColor(Qt::black);
    m_labelLayer->setShadowColor(kTitleColor);
    m_labelLayer->setShadowOffset(QPointF(0, -1));
    m_labelLayer->setShadowRadius(0);
    m_labelLayer->setShadowOpacity(0);
    m_labelLayer->setBounds(QRectF(0, 0, 100, 14));
    m_labelLayer->setTruncationMode(m_groupName.contains(QLatin1Char('.')) ? TextLayer::Truncation::Head
                                                                           : TextLayer::Truncation::Tail);
    m_labelLayer->setAction(LayerProperty::Contents, std::nullopt);
    m_labelLayer->setMeasurer(measurer);
    m_labelLayer->setName(m_groupName);
    addSublayer(m_iconLayer);
    addSublayer(m_labelLayer);
    if (auto* group = sidebar::newsgroupNode(this->node().get())) {
        setUnreadCount(group->newMessageCount());
        if (!group->isAvailable())
            setAvailable(false);
        setLoadProgress(group->loadProgress());
    }
    setNeedsLayout();
}

NBSourceListNewsgroupRow::~NBSourceListNewsgroupRow() = default;

std::shared_ptr<NBSourceListNewsgroupRow>
NBSourceListNewsgroupRow::rowForNode(NBSourceListNodePtr node, NBSourceListController* controller,
                                     const TextMeasurer* measurer) {
    auto row = std::make_shared<NBSourceListNewsgroupRow>(std::move(node), measurer);
    row->setController(controller);
    return row;
}

void NBSourceListNewsgroupRow::setController(NBSourceListController* controller) {
    m_controller = controller;
    if (m_infoButton)
        m_infoButton->setTarget(controller);
    if (m_progressLayer)
        m_progressLayer->setTarget(controller);
}

void NBSourceListNewsgroupRow::setGroupName(const QString& name) {
    m_groupName = name;
    m_labelLayer->setName(name);
}

bool NBSourceListNewsgroupRow::isForNewsgroupNode() const {
    return sidebar::newsgroupNode(node().get()) != nullptr;
}

bool NBSourceListNewsgroupRow::isInfoButtonShown() const {
    return m_infoButton && m_infoButton->superlayer() == this;
}

QColor NBSourceListNewsgroupRow::pillColor() const {
    return m_windowIsKey ? QColor::fromRgbF(0.444f, 0.522f, 0.68f) : QColor::fromRgbF(0.603f, 0.603f, 0.603f);
}

void NBSourceListNewsgroupRow::setUnreadCount(int64_t count) {
    m_labelLayer->setFont(sidebarFont(11, count > 0 || isSelected()));
    if (count <= 0) {
        if (m_countLayer)
            m_countLayer->removeFromSuperlayer();
        m_countLayer.reset();
    } else if (m_countLayer) {
        m_countLayer->setLongCount(count);
    } else {
        m_countLayer = ZCNumberPillLayer::numberPillWithCount(count);
        m_countLayer->setAnchorPoint(QPointF(1, 0.5));
        m_countLayer->setAction(LayerProperty::Position, std::nullopt);
        m_countLayer->setPillColor(pillColor());
        addSublayer(m_countLayer);
    }
    updatePillVisibility();
    keyOrSelectionChanged();
    setNeedsLayout();
}

void NBSourceListNewsgroupRow::updatePillVisibility() {
    if (!m_countLayer)
        return;
    bool hidden = !pillAllowed() || m_progressLayer || isInfoButtonShown();
    TransactionScope scope(true);
    m_countLayer->setHidden(hidden);
}

void NBSourceListNewsgroupRow::dropProgressPie() {
    if (!m_progressLayer)
        return;
    m_progressLayer->removeFromSuperlayer();
    m_progressLayer.reset();
    updatePillVisibility();
    rebuildTrackingAreas();
    setNeedsLayout();
}

void NBSourceListNewsgroupRow::rebuildTrackingAreas() {
    if (m_controller && m_controller->listView())
        m_controller->listView()->updateTrackingAreas();
}

void NBSourceListNewsgroupRow::setLoadProgress(float progress) {
    if (!(progress > 0 && progress < 1)) {
        dropProgressPie();
        return;
    }
    if (!m_progressLayer) {
        m_progressLayer = ZCProgressPieLayer::create();
        m_progressLayer->setAnchorPoint(QPointF(1, 0.5));
        m_progressLayer->setBounds(QRectF(0, 0, 16, 16));
        m_progressLayer->Layer::setAction(LayerProperty::Position, std::nullopt);
        m_progressLayer->setAllowsCancel(true);
        m_progressLayer->setTarget(m_controller);
        m_progressLayer->setAction(cancelAction());
        keyOrSelectionChanged();
    }
    if (m_progressLayer->superlayer() != this) {
        addSublayer(m_progressLayer);
        setNeedsLayout();
        rebuildTrackingAreas();
    }
    // A running load always shows at least a sliver.
    m_progressLayer->setProgress(0.05f + 0.95f * progress);
    if (isInfoButtonShown())
        m_infoButton->removeFromSuperlayer();
    updatePillVisibility();
}

void NBSourceListNewsgroupRow::setAvailable(bool available) {
    setOpacity(available ? 1.0 : 0.5);
    m_labelLayer->setFont(sidebarFont(11, false));
}

void NBSourceListNewsgroupRow::setWindowIsKey(bool key) {
    m_windowIsKey = key;
    if (m_countLayer)
        m_countLayer->setPillColor(pillColor());
}

void NBSourceListNewsgroupRow::setContextualHighlighting(bool on) {
    if (on && !m_contextualHighlight) {
        m_contextualHighlight = Layer::create();
        m_contextualHighlight->setBorderColor(QColor(154, 169, 196));
        m_contextualHighlight->setBorderWidth(2);
        m_contextualHighlight->setCornerRadius(4);
        m_contextualHighlight->setZPosition(5);
        m_contextualHighlight->setAnchorPoint(QPointF(0, 0));
        m_contextualHighlight->setBounds(QRectF(0, 0, bounds().width() - 4, bounds().height() - 4));
        m_contextualHighlight->setPosition(QPointF(2, 2));
        addSublayer(m_contextualHighlight);
    } else if (!on && m_contextualHighlight) {
        m_contextualHighlight->removeFromSuperlayer();
        m_contextualHighlight.reset();
    }
}

void NBSourceListNewsgroupRow::setIcon(const QImage& image) {
    m_iconLayer->setImage({image});
}

void NBSourceListNewsgroupRow::setInfoVisible(bool visible, bool mouseOver) {
    if (!m_infoButton)
        return;
    {
        TransactionScope scope(true);
        if (visible) {
            const char* image = isSelected() ? (mouseOver ? "getinfo-selected-mouseover" : "getinfo-selected")
                                             : (mouseOver ? "getinfo-mouseover" : "getinfo-white");
            m_infoButton->setContents(NBSourceListImages::named(image));
            if (m_infoButton->superlayer() != this)
                addSublayer(m_infoButton);
        } else if (m_infoButton->superlayer() == this) {
            m_infoButton->removeFromSuperlayer();
        }
        updatePillVisibility();
    }
    setNeedsLayout();
}

void NBSourceListNewsgroupRow::keyOrSelectionChanged() {
    TransactionScope scope(true);
    auto* group = sidebar::newsgroupNode(node().get());
    if (isSelected()) {
        m_labelLayer->setFont(sidebarFont(11, true));
        m_labelLayer->setForegroundColor(Qt::white);
        m_labelLayer->setShadowOpacity(1);
        if (m_infoButton)
            m_infoButton->setContents(NBSourceListImages::named("getinfo-selected"));
    } else {
        m_labelLayer->setFont(sidebarFont(11, group && group->newMessageCount() >= 1));
        m_labelLayer->setForegroundColor(Qt::black);
        m_labelLayer->setShadowOpacity(0);
        if (m_infoButton)
            m_infoButton->setContents(NBSourceListImages::named("getinfo-white"));
    }
    if (m_progressLayer)
        m_progressLayer->setIsSelected(isSelected());
}

double NBSourceListNewsgroupRow::indentation() const {
    double n = static_cast<double>(std::max<uint64_t>(indexPath().length(), 2));
    return 16 * n - 8;
}

void NBSourceListNewsgroupRow::layoutSublayers() {
    NBSourceListRow::layoutSublayers();
    TransactionScope scope(true);
    double w = bounds().width();
    double h = bounds().height();
    double x0 = indentation();
    m_iconLayer->setPosition(QPointF(x0, h / 2));
    double x1 = x0 + 16 + 6;
    double available = w - x1 - 2;
    if (m_progressLayer && m_progressLayer->superlayer() == this) {
        m_progressLayer->setPosition(QPointF(w - 2, h / 2));
        available -= m_progressLayer->bounds().width() + 2;
    } else if (isInfoButtonShown()) {
        m_infoButton->setPosition(QPointF(w - 3, h / 2 - 0.5));
        available -= m_infoButton->bounds().width() + 2;
    } else if (m_countLayer && !m_countLayer->isHidden()) {
        m_countLayer->setPosition(QPointF(w - 2, h / 2));
        available -= m_countLayer->bounds().width() + 2;
    }
    m_labelLayer->setPosition(QPointF(x1, h / 2));
    m_labelLayer->setBounds(QRectF(0, 0, std::max(0.0, available), 14));
    if (m_contextualHighlight)
        m_contextualHighlight->setBounds(QRectF(0, 0, w - 4, h - 4));
}

std::vector<ZCListRow::TrackingArea> NBSourceListNewsgroupRow::trackingAreasInRect(const QRectF& rect) {
    std::vector<TrackingArea> areas;
    if (!isForNewsgroupNode())
        return areas;
    double w = bounds().width();
    QRectF button(w - 18, 2, 16, 16);
    if (button.intersects(rect))
        areas.push_back({button, this, which("button")});
    if (bounds().intersects(rect))
        areas.push_back({bounds(), this, which("row")});
    return areas;
}

void NBSourceListNewsgroupRow::layerMouseEntered(QPointF point, const platform::Value& userInfo) {
    (void)point;
    std::string area = whichOf(userInfo);
    if (area == "button") {
        m_mouseOver = true;
        if (m_progressLayer && m_progressLayer->superlayer() == this)
            m_progressLayer->setMouseOver(true);
        else
            setInfoVisible(true, true);
    } else if (area == "row") {
        if (!(m_progressLayer && m_progressLayer->superlayer() == this))
            setInfoVisible(true, m_mouseOver);
    }
    if (m_controller)
        m_controller->rowHasMouseOver(*this);
}

void NBSourceListNewsgroupRow::layerMouseExited(QPointF point, const platform::Value& userInfo) {
    m_mouseOver = false;
    bool pie = m_progressLayer && m_progressLayer->superlayer() == this;
    std::string area = whichOf(userInfo);
    if (area == "button") {
        if (pie)
            m_progressLayer->setMouseOver(false);
        else
            setInfoVisible(bounds().contains(point), false);
    } else if (area == "row" && !pie) {
        setInfoVisible(false, false);
    }
}
