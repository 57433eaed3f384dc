// SPDX-License-Identifier: MIT
#include "NBTransferListRow.h"

#include "NBTransferImages.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCControlScale.h"
#include "ZCMainThreadCheck.h"
#include "ZCProgressBarLayer.h"

namespace {

// Builds the layers of a transfer row and keeps them in step with its state. The constructor lays
// out icon, texts, bar and button once; later calls change those layers in place, apart from the
// failure badge, which is made and removed as needed. The row state and the pointer flag together
// choose the button's image, while the badge's presence also decides whether progress updates may
// show the bar. Selection and striping share the background, so both paths work it out from the
// same two facts.
QFont rowFont(double size) {
    QFont font;
    font.setPixelSize(int(size));
    return font;
}

const QColor& greyText() {
    static const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5, 1);
    return grey;
}

// Anchoring at the corner makes a text layer's position its left edge, which the shift in
// setIndented() relies on. The width-sizable mask set here is also what marks a layer there as one
// to be narrowed.
std::shared_ptr<TextLayer> makeText(double size) {
    auto text = TextLayer::create();
    listview::updateScale(*text);
    text->setAnchorPoint(QPointF(0, 0));
    text->setFont(rowFont(size));
    text->setFontSize(size);
    text->setTruncationMode(TextLayer::Truncation::Tail);
    text->setAutoresizingMask(Layer::WidthSizable);
    text->setAction(LayerProperty::Contents, std::nullopt);
    return text;
}

} // namespace

const Action& NBTransferListRow::stopAction() {
    static const Action action = Action::named("stopButtonClicked:");
    return action;
}

const Action& NBTransferListRow::retryAction() {
    static const Action action = Action::named("retryButtonClicked:");
    return action;
}

const Action& NBTransferListRow::showAction() {
    static const Action action = Action::named("showInFinderButtonClicked:");
    return action;
}

const QColor& NBTransferListRow::alternatingColor() {
    static const QColor color = QColor::fromRgbF(0.924, 0.949, 0.997, 1);
    return color;
}

// The positions fit the 500-wide starting bounds: texts run from 52 to 242, the bar from 249 to
// 474 and the button from 478 to 492. Bar and button are anchored at their right edge and have a
// flexible left margin, so they keep their distance from the row's right side when it is resized.
NBTransferListRow::NBTransferListRow() {
    TransactionScope scope(true);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 500, kRowHeight));
    setBackgroundColor(Qt::white);
    m_iconLayer = Layer::create();
    m_iconLayer->setAnchorPoint(QPointF(0, 0.5));
    m_iconLayer->setBounds(QRectF(0, 0, 32, 32));
    m_iconLayer->setPosition(QPointF(16, 20));
    m_titleLayer = makeText(11);
    m_titleLayer->setBounds(QRectF(0, 0, 190, 14));
    m_titleLayer->setPosition(QPointF(52, 21));
    m_titleLayer->setForegroundColor(Qt::black);
    m_statusTextLayer = makeText(10);
    m_statusTextLayer->setBounds(QRectF(0, 0, 190, 14));
    m_statusTextLayer->setPosition(QPointF(52, 6));
    m_statusTextLayer->setForegroundColor(greyText());
    m_progressBarLayer = ZCProgressBarLayer::create();
    m_progressBarLayer->setAnchorPoint(QPointF(1, 0.5));
    m_progressBarLayer->setBounds(QRectF(0, 0, 225, 12));
    m_progressBarLayer->setPosition(QPointF(474, 20));
    m_progressBarLayer->setAutoresizingMask(Layer::MinXMargin);
    m_buttonLayer = ZCButtonLayer::create();
    m_buttonLayer->setAnchorPoint(QPointF(1, 0.5));
    m_buttonLayer->setBounds(QRectF(0, 0, 14, 14));
    m_buttonLayer->setPosition(QPointF(492, 20));
    m_buttonLayer->setAutoresizingMask(Layer::MinXMargin);
    m_buttonLayer->setAction(stopAction());
    addSublayer(m_iconLayer);
    addSublayer(m_titleLayer);
    addSublayer(m_statusTextLayer);
    addSublayer(m_progressBarLayer);
    addSublayer(m_buttonLayer);
    // The state starts as Running without a setState() call, so the button needs its first image
    // from here.
    updateButtonImage();
}

NBTransferListRow::~NBTransferListRow() = default;

void NBTransferListRow::setActionTarget(Responder* target) {
    m_buttonLayer->setTarget(target);
}

// Action and image change together here, so the button cannot show one state and send the action
// of another.
void NBTransferListRow::setState(NBTransferRowState state) {
    m_state = state;
    switch (state) {
    case NBTransferRowState::Running:
        m_buttonLayer->setAction(stopAction());
        break;
    case NBTransferRowState::Retryable:
        m_buttonLayer->setAction(retryAction());
        break;
    case NBTransferRowState::Finished:
        m_buttonLayer->setAction(showAction());
        break;
    }
    updateButtonImage();
}

// Leaves an existing badge in place; a row that had failed needs clearError() as well. As
// clearError() shows the bar again, it has to come before this call.
void NBTransferListRow::setFinished() {
    setState(NBTransferRowState::Finished);
    m_progressBarLayer->setProgress(1);
    setProgressBarHidden(true);
}

void NBTransferListRow::retry() {
    setState(NBTransferRowState::Running);
    clearError();
}

void NBTransferListRow::setRetryable() {
    setState(NBTransferRowState::Retryable);
}

void NBTransferListRow::setCancelled() {
    setRetryable();
    setProgressBarHidden(true);
}

// The badge layer doubles as the record that the row has failed, and an existing one is kept, so
// this can be called at every refresh. The button's state is not touched: offering a retry takes a
// separate setRetryable().
void NBTransferListRow::setErrored() {
    setProgressBarHidden(true);
    if (!m_iconBadgeLayer) {
        TransactionScope scope(true);
        m_iconBadgeLayer = Layer::create();
        m_iconBadgeLayer->setAnchorPoint(QPointF(0, 0.5));
        m_iconBadgeLayer->setBounds(QRectF(0, 0, 14, 14));
        // Placed from the icon's current position so that it also fits an indented row: with the
        // icon at (16, 20) the badge goes to (36, 7), and with the icon at 32 it goes to 52.
        m_iconBadgeLayer->setPosition(m_iconLayer->position() + QPointF(20, -13));
        m_iconBadgeLayer->setZPosition(5);
        m_iconBadgeLayer->setContents(NBTransferImages::named("dl-failedbadge"));
        addSublayer(m_iconBadgeLayer);
    }
}

// Shows the bar even when there was no badge, so a caller with a complete transfer has to hide it
// again afterwards, as setProgress(1) does.
void NBTransferListRow::clearError() {
    if (m_iconBadgeLayer) {
        m_iconBadgeLayer->removeFromSuperlayer();
        m_iconBadgeLayer.reset();
    }
    setProgressBarHidden(false);
}

// The image name is put together from state and pointer, for example "transfer-retry-active" for a
// retryable row with the pointer over its button.
void NBTransferListRow::updateButtonImage() {
    const char* base = m_state == NBTransferRowState::Running     ? "transfer-cancel"
                       : m_state == NBTransferRowState::Retryable ? "transfer-retry"
                                                                  : "transfer-show";
    std::string name = base;
    if (m_mouseOverButton)
        name += "-active";
    TransactionScope scope(true);
    m_buttonLayer->setContents(NBTransferImages::named(name));
}

void NBTransferListRow::setProgressBarHidden(bool hidden) {
    m_progressHidden = hidden;
    m_progressBarLayer->setHidden(hidden);
}

bool NBTransferListRow::isProgressBarShown() const {
    return !m_progressBarLayer->isHidden();
}

// Only a value of exactly 1 counts as complete and hides the bar; 0.99 still shows it.
void NBTransferListRow::setProgress(float progress) {
    listview::checkMainThread(__func__);
    TransactionScope scope(true);
    m_progressBarLayer->setProgress(progress);
    // A failed row keeps its bar hidden until clearError().
    setProgressBarHidden(progress == 1.0f || m_iconBadgeLayer);
}

void NBTransferListRow::setStatusText(const QString& text) {
    listview::checkMainThread(__func__);
    // Status is refreshed repeatedly, often with the same words; an unchanged text leaves the
    // layer alone.
    if (m_statusTextLayer->string() == text)
        return;
    TransactionScope scope(true);
    m_statusTextLayer->setString(text);
}

void NBTransferListRow::setIcon(const QImage& image) {
    TransactionScope scope(true);
    m_iconLayer->setContents(image);
}

void NBTransferListRow::setTitle(const QString& title) {
    if (m_titleLayer->string() == title)
        return;
    TransactionScope scope(true);
    m_titleLayer->setString(title);
}

// The icon's x position is the only record of indentation: 16 for a plain row, 32 for an indented
// one. Moving the icon anywhere else would break this test.
bool NBTransferListRow::isIndented() const {
    return m_iconLayer->position().x() > 16;
}

void NBTransferListRow::setIndented(bool indented) {
    // The shift below is relative, so applying it twice would move the layers twice.
    if (indented == isIndented())
        return;
    const double dx = indented ? kIndent : -kIndent;
    TransactionScope scope(true);
    for (Layer* layer : {m_iconLayer.get(), m_iconBadgeLayer.get(), static_cast<Layer*>(m_titleLayer.get()),
                         static_cast<Layer*>(m_statusTextLayer.get())}) {
        if (!layer)
            continue;
        layer->setPosition(layer->position() + QPointF(dx, 0));
        // Narrowing a text by the distance it moved keeps its right edge in place: at the starting
        // size, x goes from 52 to 68 and width from 190 to 174, still ending at 242. Without this
        // the text would run into the bar.
        if (layer->autoresizingMask() & Layer::WidthSizable) {
            QRectF b = layer->bounds();
            b.setWidth(std::max(0.0, b.width() - dx));
            layer->setBounds(b);
        }
    }
}

// The choice is stored even while the row is selected, so keyOrSelectionChanged() can bring the
// stripe back once the selection ends.
void NBTransferListRow::setAlternatingBackground(bool alternate) {
    m_alternate = alternate;
    TransactionScope scope(true);
    if (isSelected())
        setBackgroundColor(Qt::transparent);
    else
        setBackgroundColor(alternate ? alternatingColor() : QColor(Qt::white));
}

void NBTransferListRow::keyOrSelectionChanged() {
    TransactionScope scope(true);
    if (isSelected()) {
        m_titleLayer->setForegroundColor(Qt::white);
        m_statusTextLayer->setForegroundColor(Qt::white);
        setBackgroundColor(Qt::transparent);
    } else {
        m_titleLayer->setForegroundColor(Qt::black);
        m_statusTextLayer->setForegroundColor(greyText());
        setBackgroundColor(m_alternate ? alternatingColor() : QColor(Qt::white));
    }
}

// The button's frame is the only area tracked, which is why the enter and exit handlers below can
// take any event as being about the button without checking the point.
std::vector<ZCListRow::TrackingArea> NBTransferListRow::trackingAreasInRect(const QRectF& rect) {
    const QRectF button = m_buttonLayer->frame();
    if (!button.intersects(rect))
        return {};
    return {TrackingArea{button, nullptr, {}}};
}

void NBTransferListRow::layerMouseEntered(QPointF, const platform::Value&) {
    m_mouseOverButton = true;
    updateButtonImage();
}

void NBTransferListRow::layerMouseExited(QPointF, const platform::Value&) {
    m_mouseOverButton = false;
    updateButtonImage();
}
