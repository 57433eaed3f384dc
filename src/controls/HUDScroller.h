// SPDX-License-Identifier: MIT
// The vertical scroll bar of the dark HUD panels: 18 points wide, no arrows,
// a translucent rounded track and a light thumb drawn from the HUD scroller
// images; shorter than 36 points it shows no parts at all. Main thread only.
#pragma once

#include <QScrollBar>

class HUDScroller : public QScrollBar {
public:
    explicit HUDScroller(QWidget* parent = nullptr);

    static constexpr int scrollerWidth() { return 18; }
    bool hasUsableParts() const { return height() >= 36; }
    // The thumb's rectangle; empty when there is nothing to scroll.
    QRectF knobRect() const;
    QSize sizeHint() const override { return QSize(scrollerWidth(), 100); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
