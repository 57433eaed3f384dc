// SPDX-License-Identifier: MIT
// The drawing state of a gradient push button: the resting and pressed
// gradients of its style (from ZCControlsConfiguration), its border colour,
// and its outline (a 3.5-point rounded rectangle for styles 9 and 15, a pill
// otherwise). A new cell is bordered with style 9. An unknown style logs
// "CONDITION FAILED" and draws without a fill. Main thread only; owned by
// its button (or by a table delegate that draws several buttons).
#pragma once

#include "ZCControlGradient.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

class ZCGradientButtonCell {
public:
    ZCGradientButtonCell();

    void setGradientStyle(int style);
    int gradientStyle() const { return m_gradientStyle; }
    void setGradientBezelStyle(int style);
    int gradientBezelStyle() const { return m_bezelStyle; }
    // Whether the pressed colours follow palette changes (all but 2, 9, 15).
    bool observesTintChanges() const { return m_observesTint; }
    void systemColorsDidChange();

    const std::optional<ZCControlGradient>& fillGradient() const { return m_fill; }
    const std::optional<ZCControlGradient>& selectedFillGradient() const { return m_selectedFill; }
    const std::optional<QColor>& bezelColor() const { return m_bezelColor; }

    void updateButtonPath(const QRectF& bounds);
    const std::optional<QPainterPath>& buttonPath() const { return m_path; }
    double cornerRadiusForHeight(double height) const;

    void drawBezel(QPainter& painter, const QRectF& frame, bool highlighted, bool focused);

    // Called whenever the drawing changed (the button repaints).
    void setNeedsDisplayHandler(std::function<void()> handler) { m_needsDisplay = std::move(handler); }

private:
    void needsDisplay();

    std::optional<ZCControlGradient> m_fill;
    std::optional<ZCControlGradient> m_selectedFill;
    std::optional<QColor> m_bezelColor;
    int m_bezelStyle = 1;
    int m_gradientStyle = 0;
    bool m_observesTint = false;
    std::optional<QPainterPath> m_path;
    QRectF m_pathBounds;
    std::function<void()> m_needsDisplay;
};
