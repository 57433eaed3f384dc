// SPDX-License-Identifier: MIT
// One column of a list header: a layer (anchored at its bottom-left corner,
// so its position is its origin) with a title, a one-point divider at the
// right edge and a sort-direction wedge shown while the column is the
// primary sort column. The header owns the geometry: x and width in header
// points; observers hear of width changes under "width". Owned by its
// header (as a sublayer and in its column list). Main thread only (a title
// set from another thread is logged and applied).
#pragma once

#include "Layer.h"
#include "LayerDelegate.h"
#include "Observable.h"
#include "TextLayer.h"

#include <QGradientStops>

#include <string>

class ZCListColumn : public Layer, public platform::Observable, private LayerDelegate {
public:
    // 0 left, 1 right, 2 centre (the stored values of text alignment).
    enum Alignment : uint64_t { AlignLeft = 0, AlignRight = 1, AlignCenter = 2 };

    explicit ZCListColumn(const QString& title);
    static std::shared_ptr<ZCListColumn> create(const QString& title) {
        return std::make_shared<ZCListColumn>(title);
    }
    // Shared by all columns, the start colour at the top.
    static const QGradientStops& headerGradient();
    static const QGradientStops& selectedHeaderGradient();
    static const QGradientStops& dividerGradient();

    QString title() const { return m_titleLayer->string(); }
    void setTitle(const QString& title);
    const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
    double x() const { return m_x; }
    void setX(double x);
    double width() const { return m_width; }
    void setWidth(double width);
    double minimumWidth() const { return m_minimumWidth; }
    void setMinimumWidth(double width) { m_minimumWidth = width; }
    bool isSelectable() const { return m_selectable; }
    void setIsSelectable(bool selectable);
    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);
    bool isAscending() const { return m_ascending; }
    void setIsAscending(bool ascending);
    bool isResizable() const { return m_resizable; }
    void setIsResizable(bool resizable) { m_resizable = resizable; }
    bool isDraggable() const { return m_draggable; }
    void setIsDraggable(bool draggable) { m_draggable = draggable; }
    uint64_t textAlignment() const { return m_textAlignment; }
    void setTextAlignment(uint64_t alignment);
    // The resize-cursor area over the right edge (header points), empty when none.
    QRectF cursorArea() const { return m_cursorArea; }
    void setCursorArea(const QRectF& area) { m_cursorArea = area; }
    void* accessibilityParent() const { return m_accessibilityParent; }
    void setAccessibilityParent(void* parent) { m_accessibilityParent = parent; }

    const std::shared_ptr<TextLayer>& titleLayer() const { return m_titleLayer; }
    const LayerPtr& dividerLayer() const { return m_dividerLayer; }
    const LayerPtr& wedgeLayer() const { return m_wedgeLayer; }
    // Made at the first selection.
    const LayerPtr& selectedBackground() const { return m_selectedBackground; }

    void layoutSublayers() override;
    platform::Value valueForKey(std::string_view key) const override;

private:
    void drawLayer(Layer& layer, QPainter& painter) override;

    std::shared_ptr<TextLayer> m_titleLayer;
    LayerPtr m_dividerLayer;
    LayerPtr m_wedgeLayer;
    LayerPtr m_selectedBackground;
    std::string m_identifier;
    double m_x = 0;
    double m_width = 0;
    double m_minimumWidth = 0;
    bool m_selectable = true;
    bool m_selected = false;
    bool m_ascending = true;
    bool m_resizable = true;
    bool m_draggable = true;
    uint64_t m_textAlignment = AlignLeft;
    QRectF m_cursorArea;
    void* m_accessibilityParent = nullptr;
};
