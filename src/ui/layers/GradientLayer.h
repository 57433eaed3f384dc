// SPDX-License-Identifier: MIT
// A layer filled with an axial gradient. Colours are spread over locations
// (0 to 1; evenly when none are given) along the line from startPoint to
// endPoint, both in unit coordinates of the bounds (y up, like all layer
// geometry). Main thread only.
#pragma once

#include "Layer.h"

#include <vector>

class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> create() { return std::make_shared<GradientLayer>(); }

    const std::vector<QColor>& colors() const { return m_colors; }
    void setColors(std::vector<QColor> colors);
    const std::vector<double>& locations() const { return m_locations; }
    void setLocations(std::vector<double> locations);
    QPointF startPoint() const { return m_start; }
    void setStartPoint(QPointF point);
    QPointF endPoint() const { return m_end; }
    void setEndPoint(QPointF point);

    void drawInContext(QPainter& painter) override;

private:
    std::vector<QColor> m_colors;
    std::vector<double> m_locations;
    QPointF m_start{0.5, 0.0};
    QPointF m_end{0.5, 1.0};
};
