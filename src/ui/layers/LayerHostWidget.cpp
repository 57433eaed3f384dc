// SPDX-License-Identifier: MIT
#include "LayerHostWidget.h"

#include "Animator.h"
#include "LayerCompositor.h"
#include "TransactionScope.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

LayerHostWidget::LayerHostWidget(QWidget* parent) : QWidget(parent), m_root(Layer::create()) {
    // The root follows the widget at once.
    m_root->setAction(LayerProperty::Bounds, std::nullopt);
    m_root->setAction(LayerProperty::Position, std::nullopt);
    m_root->setAction(LayerProperty::AnchorPoint, std::nullopt);
    m_root->setAnchorPoint(QPointF(0, 0));
    m_root->setBounds(QRectF(0, 0, width(), height()));
    m_root->setName("root");
    m_root->m_host = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { frameTick(); });
}

LayerHostWidget::~LayerHostWidget() {
    m_root->m_host = nullptr;
    for (const LayerPtr& layer : m_changed) {
        if (layer->hostState().queuedBy == this)
            layer->hostState().queuedBy = nullptr;
    }
}

void LayerHostWidget::setBackgroundColor(const QColor& color) {
    m_background = color;
    m_fullRepaint = true;
    scheduleFlush();
}

QTransform LayerHostWidget::rootToDevice() const {
    // The root's superlayer space is y-up over the widget.
    double dpr = devicePixelRatioF();
    return QTransform(1, 0, 0, -1, 0, height()) * QTransform::fromScale(dpr, dpr);
}

QPointF LayerHostWidget::rootSpacePoint(QPointF p) const {
    return QPointF(p.x(), height() - p.y());
}

void LayerHostWidget::syncRootSize() {
    QRectF wanted(0, 0, width(), height());
    if (m_root->bounds() != wanted) {
        TransactionScope quiet(true);
        m_root->setBounds(wanted);
    }
}

Layer* LayerHostWidget::layerAt(QPointF widgetPoint) {
    syncRootSize();
    return m_root->hitTest(rootSpacePoint(widgetPoint));
}

bool LayerHostWidget::routeMouse(MouseOperation op, const LayerMouseEvent& event) {
    syncRootSize();
    QPointF q = rootSpacePoint(event.hostPoint);
    LayerPtr keep; // a handler may take the layer out of the tree
    for (Layer* l = m_root->hitTest(q); l; l = l->superlayer()) {
        auto* responder = dynamic_cast<LayerResponder*>(l);
        if (!responder)
            continue;
        keep = l->weak_from_this().lock();
        QPointF local = l->convertPointFrom(q, nullptr);
        bool handled = false;
        switch (op) {
        case MouseOperation::Down:
            handled = responder->layerMouseDown(event, local);
            break;
        case MouseOperation::Dragged:
            handled = responder->layerMouseDragged(event, local);
            break;
        case MouseOperation::Up:
            handled = responder->layerMouseUp(event, local);
            break;
        }
        if (handled)
            return true;
    }
    return false;
}

bool LayerHostWidget::routeQtMouse(MouseOperation op, QMouseEvent* event) {
    LayerMouseEvent e{event->position(), event->button(), event->modifiers(),
                      event->type() == QEvent::MouseButtonDblClick ? 2 : 1};
    if (routeMouse(op, e)) {
        event->accept();
        return true;
    }
    event->ignore();
    return false;
}

void LayerHostWidget::mousePressEvent(QMouseEvent* event) {
    routeQtMouse(MouseOperation::Down, event);
}

void LayerHostWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) {
        event->ignore();
        return;
    }
    routeQtMouse(MouseOperation::Dragged, event);
}

void LayerHostWidget::mouseReleaseEvent(QMouseEvent* event) {
    routeQtMouse(MouseOperation::Up, event);
}

void LayerHostWidget::layerChanged(Layer* layer, bool movedOnly) {
    Layer::HostState& st = layer->hostState();
    if (st.queuedBy != this) {
        LayerPtr shared = layer->weak_from_this().lock();
        if (shared) {
            st.queuedBy = this;
            st.onlyMoved = movedOnly;
            m_changed.push_back(std::move(shared));
        } else {
            m_fullRepaint = true; // a layer not held by a LayerPtr: repaint everything
        }
    } else {
        st.onlyMoved = st.onlyMoved && movedOnly;
    }
    scheduleFlush();
}

void LayerHostWidget::layerRemoved(Layer* layer) {
    if (layer->hostState().painted && !m_forgetOldAreas)
        m_pending += layer->hostState().paintedRect.toAlignedRect();
    // Its recorded areas mean nothing in another tree.
    std::vector<Layer*> stack{layer};
    while (!stack.empty()) {
        Layer* l = stack.back();
        stack.pop_back();
        l->hostState().painted = false;
        for (const LayerPtr& s : l->sublayers())
            stack.push_back(s.get());
    }
    scheduleFlush();
}

namespace {

// An image of the given size over the store's memory. The store grows and
// never shrinks: a widget that narrows and widens again (a scroller coming
// and going) repaints into memory already in use, where fresh memory costs
// milliseconds a screen in page faults the first time it is drawn into.
QImage imageOver(QImage& store, QSize size) {
    if (store.width() < size.width() || store.height() < size.height())
        store = QImage(size.expandedTo(store.size()), QImage::Format_ARGB32_Premultiplied);
    if (size.isEmpty())
        return QImage();
    return QImage(store.bits(), size.width(), size.height(), store.bytesPerLine(), store.format());
}

QRegion uniteRange(const std::vector<QRect>& rects, size_t begin, size_t end) {
    if (end - begin == 1)
        return QRegion(rects[begin]);
    size_t mid = begin + (end - begin) / 2;
    return uniteRange(rects, begin, mid).united(uniteRange(rects, mid, end));
}

} // namespace

bool LayerHostWidget::movedLayerAreas(Layer& layer, LayerCompositor::DeviceAreas& device,
                                      std::vector<QRect>& areas) {
    Layer::HostState& st = layer.hostState();
    if (!st.painted || layer.isHidden())
        return false;
    const QTransform& m = device.deviceTransform(layer);
    const Layer::DevicePlace place = Layer::DevicePlace::of(m);
    const QRectF bounds = layer.presentedBounds();
    // Moved in its superlayer's space and back on screen (a list growing
    // below its rows, which move up by as much as it scrolls down).
    if (place == st.paintedPlace && bounds == st.paintedBounds)
        return true;
    // Anything drawn in the layer's own area, or drawn as a group, moves with it.
    const QColor background = layer.presentedBackgroundColor();
    if (layer.drawsInContext() || !layer.contents().isNull() ||
        (background.isValid() && background.alpha() > 0) || layer.presentedBorderWidth() > 0 ||
        layer.presentedShadowOpacity() > 0 || layer.mask() || layer.presentedOpacity() < 1 ||
        !place.upright || !st.paintedPlace.upright)
        return false;
    if (layer.masksToBounds()) {
        // The sublayers show through another window: repaint where it grew or shrank.
        if (layer.presentedCornerRadius() > 0)
            return false;
        const QRect now = m.mapRect(bounds).toAlignedRect().adjusted(-2, -2, 2, 2);
        const QRect before = st.paintedRect.toAlignedRect();
        for (const QRect& r : QRegion(now).xored(QRegion(before)))
            areas.push_back(r.adjusted(-2, -2, 2, 2));
    }
    for (const LayerPtr& sub : layer.sublayers()) {
        if (sub->isHidden())
            continue;
        Layer::HostState& sst = sub->hostState();
        if (sst.painted && Layer::DevicePlace::of(device.deviceTransform(*sub)) == sst.paintedPlace &&
            sub->presentedBounds() == sst.paintedBounds)
            continue;
        if (sst.painted)
            areas.push_back(sst.paintedRect.toAlignedRect());
        areas.push_back(device.subtreeRect(*sub).toAlignedRect());
    }
    return true;
}

QRegion LayerHostWidget::unitedAreas(std::vector<QRect>& rects) {
    // Adding hundreds of rectangles to a region one by one costs more than
    // painting them (many small animated layers, such as the bars of running
    // spinners). Rectangles that overlap one another are merged into their
    // bounding box first, the rest united pairwise.
    std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
    if (rects.empty())
        return QRegion();
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    std::vector<QRect> merged;
    merged.reserve(rects.size());
    for (const QRect& r : rects) {
        bool absorbed = false;
        // Only the last few: sorted by top, overlapping neighbours are close.
        size_t from = merged.size() > 8 ? merged.size() - 8 : 0;
        for (size_t i = merged.size(); i-- > from;) {
            if (merged[i].intersects(r)) {
                merged[i] |= r;
                absorbed = true;
                break;
            }
        }
        if (!absorbed)
            merged.push_back(r);
    }
    return uniteRange(merged, 0, merged.size());
}

std::vector<QRect> LayerHostWidget::clusters(const QRegion& region) {
    // Columns: rectangles whose horizontal spans overlap share a box (the
    // same control in row after row). At most four boxes, the closest
    // columns joined first; each box costs a walk of the tree.
    std::vector<QRect> rects(region.begin(), region.end());
    std::sort(rects.begin(), rects.end(), [](const QRect& x, const QRect& y) { return x.left() < y.left(); });
    std::vector<QRect> columns;
    for (const QRect& r : rects) {
        if (!columns.empty() && r.left() <= columns.back().right())
            columns.back() |= r;
        else
            columns.push_back(r);
    }
    while (columns.size() > 4) {
        size_t closest = 0;
        for (size_t i = 1; i + 1 < columns.size(); ++i) {
            if (columns[i + 1].left() - columns[i].right() <
                columns[closest + 1].left() - columns[closest].right())
                closest = i;
        }
        columns[closest] |= columns[closest + 1];
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    return columns;
}

void LayerHostWidget::scheduleFlush() {
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { flush(); }, Qt::QueuedConnection);
}

void LayerHostWidget::frameTick() {
    if (!Animator::tick())
        m_frameTimer.stop();
    flush();
}

void LayerHostWidget::flush() {
    m_flushScheduled = false;
    syncRootSize();
    m_root->layoutIfNeeded();
    double dpr = devicePixelRatioF();
    QSize deviceSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (m_backing.size() != deviceSize) {
        const QSize stored = m_backingStore.size();
        m_backing = imageOver(m_backingStore, deviceSize);
        m_fullRepaint = true;
        // The scratch image is first needed by a partial repaint, often one
        // that the user waits for: its memory is made ready now, apart.
        if (m_backingStore.size() != stored)
            QMetaObject::invokeMethod(
                this, [this] { prepareScratch(); }, Qt::QueuedConnection);
    }
    QRegion region = m_pending;
    m_pending = QRegion();
    QTransform rootDevice = rootToDevice();
    auto changed = std::move(m_changed);
    m_changed.clear();
    std::vector<QRect> areas;
    areas.reserve(changed.size() * 2);
    LayerCompositor::DeviceAreas device(rootDevice);
    for (const LayerPtr& layer : changed) {
        Layer::HostState& st = layer->hostState();
        if (st.queuedBy == this)
            st.queuedBy = nullptr;
        if (layer->host() != this)
            continue;
        if (st.onlyMoved && !m_forgetOldAreas && movedLayerAreas(*layer, device, areas))
            continue;
        if (st.painted && !m_forgetOldAreas)
            areas.push_back(st.paintedRect.toAlignedRect());
        areas.push_back(device.subtreeRect(*layer).toAlignedRect());
    }
    region += unitedAreas(areas);
    QRect all(QPoint(0, 0), deviceSize);
    if (m_fullRepaint) {
        region = all;
        m_fullRepaint = false;
    }
    region &= all;
    m_lastRegion = region;
    if (!region.isEmpty()) {
        if (region == QRegion(all)) {
            paintRegion(m_backing, all, true);
        } else {
            // Draw into a scratch image, then take only the changed area.
            if (m_scratch.size() != deviceSize)
                m_scratch = imageOver(m_scratchStore, deviceSize);
            // Apart changes (a column of spinners and a column of progress
            // bars) are drawn as separate areas, not as one box round both.
            // Layers touching an area draw whole and so spill over the
            // others: each area's part is taken before the next is drawn.
            bool first = true;
            QPainter copy(&m_backing);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& cluster : clusters(region)) {
                paintRegion(m_scratch, cluster, first, !first);
                first = false;
                for (const QRect& r : region& cluster)
                    copy.drawImage(r.topLeft(), m_scratch, r);
            }
        }
        // Widget coordinates for update(): the backing is in device pixels.
        update(QTransform::fromScale(1 / dpr, 1 / dpr).map(region).boundingRect().adjusted(-1, -1, 1, 1));
    }
    if (Animator::isRunning() && !m_frameTimer.isActive())
        m_frameTimer.start();
}

void LayerHostWidget::prepareScratch() {
    const QSize size = m_backingStore.size();
    if (m_scratchStore.width() >= size.width() && m_scratchStore.height() >= size.height())
        return;
    m_scratch = QImage();
    m_scratchStore = QImage(size.expandedTo(m_scratchStore.size()), QImage::Format_ARGB32_Premultiplied);
    m_scratchStore.fill(m_background);
}

void LayerHostWidget::paintRegion(QImage& target, const QRect& area, bool record, bool recordsFresh) {
    if (target.isNull())
        return; // an empty widget has nothing to show
    // Never clip the shapes: Qt's rasterizer gives edges cut by a clip slightly
    // different coverage, and a partial repaint must match a full one. Layers
    // away from the area are skipped; those touching it draw whole.
    QPainter painter(&target);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area, m_background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    LayerCompositor::paint(*m_root, painter, rootToDevice(), area, record, recordsFresh);
}

QImage LayerHostWidget::renderFull() {
    syncRootSize();
    m_root->layoutIfNeeded();
    double dpr = devicePixelRatioF();
    QImage image(
        QSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr))),
        QImage::Format_ARGB32_Premultiplied);
    paintRegion(image, image.rect(), false);
    return image;
}

void LayerHostWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncRootSize();
    m_fullRepaint = true;
    flush();
}

void LayerHostWidget::paintEvent(QPaintEvent* event) {
    if (m_flushScheduled || m_backing.isNull())
        flush();
    QPainter painter(this);
    double dpr = devicePixelRatioF();
    QImage view = m_backing;
    view.setDevicePixelRatio(dpr);
    for (const QRect& r : event->region()) {
        QRectF source(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        painter.drawImage(QRectF(r), view, source);
    }
}
