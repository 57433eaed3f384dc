// SPDX-License-Identifier: MIT
#include "GradientLayer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// Fills the layer with a linear gradient: the setters store their value and ask for a repaint, and
// drawInContext builds the gradient from the presented bounds and corner radius.
void GradientLayer::setColors(std::vector<QColor> colors) {
    m_colors = std::move(colors);
    setNeedsDisplay();
}

void GradientLayer::setLocations(std::vector<double> locations) {
    m_locations = std::move(locations);
    setNeedsDisplay();
}

void GradientLayer::setStartPoint(QPointF point) {
    m_start = point;
    setNeedsDisplay();
}

void GradientLayer::setEndPoint(QPointF point) {
    m_end = point;
    setNeedsDisplay();
}

void GradientLayer::drawInContext(QPainter& painter) {
    if (!m_colors.empty()) {
        QRectF b = presentedBounds();
        double w = b.width(), h = b.height();
        auto toContent = [&](QPointF unit) {
            // With flipped content y counts from the other edge: unit y 0.25 in a height of 100
            // lands at 75.
            return QPointF(unit.x() * w, isContentFlipped() ? (1.0 - unit.y()) * h : unit.y() * h);
        };
        QLinearGradient gradient(toContent(m_start), toContent(m_end));
        size_t n = m_colors.size();
        for (size_t i = 0; i < n; ++i) {
            // Three colours without locations fall at 0, 0.5 and 1; a single colour takes 0, which
            // avoids dividing by zero.
            double at = i < m_locations.size() ? m_locations[i] : (n == 1 ? 0.0 : double(i) / double(n - 1));
            gradient.setColorAt(std::clamp(at, 0.0, 1.0), m_colors[i]);
        }
        QRectF area(0, 0, w, h);
        double r = presentedCornerRadius();
        if (r > 0) {
            QPainterPath path;
            path.addRoundedRect(area, r, r);
            painter.fillPath(path, gradient);
        } else {
            painter.fillRect(area, gradient);
        }
    }
    // Comes last, so a delegate draws over the gradient.
    Layer::drawInContext(painter);
}
