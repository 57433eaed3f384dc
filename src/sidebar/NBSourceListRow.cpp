// SPDX-License-Identifier: MIT
#include "NBSourceListRow.h"

#include <QApplication>

// Binds a row to its node in both directions. setNode moves the node's row link along with the
// row's own reference, and the destructor gives the link up.
NBSourceListRow::NBSourceListRow(NBSourceListNodePtr node) {
    setAnchorPoint(QPointF(0, 0));
    setAutoresizingMask(Layer::WidthSizable);
    setNode(std::move(node));
}

NBSourceListRow::~NBSourceListRow() {
    if (m_node && m_node->row() == this)
        m_node->setRow(nullptr);
}

void NBSourceListRow::setNode(NBSourceListNodePtr node) {
    // Another row may have claimed the node since; its link must not be cleared.
    if (m_node && m_node->row() == this)
        m_node->setRow(nullptr);
    m_node = std::move(node);
    if (m_node)
        m_node->setRow(this);
}

QFont NBSourceListRow::sidebarFont(double pixelSize, bool bold) {
    QFont font = QApplication::font();
    // Fractions are cut off: 10.9 gives 10.
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setBold(bold);
    return font;
}

void NBSourceListRow::boundsSizeChanged(QSizeF oldSize) {
    ZCListRow::boundsSizeChanged(oldSize);
    setNeedsLayout();
}
