// SPDX-License-Identifier: MIT
#include "NBItemListMessageRow.h"

#include "Action.h"
#include "NBItemListThreadRow.h"
#include "NBListItem.h"
#include "TransactionScope.h"
#include "ZCSublistCollapseButton.h"

#include <QPainter>

#include <cmath>

// Fills a message row and, when it is nested under another row, gives it a collapse button, an
// indented name and thread lines. The length of the index path decides: up to 1 the row gets the
// message icon, beyond that a button which is made once and kept for later fills. The base class
// fill has to run first, since it makes the columns that the icon and the indentation need.
// setThreadDepth moves the name text, and drawInContext takes both that position and the depth
// from it.
void NBItemListMessageRow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    NBItemListRow::setListItem(item, stringEncoding);
    TransactionScope scope(true);
    setNeedsDisplayOnBoundsChange(true);
    if (indexPath().length() <= 1) {
        resetIcon();
        return;
    }
    if (!m_collapseButton) {
        m_collapseButton = ZCSublistCollapseButton::create();
        m_collapseButton->setPosition(QPointF(8, std::floor(bounds().height() / 2)));
        m_collapseButton->setAction(Action::named("sublistCollapseButtonPressed:"));
        // The list's controller, as for every button of its rows: nothing else would answer.
        m_collapseButton->setTarget(actionTarget());
        m_collapseButton->setZPosition(1);
        m_collapseButton->setHidden(true);
        m_collapseButton->setUnselectedFillColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        addSublayer(m_collapseButton);
    }
}

void NBItemListMessageRow::resetIcon() {
    // Selection and an item colour both change the symbol, so it is set again after a fill and
    // after a selection change.
    setIcon(NBItemListThreadRow::messageSymbol(isSelected() || itemColor().isValid()));
}

void NBItemListMessageRow::setThreadDepth(int depth) {
    // The depth is kept even when there are no columns yet, but the text is then not moved, so
    // this belongs after setListItem.
    m_depth = depth;
    if (!nameText() || !nameColumn())
        return;
    TransactionScope scope(true);
    // Depth 2 gives x = 28, which leaves a text width of 72 in a column 100 wide. A column
    // narrower than x gives width 0.
    const double x = 8.0 * depth + 12;
    QRectF b = nameText()->bounds();
    nameText()->setBounds(QRectF(0, 0, std::max(0.0, nameColumn()->bounds().width() - x), b.height()));
    nameText()->setPosition(QPointF(x, nameText()->position().y()));
}

void NBItemListMessageRow::setThreadLinePositions(const std::set<int>& positions, bool isThreadEnd) {
    // These are depth levels, not pixels; drawInContext turns them into x positions.
    m_positions = positions;
    m_threadEnd = isThreadEnd;
    setNeedsDisplay();
}

void NBItemListMessageRow::setCollapseButtonActive(bool active) {
    if (m_collapseButton)
        m_collapseButton->setIsActive(active);
}

void NBItemListMessageRow::keyOrSelectionChanged() {
    NBItemListRow::keyOrSelectionChanged();
    if (m_collapseButton)
        m_collapseButton->setIsSelected(isSelected());
    // setIcon would make a missing icon layer, so a row without one is left alone here.
    if (indexPath().length() <= 1 && iconLayer())
        resetIcon();
}

void NBItemListMessageRow::layoutSublayers() {
    NBItemListRow::layoutSublayers();
    if (m_collapseButton) {
        TransactionScope scope(true);
        m_collapseButton->setPosition(QPointF(8, std::floor(bounds().height() / 2)));
    }
}

void NBItemListMessageRow::drawInContext(QPainter& painter) {
    if (m_positions.empty() || !nameColumn() || !nameText())
        return;
    // The painter is y down: the row's bottom edge is at its height.
    const double h = bounds().height();
    const QColor grey = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(grey, 2));
    painter.setBrush(grey);
    const double columnX = nameColumn()->position().x();
    for (int a : m_positions) {
        if (a == m_depth - 1) {
            // The row's own level gets a dot beside its name. For a height of 19, y is 9 and the
            // dot's centre is drawn at 10 from the top.
            const double y = std::floor(h / 2);
            painter.drawEllipse(QPointF(columnX + nameText()->position().x() - 4, h - y), 2, 2);
        }
        const double x = columnX + 8.0 * a + 8;
        // On the last row of a thread its own line covers just the upper half, 9.5 up to 0 for a
        // height of 19. Lines of other levels run the full height to meet the next row's.
        const double fromY = (a == m_depth - 1 && m_threadEnd) ? h * 0.5 : 0;
        painter.drawLine(QPointF(x, h - fromY), QPointF(x, 0));
    }
    painter.restore();
}

std::vector<ZCListRow::TrackingArea> NBItemListMessageRow::trackingAreasInRect(const QRectF& rect) {
    if (!m_collapseButton || !m_collapseButton->frame().intersects(rect))
        return {};
    // The button's frame is the one area this row reports, which is why the enter and exit
    // handlers ignore the point they get.
    return {TrackingArea{m_collapseButton->frame(), nullptr, {}}};
}

void NBItemListMessageRow::layerMouseEntered(QPointF, const platform::Value&) {
    if (m_collapseButton)
        m_collapseButton->setMouseOver(true);
}

void NBItemListMessageRow::layerMouseExited(QPointF, const platform::Value&) {
    if (m_collapseButton)
        m_collapseButton->setMouseOver(false);
}
