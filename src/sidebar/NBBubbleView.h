// SPDX-License-Identifier: MIT
// The newsgroup info popover's background: a dark translucent bubble with
// rounded corners, two light bands along its upper edges, a drop shadow and
// a pointer on its left edge whose tip sits arrowOffset points above the
// bottom edge of the editor (its first child). Main thread only.
#pragma once

#include <QPainterPath>
#include <QWidget>

class NBBubbleView : public QWidget {
public:
    explicit NBBubbleView(QWidget* parent = nullptr);

    double arrowOffset() const { return m_arrowOffset; }
    void setArrowOffset(double offset);
    // The bubble around r (widget coordinates, y down) with the pointer's tip
    // at (r.left() - 10, r.bottom() - arrowY).
    static QPainterPath pathForContentRect(const QRectF& r, double arrowY);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_arrowOffset = 24;
};
