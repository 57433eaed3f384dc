// SPDX-License-Identifier: MIT
#include "NBBubbleView.h"

#include <QLinearGradient>
#include <QPainter>

// Paints a popover background around the geometry of its first child widget. The paint handler
// clears the widget, builds one outline from that child's rectangle and the stored arrow offset,
// then fills shifted copies of it before the body itself. With no child, nothing but the cleared
// background is left.
NBBubbleView::NBBubbleView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void NBBubbleView::setArrowOffset(double offset) {
    m_arrowOffset = offset;
    update();
}

// Runs clockwise on screen from the bottom left. For r at (20, 10) sized 200 by 100 and arrowY 24,
// the pointer goes from (20, 96) to its tip (10, 86) and back to (20, 76). arrowY has to lie
// between 18 and the height less 18, or the left edge doubles back over a corner.
QPainterPath NBBubbleView::pathForContentRect(const QRectF& r, double arrowY) {
    const double x = r.left(), top = r.top(), w = r.width(), bottom = r.bottom();
    QPainterPath path;
    path.moveTo(x, bottom - 8);
    path.lineTo(x, bottom - arrowY + 10);
    path.lineTo(x - 10, bottom - arrowY);
    path.lineTo(x, bottom - arrowY - 10);
    path.lineTo(x, top + 8);
    path.arcTo(QRectF(x, top, 16, 16), 180, -90);
    path.lineTo(x + w - 8, top);
    path.arcTo(QRectF(x + w - 16, top, 16, 16), 90, -90);
    path.lineTo(x + w, bottom - 8);
    path.arcTo(QRectF(x + w - 16, bottom - 16, 16, 16), 0, -90);
    path.lineTo(x + 8, bottom);
    path.arcTo(QRectF(x, bottom - 16, 16, 16), 270, -90);
    path.closeSubpath();
    return path;
}

void NBBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the old pixels; blending transparent over them would change nothing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (children.isEmpty())
        return;
    const QPainterPath path = pathForContentRect(QRectF(children.front()->geometry()), m_arrowOffset);
    // Two light bands along the upper edges, then a soft shadow below.
    p.fillPath(path.translated(0, -2), QColor(78, 78, 78));
    p.fillPath(path.translated(0, -1), QColor(131, 131, 131));
    // The faint fills add up: all eight overlap just under the bubble and one reaches 8 points
    // down, so the shadow fades.
    for (int i = 8; i >= 1; --i)
        p.fillPath(path.translated(0, i), QColor(0, 0, 0, 10));
    // Replaces the bands and shadow inside the body, so they don't show through its translucent
    // top.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    QLinearGradient gradient(0, path.boundingRect().top(), 0, path.boundingRect().bottom());
    gradient.setColorAt(0, QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.96f));
    gradient.setColorAt(1, Qt::black);
    p.fillPath(path, gradient);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.drawPath(path);
}
