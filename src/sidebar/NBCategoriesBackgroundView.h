// SPDX-License-Identifier: MIT
// The Directory's dark panel behind the topics: a gradient from (0.097,
// 0.11, 0.13) to (0.159, 0.177, 0.212) with a 20-point shadow band along its
// top edge. A click on it outside the topics deselects the topic (the
// handler). Main thread only.
#pragma once

#include <QWidget>

#include <functional>

class NBCategoriesBackgroundView : public QWidget {
public:
    using QWidget::QWidget;
    void setClickHandler(std::function<void()> handler) { m_click = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_click;
};
