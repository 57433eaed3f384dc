// SPDX-License-Identifier: MIT
#include "ZCProgressPieLayer.h"

#include "ZCLayerAction.h"
#include "ZCListAccessibility.h"
#include "ZCMainThreadCheck.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// Shows progress as a wedge in a circle, or a cross on a disc while the pointer is over a pie that
// allows cancelling. Changes of progress, selection and pointer state are stored and then pass
// through here, which counts the request and asks for a repaint. drawInContext later reads the
// stored state and picks one of the two pictures.
void ZCProgressPieLayer::redraw() {
    listview::checkMainThread("-[ZCProgressPieLayer setNeedsDisplay]");
    ++m_redraws;
    setNeedsDisplay();
}

// Going from 0.421 to 0.429 stays within 42 percent, so nothing is stored, redrawn or announced;
// 0.431 reaches 43 and does all three. The comparison is with the last value stored, so many tiny
// steps still add up to a redraw.
void ZCProgressPieLayer::setProgress(float progress) {
    // Whole percent steps, computed in single precision.
    if (std::floor(100.0f * progress) == std::floor(100.0f * m_progress))
        return;
    m_progress = progress;
    redraw();
    ZCListAccessibility::valueChanged(*this);
}

void ZCProgressPieLayer::setIsSelected(bool selected) {
    m_selected = selected;
    redraw();
}

void ZCProgressPieLayer::setMouseOver(bool over) {
    if (!m_allowsCancel)
        return;
    m_mouseOver = over;
    // Leaving ends the pressed look, so the button does not come back dark when the pointer
    // returns.
    if (!over)
        m_mouseDown = false;
    redraw();
}

bool ZCProgressPieLayer::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)event, (void)point;
    if (!m_allowsCancel)
        return false;
    m_mouseDown = true;
    redraw();
    // The action goes out on the press, not the release. The result of sending it is the answer to
    // the host, so the press counts as handled only if that is true.
    return listview::sendLayerAction(m_chain, m_action, m_target, this);
}

bool ZCProgressPieLayer::layerMouseUp(const LayerMouseEvent& event, QPointF point) {
    (void)event, (void)point;
    if (!m_allowsCancel)
        return false;
    // Only the look changes here, as the press has already sent the action.
    m_mouseDown = false;
    redraw();
    return true;
}

void ZCProgressPieLayer::drawInContext(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_allowsCancel && m_mouseOver)
        drawCancelButton(painter);
    else
        drawPie(painter);
    painter.restore();
}

void ZCProgressPieLayer::drawPie(QPainter& painter) {
    // The painter is y down; the pie is symmetric about its vertical axis
    // except for the wedge, which starts at the top and runs clockwise as seen.
    double w = bounds().width(), h = bounds().height();
    QColor colour = m_selected ? QColor(Qt::white) : QColor(154, 169, 196);
    // The inset of one point leaves room for the outline: a pen of 1.5 reaches 0.75 beyond the
    // circle's line.
    QRectF circle(1, 1, w - 2, h - 2);
    // Values above 1 are stored as they come, so they end here as a full disc and never reach the
    // wedge.
    if (m_progress >= 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(circle);
        return;
    }
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    if (m_progress > 0) {
        double r = w / 2;
        QPointF centre(w / 2, h / 2);
        QPainterPath wedge;
        wedge.moveTo(centre);
        // Qt measures angles from three o'clock and counts them anticlockwise, hence the start at
        // 90 and the negative sweep: 0.25 sweeps -90 degrees and ends at three o'clock. The radius
        // is one point more than the circle's, so that the wedge covers the outline as well.
        wedge.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 90,
                    -360.0 * static_cast<double>(m_progress));
        wedge.closeSubpath();
        painter.fillPath(wedge, colour);
    }
}

void ZCProgressPieLayer::drawCancelButton(QPainter& painter) {
    QRectF b = bounds();
    QColor fill;
    // The pressed colours are the resting ones at about two thirds of their brightness.
    if (m_selected)
        fill = m_mouseDown ? QColor::fromRgbF(0.07194f, 0.17688f, 0.29964f)
                           : QColor::fromRgbF(0.109f, 0.268f, 0.454f);
    else
        fill = m_mouseDown ? QColor::fromRgbF(0.4f, 0.4f, 0.4f) : QColor::fromRgbF(0.6f, 0.6f, 0.6f);
    double mx = b.width() / 2, my = b.height() / 2;
    // The shorter side sets the radius, so the disc stays round in bounds that are not square.
    double r = std::min(b.width(), b.height()) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(mx, my), r, r);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(mx - 3, my - 3), QPointF(mx + 3, my + 3));
    painter.drawLine(QPointF(mx - 3, my + 3), QPointF(mx + 3, my - 3));
}
