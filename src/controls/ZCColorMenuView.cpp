// SPDX-License-Identifier: MIT
#include "ZCColorMenuView.h"

#include "ControlImages.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {
// Lays out, paints and tracks eight swatches, whose index ties together this name table, the
// frames and the hit test. The hovered index is the state the handlers share: mouse moves set it,
// painting draws its ring, and the release callback reads it through selectedColor. Showing the
// view, leaving it or finishing a release sets it back to -1.
const char* const kImages[8] = {"colormenu-none",  "colormenu-red",  "colormenu-orange", "colormenu-yellow",
                                "colormenu-green", "colormenu-blue", "colormenu-purple", "colormenu-grey"};
} // namespace

ZCColorMenuView::ZCColorMenuView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and plain hovering would draw
    // no ring.
    setMouseTracking(true);
    setFixedSize(sizeHint());
}

QRectF ZCColorMenuView::frameOfButtonAtIndex(int index) {
    // Swatch 0 spans x 20 to 32 and swatch 7 spans 160 to 172 of the 184 wide view, with gaps of 8
    // between them.
    return QRectF(20 + 20 * index, 6, 12, 12);
}

const char* ZCColorMenuView::imageNameAtIndex(int index) {
    return index >= 0 && index < 8 ? kImages[index] : "";
}

void ZCColorMenuView::setSelectedColor(int index) {
    if (index == m_selectedColor)
        return;
    m_selectedColor = index;
    update();
}

int ZCColorMenuView::indexAt(QPointF point) const {
    for (int i = 0; i < 8; ++i)
        if (frameOfButtonAtIndex(i).contains(point))
            return i;
    // Points in the gaps end here: (45, 10) hits swatch 1, (35, 10) none.
    return -1;
}

void ZCColorMenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setSelectedColor(-1);
}

void ZCColorMenuView::mouseMoveEvent(QMouseEvent* event) {
    setSelectedColor(indexAt(event->position()));
}

void ZCColorMenuView::leaveEvent(QEvent*) {
    setSelectedColor(-1);
}

void ZCColorMenuView::mouseReleaseEvent(QMouseEvent* event) {
    // Set before the callback, which reads it. The callback must leave the view alive, since
    // members are used after it returns.
    m_selectedColor = indexAt(event->position());
    if (m_action)
        m_action(*this);
    setSelectedColor(-1);
    // setSelectedColor returns early if the release was between swatches and the index is already
    // -1, so the repaint is asked for here.
    update();
}

void ZCColorMenuView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_selectedColor != -1) {
        // Painted first so that the swatch lies on top. For swatch 1 the frame (40, 6, 12, 12)
        // grows to (38, 4, 16, 16).
        QRectF ring = frameOfButtonAtIndex(m_selectedColor).adjusted(-2, -2, 2, 2);
        p.setBrush(QColor(0, 0, 0, 38));
        p.setPen(QPen(QColor(0, 0, 0, 51), 2));
        p.drawRoundedRect(ring, 2, 2);
    }
    for (int i = 0; i < 8; ++i) {
        QRectF frame = frameOfButtonAtIndex(i);
        if (frame.intersects(QRectF(event->rect())))
            p.drawImage(frame, ControlImages::named(kImages[i]), QRectF(0, 0, 12, 12));
    }
}
