// SPDX-License-Identifier: MIT
// A horizontal progress bar built from six image layers: the track's left
// end, stretching middle and right end, and the fill's left cap, middle and
// right cap. Progress only moves and sizes the fill layers; nothing is
// redrawn. Values not above 0 (and not-a-number) hide the fill, values above
// 1 count as 1. Main thread only.
#pragma once

#include "Layer.h"
#include "ZCAccessibility.h"

#include <array>
#include <string>

class ZCProgressBarLayer : public Layer, public ZCAccessibility {
public:
    ZCProgressBarLayer();
    static std::shared_ptr<ZCProgressBarLayer> create() { return std::make_shared<ZCProgressBarLayer>(); }

    float progress() const { return m_progress; }
    // Read as a progress bar whose value is the percentage.
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    QString accessibleName() const override { return QStringLiteral("progress"); }
    QString accessibleValue() const override {
        return QString::number(static_cast<int>(m_progress * 100 + 0.5));
    }
    void setProgress(float progress);
    // Six image names: track left, middle, right, fill left, middle, right.
    void setImages(const std::array<std::string, 6>& names);

    const LayerPtr& backLeft() const { return m_backLeft; }
    const LayerPtr& backFill() const { return m_backFill; }
    const LayerPtr& backRight() const { return m_backRight; }
    const LayerPtr& leftCap() const { return m_leftCap; }
    const LayerPtr& fill() const { return m_fill; }
    const LayerPtr& rightCap() const { return m_rightCap; }

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    LayerPtr m_backLeft, m_backFill, m_backRight, m_leftCap, m_fill, m_rightCap;
    float m_progress = 0;
};
