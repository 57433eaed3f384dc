// SPDX-License-Identifier: MIT
// The colour-label row placed in a menu (through a QWidgetAction): eight
// swatches (none, red, orange, yellow, green, blue, purple, grey); hovering
// one rings it, releasing the mouse sends the action with the hovered index
// (selectedColor, -1 over none) and clears it. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

class ZCColorMenuView : public QWidget {
public:
    using ActionHandler = std::function<void(ZCColorMenuView& sender)>;

    explicit ZCColorMenuView(QWidget* parent = nullptr);

    static QRectF frameOfButtonAtIndex(int index);
    static const char* imageNameAtIndex(int index);
    int selectedColor() const { return m_selectedColor; }
    void setSelectedColor(int index);
    void setAction(ActionHandler action) { m_action = std::move(action); }
    QSize sizeHint() const override { return QSize(184, 24); }

protected:
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int indexAt(QPointF point) const;

    int m_selectedColor = -1;
    ActionHandler m_action;
};
