// SPDX-License-Identifier: MIT
#include "NBNewsgroupInfoRulesList.h"

#include "NBNewsgroupInfoRulesListTextCell.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

// Builds a two-column table and paints its stripes behind the cells. paintEvent() fills the
// background and stripes first, then lets QTableWidget draw the items, whose delegate gives them
// no background that would cover the stripes.
NBNewsgroupInfoRulesList::NBNewsgroupInfoRulesList(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    horizontalHeader()->resizeSection(0, 24);
    horizontalHeader()->setStretchLastSection(true);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setItemDelegate(new NBNewsgroupInfoRulesListTextCell(this));
    QPalette p = palette();
    p.setColor(QPalette::Base, QColor(40, 40, 40));
    p.setColor(QPalette::Text, Qt::white);
    setPalette(p);
}

void NBNewsgroupInfoRulesList::setStripeColor(const QColor& color) {
    m_stripeColor = color;
    viewport()->update();
}

// Works in content coordinates (viewport y plus scroll offset), so the stripes scroll with the
// rows; it relies on rows keeping the default height. With height 18, offset 0 and rect.y() 40, n
// is 2, becomes 3, and the first stripe starts at 54.
void NBNewsgroupInfoRulesList::drawStripesInRect(QPainter& painter, const QRectF& rect) const {
    const double s = static_cast<float>(verticalHeader()->defaultSectionSize());
    const double offset = verticalOffset();
    long n = static_cast<long>((rect.y() + offset) / s);
    if (n % 2 == 0)
        ++n;
    for (double y = n * s; y < static_cast<float>(rect.y() + offset + rect.height()); y += 2 * s)
        painter.fillRect(QRectF(rect.x(), y - offset, rect.width(), s), m_stripeColor);
}

void NBNewsgroupInfoRulesList::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before the base class opens its own on the viewport.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), palette().base());
        drawStripesInRect(painter, QRectF(event->rect()));
    }
    QTableWidget::paintEvent(event);
}
