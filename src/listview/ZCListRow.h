// SPDX-License-Identifier: MIT
// The base of the row layers of a layer list. The list writes the row's item
// and index path and tells it whether it is selected; the row decides its
// height (anchor at its bottom-left corner, the list sets its position and
// width) and reports height changes to its level. A selected, attached row
// shows a background layer behind its content filled with a blue gradient
// (key look) or a grey-blue one (non-key look); gradientStart/gradientEnd let
// adjacent selected rows each draw their slice of one gradient (see
// ZCListRowUpdating). Subclasses restyle in keyOrSelectionChanged(). Rows
// take mouse clicks through LayerResponder and may ask for hover tracking.
// Main thread only; the list owns the rows it holds, a row does not own its
// level.
#pragma once

#include "Layer.h"
#include "LayerDelegate.h"
#include "LayerResponder.h"
#include "Value.h"
#include "ZCIndexPath.h"
#include "ZCListObject.h"

#include <QGradientStops>

#include <vector>

class ZCLayerListLayer;
class ZCLayerListSubcontentsLayer;

class ZCListRow : public Layer, public LayerResponder, private LayerDelegate {
public:
    // A hover area a row asks for: rect in the row's coordinates, the layer
    // to tell (the row itself when null) and what to tell it.
    struct TrackingArea {
        QRectF rect;
        Layer* owner = nullptr;
        platform::Value userInfo;
    };

    ZCListRow();
    ~ZCListRow() override;
    static std::shared_ptr<ZCListRow> create() { return std::make_shared<ZCListRow>(); }

    const ZCListItem& item() const { return m_item; }
    virtual void setItem(ZCListItem item);
    const ZCIndexPath& indexPath() const { return m_indexPath; }
    virtual void setIndexPath(const ZCIndexPath& path) { m_indexPath = path; }

    bool isSelected() const { return m_selected; }
    // No change when equal; otherwise adds or drops the selection background
    // without animation. A row that is not attached gets its background at
    // its next layout once attached.
    void setIsSelected(bool selected);
    // The list's window is key and the list is first responder; set by clients.
    bool isKey() const { return m_key; }
    void setIsKey(bool key);
    // Hook for subclasses, sent after every change of selection or key state.
    virtual void keyOrSelectionChanged() {}
    // A row answering false draws its selection over its full height instead
    // of leaving a one-point line at its top.
    virtual bool leaveGapInSelection() const { return true; }

    // The gradient's lower and upper ends in the row's own coordinates (y up,
    // 0 at the bottom edge); both 0 means the row's own height.
    double gradientStart() const { return m_gradientStart; }
    void setGradientStart(double start);
    double gradientEnd() const { return m_gradientEnd; }
    void setGradientEnd(double end);
    // The gradients' colours, first stop at the top; subclasses may use others.
    virtual const QGradientStops& selectionKeyGradient() const;
    virtual const QGradientStops& selectionNonkeyGradient() const;
    static const QGradientStops& defaultKeyGradient();
    static const QGradientStops& defaultNonkeyGradient();
    // The selection background while selected and attached, else null.
    const LayerPtr& selectedBackground() const { return m_selectedBackground; }

    void layoutSublayers() override;

    virtual double preferredHeight() const { return 20; }
    // Sets the height and tells the level.
    void setRowHeight(double height);

    // Hover tracking: areas wanted inside rect (row coordinates), and the
    // pointer entering or leaving one (point in the owner's coordinates).
    virtual std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) {
        (void)rect;
        return {};
    }
    virtual void layerMouseEntered(QPointF point, const platform::Value& userInfo) {
        (void)point, (void)userInfo;
    }
    virtual void layerMouseExited(QPointF point, const platform::Value& userInfo) {
        (void)point, (void)userInfo;
    }

    // The row's subcontents interface when it shows several objects.
    virtual ZCLayerListSubcontentsLayer* subcontents() { return nullptr; }

    // Set by the level that holds the row.
    ZCLayerListLayer* level() const { return m_level; }
    void setLevel(ZCLayerListLayer* level) { m_level = level; }

private:
    void makeSelectedBackground();
    void drawLayer(Layer& layer, QPainter& painter) override;

    LayerPtr m_selectedBackground;
    double m_gradientStart = 0;
    double m_gradientEnd = 0;
    ZCListItem m_item;
    ZCIndexPath m_indexPath;
    bool m_selected = false;
    bool m_key = true;
    ZCLayerListLayer* m_level = nullptr;
};
