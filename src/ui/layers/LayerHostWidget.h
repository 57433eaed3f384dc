// SPDX-License-Identifier: MIT
// A widget that shows a layer tree. It keeps its own backing image and, on
// each flush, repaints only the area that the changed layers covered before
// and cover now. Mouse events go to the layer under the pointer (model
// geometry) and then up its superlayer chain to the first LayerResponder that
// handles them; an event no layer takes goes to the parent widget.
// The root layer is y-up and fills the widget; set it geometry-flipped for
// y-down sublayer geometry. While animations run, a 60 Hz timer ticks the
// Animator. Main thread only; the widget owns its root layer.
#pragma once

#include "Layer.h"
#include "LayerCompositor.h"
#include "LayerResponder.h"

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <vector>

class LayerHostWidget : public QWidget {
public:
    enum class MouseOperation { Down, Dragged, Up };

    explicit LayerHostWidget(QWidget* parent = nullptr);
    ~LayerHostWidget() override;

    Layer& rootLayer() { return *m_root; }
    const LayerPtr& root() const { return m_root; }
    void setBackgroundColor(const QColor& color);

    // Brings the root layer to the widget's size now. It follows by itself on
    // the resize event, but a hidden widget gets that only when shown, so an
    // owner that sizes layers inside from the widget's new size calls this
    // first (else the root's later change resizes those layers once more).
    void syncRootSize();
    // Lays out, then repaints the changed area into the backing image and
    // schedules the widget update. Runs by itself after changes; tests call it.
    void flush();
    // The image the widget shows, and a fresh full repaint to compare it with.
    const QImage& backingImage() const { return m_backing; }
    QImage renderFull();
    // Area repainted by the last flush (device pixels).
    QRegion lastRepaintedRegion() const { return m_lastRegion; }
    // A deliberately wrong variant for tests: forgets the area a layer left.
    void setForgetOldAreasForTesting(bool forget) { m_forgetOldAreas = forget; }

    // Widget point (y down) to the root layer's superlayer space.
    QPointF rootSpacePoint(QPointF widgetPoint) const;
    Layer* layerAt(QPointF widgetPoint);
    // Routes one mouse event as described above; true when a layer took it.
    bool routeMouse(MouseOperation op, const LayerMouseEvent& event);

    // Called by layers; movedOnly when the change was one of geometry alone.
    void layerChanged(Layer* layer, bool movedOnly = false);
    void layerRemoved(Layer* layer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTransform rootToDevice() const;
    void scheduleFlush();
    void prepareScratch();
    void paintRegion(QImage& target, const QRect& area, bool record, bool recordsFresh = false);
    void frameTick();
    // The areas a layer changed only in geometry must repaint: none when it
    // lies where it was painted, the sublayers that moved on screen when it
    // draws nothing itself. False when the whole subtree must be repainted.
    static bool movedLayerAreas(Layer& layer, LayerCompositor::DeviceAreas& device,
                                std::vector<QRect>& areas);
    static QRegion unitedAreas(std::vector<QRect>& rects);
    // Boxes covering region, apart areas kept apart; they may overlap.
    static std::vector<QRect> clusters(const QRegion& region);
    bool routeQtMouse(MouseOperation op, QMouseEvent* event);

    LayerPtr m_root;
    QColor m_background{Qt::white};
    // Memory the two images are drawn in; they cover its top-left part.
    QImage m_backingStore;
    QImage m_scratchStore;
    QImage m_backing;
    QImage m_scratch;
    QRegion m_pending;
    QRegion m_lastRegion;
    std::vector<LayerPtr> m_changed;
    bool m_flushScheduled = false;
    bool m_fullRepaint = true;
    bool m_forgetOldAreas = false;
    QTimer m_frameTimer;
};
