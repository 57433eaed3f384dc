// SPDX-License-Identifier: MIT
#include "BorderedSplitView.h"

#include "ControlImages.h"

#include <QPainter>

#include <cmath>

namespace {

// Paints a splitter's divider from two named images. BorderedSplitView fixes the handle width, and
// QSplitter gets this handle through createHandle; paintEvent then draws by orientation.
class ImageSplitterHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QImage gradient = ControlImages::named("split-view-gradient");
        const QImage button = ControlImages::named("split-view-button");
        // Qt::Vertical means panes stacked vertically, so this divider lies horizontally.
        if (orientation() == Qt::Vertical) {
            p.drawImage(QRectF(rect()), gradient, QRectF(0, 0, 1, 10));
            p.drawImage(QPointF(std::floor(width() / 2.0), 3), button);
        } else {
            // A vertical divider: the gradient turned to run across it.
            p.translate(width(), 0);
            // After the shift and quarter turn, the painter's x runs down the handle and its y
            // from right to left, hence the swapped width and height.
            p.rotate(90);
            p.drawImage(QRectF(0, 0, height(), width()), gradient, QRectF(0, 0, 1, 10));
            p.resetTransform();
            p.drawImage(QPointF(3, std::floor(height() / 2.0)), button);
        }
    }
};

} // namespace

BorderedSplitView::BorderedSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(dividerThickness());
}

QSplitterHandle* BorderedSplitView::createHandle() {
    return new ImageSplitterHandle(orientation(), this);
}
