// SPDX-License-Identifier: MIT
// A one-row segmented switcher: toggle segments (ZCMatrixCell) drawn edge to
// edge with the gradients of the control style table, one-point separators
// and a one-point bottom line (bezel style 1), bold white titles on the
// selected segment for styles that want them, and a focus ring inside the
// selected segment. One segment is on at a time. Cells present when the
// gradient style is set receive its gradients; cells added later draw none
// until the style is set again or the palette changes. An unknown bezel or
// gradient style logs "CONDITION FAILED" and draws plain. Main thread only.
#pragma once

#include "ZCMatrixCell.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ZCMatrix : public QWidget {
public:
    // Two "Label" segments, gradient style 1, bezel style 1.
    explicit ZCMatrix(QWidget* parent = nullptr);

    void setGradientStyle(int style);
    int gradientStyle() const { return m_gradientStyle; }
    void setBezelStyle(int style);
    int bezelStyle() const { return m_bezelStyle; }
    bool shouldHighlightTextWhite() const;
    void systemColorsDidChange() { setGradientStyle(m_gradientStyle); }

    void addColumn(const QString& title = QStringLiteral("Label"));
    void removeAllColumns();
    int numberOfColumns() const { return static_cast<int>(m_cells.size()); }
    ZCMatrixCell& cellAtColumn(int column) { return m_cells.at(static_cast<size_t>(column)); }
    QRectF cellFrameAtColumn(int column) const;
    int selectedColumn() const { return m_selected; }
    void selectCellAtColumn(int column);
    void setSelectionHandler(std::function<void(int)> handler) { m_onSelect = std::move(handler); }

    const std::optional<ZCControlGradient>& bezelGradient() const { return m_bezelGradient; }
    const std::optional<QColor>& bezelColor() const { return m_bezelColor; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int columnAt(QPointF point) const;

    std::vector<ZCMatrixCell> m_cells;
    std::optional<ZCControlGradient> m_fill;
    std::optional<ZCControlGradient> m_selectedFill;
    std::optional<ZCControlGradient> m_bezelGradient;
    std::optional<QColor> m_bezelColor;
    int m_gradientStyle = 1;
    int m_bezelStyle = 1;
    int m_selected = -1;
    int m_pressed = -1;
    std::function<void(int)> m_onSelect;
};
