// SPDX-License-Identifier: MIT
// Structure, properties, row making and responder actions of the list view.
#include "ZCLayerListView.h"

#include "ActionItems.h"
#include "LayerDelegate.h"
#include "Log.h"
#include "TransactionScope.h"
#include "Uuid.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListViewState.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListAccessibility.h"
#include "ZCListRow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScreen>
#include <QStyle>

namespace {

// Draws the plain rows the view makes when its delegate makes none.
class PlainRowDrawer : public LayerDelegate {
public:
    explicit PlainRowDrawer(ZCLayerListView& view) : m_view(view) {}
    void drawLayer(Layer& layer, QPainter& painter) override {
        auto* row = dynamic_cast<ZCListRow*>(&layer);
        // The path is what the delegate draws by. An empty one belongs to the root level, so a row
        // that has it was never given its place.
        if (!row || row->indexPath().isEmpty()) {
            platform::conditionFailed("layer has us as delegate, but no index path is set");
            return;
        }
        ZCLayerListViewDelegate* d = m_view.delegate();
        // A false answer means the delegate did not draw the row; that is reported just like
        // having no delegate at all.
        if (!d || !d->layerListViewDrawLayer(m_view, *row, row->indexPath(), painter))
            platform::conditionFailed(
                "Expected delegate to implement layerListView:drawLayer:atIndexPath:inContext: "
                "if it doesn't implement layerListView:layerForItem:indexPath:");
    }

private:
    ZCLayerListView& m_view;
};

} // namespace

ZCLayerListView::ZCLayerListView(QWidget* parent)
    : QWidget(parent), m_mouse(std::make_unique<MouseState>()),
      m_plainDrawer(std::make_unique<PlainRowDrawer>(*this)) {
    // The selected objects follow from the selected paths, so a change of the paths counts as a
    // change of both keys.
    setKeysAffectingValue(ZCLayerListViewSelectedObjectsName, {ZCLayerListViewSelectionIndexPathsName});
    m_rootLayer = ZCLayerListLayer::create();
    m_rootLayer->setIndexPath(ZCIndexPath());
    // The content view's y axis points up, so this anchor is the level's top-left corner: the
    // level keeps its top edge in place and grows downward as its height changes.
    m_rootLayer->setAnchorPoint(QPointF(0, 1));
    m_rootLayer->setBounds(QRectF(0, 0, width(), 0));
    m_rootLayer->setName("root list");
    m_contentView = new ZCLayerListContentView(*this);
    // Comes after the bounds are set and the content view exists, as rootLayerBoundsChanged()
    // works on the content view.
    m_rootLayer->setView(this);
    m_contentView->setGeometry(0, 0, width(), height());
    setFocusPolicy(Qt::StrongFocus);
    // A fresh identifier per view makes the type differ between lists, so a drag of this list's
    // own rows can be told from one begun in another list.
    m_localDragType =
        QStringLiteral("ZCLayerListViewDrag-") + QString::fromStdString(platform::Uuid::createString());
    ZCListAccessibility::viewCreated(*this);
}

ZCLayerListView::~ZCLayerListView() {
    ZCListAccessibility::widgetGone(*this);
    m_alive.reset();
    // The warmer works in the background on memory reserved for the top-level rows, so it has to
    // stop before that memory goes with the members.
    m_pageWarmer.stop();
    unbind(ZCLayerListViewArrangedContentsName);
    clearEditTimer();
    if (m_removeHiddenTimer)
        m_removeHiddenTimer->invalidate();
    if (m_retireTimer)
        m_retireTimer->invalidate();
    if (m_mouse->autoscroll)
        m_mouse->autoscroll->invalidate();
    for (const std::shared_ptr<platform::Timer>& timer : m_expandTimers)
        timer->invalidate();
    m_childObservers.clear();
    // Rows must not call back into a view that is going away.
    m_rootLayer->setView(nullptr);
}

Layer* ZCLayerListView::contentLayer() const {
    return m_contentLayerBuilt ? &m_contentView->rootLayer() : nullptr;
}

double ZCLayerListView::scaleFactor() {
    QScreen* screen = QApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void ZCLayerListView::buildContentLayer() {
    if (m_contentLayerBuilt)
        return;
    // Set before the layers are put together, so contentLayer() already answers with the root
    // layer during the calls below.
    m_contentLayerBuilt = true;
    TransactionScope quiet(true);
    m_contentView->syncRootSize();
    Layer& content = m_contentView->rootLayer();
    // Takes away the colour's action before the first colour is set, so that changes of background
    // show at once.
    content.setAction(LayerProperty::BackgroundColor, std::nullopt);
    content.addSublayer(m_rootLayer);
    updateBackgroundColor();
    // A background layer given before the tree was built was only stored by setBackgroundLayer();
    // it joins the tree here. Its z position of -1 keeps it behind the rows although it is added
    // after them.
    if (m_backgroundLayer) {
        m_backgroundLayer->setBounds(QRectF(0, 0, m_contentView->width(), m_contentView->height()));
        content.addSublayer(m_backgroundLayer);
    }
    // A split root fills the view from the start; growing it from nothing
    // with the first rows would animate, hiding them until that ends.
    m_rootLayer->setBounds(
        QRectF(0, 0, m_contentView->width(), m_rootLayer->gapRow() != -1 ? contentViewHeight() : 0));
    // With the anchor at the top-left corner, this puts the top of the list at the top edge of the
    // view.
    m_rootLayer->setPosition(QPointF(0, contentViewHeight()));
}

void ZCLayerListView::setHeaderView(QWidget* header) {
    m_headerView = header;
    if (header) {
        header->setParent(this);
        // Qt hides a widget when its parent is set, so the visibility has to be applied after
        // setParent().
        header->setVisible(m_headerVisible);
    }
    resizeSubviews();
}

void ZCLayerListView::setHeaderVisible(bool flag) {
    m_headerVisible = flag;
    if (m_headerView)
        m_headerView->setVisible(flag);
    resizeSubviews();
}

void ZCLayerListView::setAcceptsFirstResponder(bool flag) {
    m_acceptsFirstResponder = flag;
    setFocusPolicy(flag ? Qt::StrongFocus : Qt::NoFocus);
}

// The inactive colour is used only when one is set and the window is not active; otherwise the
// normal colour is, and white stands in when that is not valid.
void ZCLayerListView::updateBackgroundColor() {
    bool main = isActiveWindow();
    QColor color =
        m_inactiveBackgroundColor.isValid() && !main ? m_inactiveBackgroundColor : m_backgroundColor;
    if (!color.isValid())
        color = Qt::white;
    m_contentView->setBackgroundColor(color);
}

void ZCLayerListView::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    // In an inactive window that shows its own inactive colour, the new colour is only stored;
    // changeEvent() brings it in once the window becomes active.
    if (isActiveWindow() || !m_inactiveBackgroundColor.isValid())
        updateBackgroundColor();
}

void ZCLayerListView::setInactiveBackgroundColor(const QColor& color) {
    m_inactiveBackgroundColor = color;
    if (color.isValid() && !isActiveWindow())
        updateBackgroundColor();
}

void ZCLayerListView::setBackgroundLayer(LayerPtr layer) {
    // The old layer has to leave the tree while the view still holds it. Passing nullptr ends
    // there and leaves no background layer.
    if (m_backgroundLayer)
        m_backgroundLayer->removeFromSuperlayer();
    m_backgroundLayer = std::move(layer);
    if (!m_backgroundLayer)
        return;
    TransactionScope quiet(true);
    m_backgroundLayer->setZPosition(-1.0);
    m_backgroundLayer->setNeedsDisplayOnBoundsChange(true);
    m_backgroundLayer->setAnchorPoint(QPointF(0, 0));
    m_backgroundLayer->setPosition(QPointF(0, 0));
    m_backgroundLayer->setBounds(QRectF(0, 0, m_contentView->width(), m_contentView->height()));
    m_backgroundLayer->setAutoresizingMask(Layer::WidthSizable | Layer::HeightSizable);
    // Before the tree is built the layer is only kept; buildContentLayer() adds it later.
    if (m_contentLayerBuilt)
        m_contentView->rootLayer().addSublayer(m_backgroundLayer);
}

void ZCLayerListView::setGapRow(RowIndex row) {
    m_rootLayer->setGapRow(row);
    // A split changes the height the root level needs. Before the tree is built nothing is fitted,
    // because buildContentLayer() reads the gap row itself.
    if (m_contentLayerBuilt)
        fitRootLayerToContentView();
}

void ZCLayerListView::setMenu(QMenu* menu, ActionItems* items) {
    m_menu = menu;
    m_menuItems = items;
}

std::vector<std::shared_ptr<ZCListRow>> ZCLayerListView::allRows() const {
    std::vector<std::shared_ptr<ZCListRow>> out;
    // Covers rows inside collapsed sublists too, but only rows already made; none are made for
    // this call.
    m_rootLayer->allRows(out, false);
    return out;
}

std::vector<std::shared_ptr<ZCListRow>> ZCLayerListView::allExpandedRows() const {
    std::vector<std::shared_ptr<ZCListRow>> out;
    m_rootLayer->allRows(out, true);
    return out;
}

// ---- Rows

double ZCLayerListView::estimatedRowHeight() const {
    // Until a positive estimate has been stored, rows count as 20 points high.
    return m_rowHeightEstimate > 0 ? m_rowHeightEstimate : 20;
}

std::shared_ptr<ZCListRow> ZCLayerListView::makeRow(ZCLayerListLayer& level, RowIndex index) {
    return makeRowFor(level.itemAt(index),
                      level.indexPath().indexPathByAddingIndex(static_cast<uint64_t>(index)));
}

void ZCLayerListView::rowWillBeAdded(ZCListRow& row) {
    if (m_delegate)
        m_delegate->layerListViewRowWillBecomeVisible(*this, row);
}

void ZCLayerListView::rowWasRemoved(ZCListRow& row) {
    if (m_delegate)
        m_delegate->layerListViewRowDidBecomeHidden(*this, row);
}

void ZCLayerListView::noteRowHeightsChanged(ZCLayerListLayer& level) {
    m_heightsChanged = true;
    // A level is queued once, however many of its rows change. The queue holds plain pointers and
    // does not keep a level alive.
    if (std::find(m_dirtyLevels.begin(), m_dirtyLevels.end(), &level) == m_dirtyLevels.end())
        m_dirtyLevels.push_back(&level);
}

void ZCLayerListView::rootLayerBoundsChanged() {
    if (!m_contentView)
        return;
    m_contentsHeight = m_rootLayer->frame().height();
    sizeToContents();
    // While contents are being replaced the visible rows are not worked out here; the height and
    // scroller are still updated.
    if (!m_isSettingContents)
        updateVisibleRowPaths();
}

// Lists and selections are answered as counts, not as their elements: selecting row 4 instead of
// row 2 gives 1 both times. Observers that need the paths or items ask the view's own getters. An
// unknown key gives an empty value.
platform::Value ZCLayerListView::valueForKey(std::string_view key) const {
    if (key == ZCLayerListViewSelectionIndexPathsName || key == ZCLayerListViewSelectedObjectsName)
        return static_cast<int64_t>(m_selectionIndexPaths.size());
    if (key == ZCLayerListViewArrangedContentsName)
        return static_cast<int64_t>(m_arrangedContents.size());
    if (key == ZCLayerListViewVisibleRowPathsName)
        return static_cast<int64_t>(m_visibleRowPaths.size());
    if (key == ZCLayerListViewLastSelectionName)
        return m_lastSelection ? platform::Value(m_lastSelection->description()) : platform::Value();
    if (key == "isFirstResponder")
        return m_isFirstResponder;
    return {};
}

// ---- Widget events

void ZCLayerListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The subviews come first, since fitting the root level reads the content view's new size.
    resizeSubviews();
    if (m_contentLayerBuilt)
        fitRootLayerToContentView();
}

void ZCLayerListView::fitRootLayerToContentView() {
    TransactionScope quiet(true);
    QRectF b = m_rootLayer->bounds();
    double h = b.height();
    // Without a split only the width changes. With one, the level fills at least the view: in a
    // view 400 high, contents of 250 give 400 and contents of 900 give 900.
    if (m_rootLayer->gapRow() != -1)
        h = std::max(m_contentView->height() * 1.0, m_rootLayer->contentsHeight());
    m_rootLayer->setBounds(QRectF(b.topLeft(), QSizeF(m_contentView->width(), h)));
    // Rows are laid out for the new width first, then the scroller is matched to the resulting
    // height, and last the visible rows are found from the final positions.
    m_rootLayer->layoutToRootWithAnimation(false);
    sizeToContents();
    updateVisibleRowPaths();
}

void ZCLayerListView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    setValueNotifying("isFirstResponder", m_isFirstResponder, true);
}

void ZCLayerListView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    setValueNotifying("isFirstResponder", m_isFirstResponder, false);
}

void ZCLayerListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends this both when the window becomes active and when it stops being so; an open rename
    // is committed either way.
    if (event->type() == QEvent::ActivationChange) {
        if (m_editor)
            commitEditor();
        updateBackgroundColor();
    }
}

// ---- Responder

bool ZCLayerListView::implements(Action action) const {
    static const Action kSelectAll = Action::named("selectAll:");
    static const Action kPageUp = Action::named("pageUp:");
    static const Action kPageDown = Action::named("pageDown:");
    static const Action kScrollPageUp = Action::named("scrollPageUp:");
    static const Action kScrollPageDown = Action::named("scrollPageDown:");
    static const Action kCancelOperation = Action::named("cancelOperation:");
    return action == kSelectAll || action == kPageUp || action == kPageDown || action == kScrollPageUp ||
           action == kScrollPageDown || action == kCancelOperation;
}

void ZCLayerListView::perform(Action action, void* sender) {
    (void)sender;
    // The scrollPage actions do the same as the page actions. A name not listed does nothing.
    const std::string& name = action.name();
    if (name == "selectAll:")
        selectAll();
    else if (name == "pageUp:" || name == "scrollPageUp:")
        pageUp();
    else if (name == "pageDown:" || name == "scrollPageDown:")
        pageDown();
    else if (name == "cancelOperation:")
        cancelEditing();
}
