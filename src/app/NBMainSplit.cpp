// SPDX-License-Identifier: MIT
#include "NBMainSplit.h"

#include <QPainter>
#include <QPaintEvent>

namespace {

// Fills the handle with one flat colour in place of the style's own drawing. The colour is chosen
// at each paint from the window's active state.
class DividerHandle : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), NBMainSplit::dividerColor(window()->isActiveWindow()));
    }
};

} // namespace

NBMainSplit::NBMainSplit(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(1);
    // Keeps a drag from shrinking either side to nothing.
    setChildrenCollapsible(false);
}

QColor NBMainSplit::dividerColor(bool keyWindow) {
    const int grey = keyWindow ? 64 : 135;
    return QColor(grey, grey, grey);
}

// QSplitter calls this for each handle it needs and owns the result.
QSplitterHandle* NBMainSplit::createHandle() {
    return new DividerHandle(orientation(), this);
}
