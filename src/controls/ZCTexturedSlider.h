// SPDX-License-Identifier: MIT
// A horizontal slider drawn from images (a three-part bar and a 12-point
// knob) for toolbars and bottom bars, with an optional size bubble above the
// knob (see ZCTexturedSliderCell); the caller sets the bubble's text for
// each value. Main thread only.
#pragma once

#include "ZCTexturedSliderCell.h"

#include <QSlider>

class ZCTexturedSlider : public QSlider {
public:
    explicit ZCTexturedSlider(QWidget* parent = nullptr);

    void setShowsSizeBubble(bool shows) { m_cell.setShowsSizeBubble(shows); }
    void setSizeBubbleString(const QString& text) { m_cell.setSizeBubbleString(text); }
    ZCTexturedSliderCell& cell() { return m_cell; }
    QSize sizeHint() const override { return QSize(120, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setValueFromPosition(double x);

    ZCTexturedSliderCell m_cell;
};
