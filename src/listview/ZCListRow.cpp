// SPDX-License-Identifier: MIT
#include "ZCListRow.h"

#include "TransactionScope.h"
#include "ZCLayerListLayer.h"

ZCListRow::ZCListRow() {
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 0, 20));
}

ZCListRow::~ZCListRow() = default;

void ZCListRow::setItem(ZCListItem item) {
    m_item = std::move(item);
}

void ZCListRow::setIsSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateHighlight();
    keyOrSelectionChanged();
}

void ZCListRow::setIsKey(bool key) {
    if (m_key == key)
        return;
    m_key = key;
    updateHighlight();
    keyOrSelectionChanged();
}

void ZCListRow::updateHighlight() {
    TransactionScope quiet(true);
    if (!m_selected)
        setBackgroundColor(QColor());
    else
        setBackgroundColor(m_key ? QColor(56, 117, 215) : QColor(202, 202, 202));
}

void ZCListRow::setRowHeight(double height) {
    double old = bounds().height();
    if (old == height)
        return;
    setBounds(QRectF(bounds().topLeft(), QSizeF(bounds().width(), height)));
    if (m_level)
        m_level->noteRowHeightChanged(this, height - old);
}
