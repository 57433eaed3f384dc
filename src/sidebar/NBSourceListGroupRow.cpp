// SPDX-License-Identifier: MIT
#include "NBSourceListGroupRow.h"

#include "NBSourceListImages.h"
#include "TransactionScope.h"
#include "ZCDisclosureButtonLayer.h"

// Adds an open and closed state to a newsgroup row. setIsExpanded sets the flag that pillAllowed
// and setLoadProgress read, then turns the triangle and has the pill re-evaluated; new counts and
// info changes go to the base class first and end in the same pill check. The constructor makes
// the triangle that layout, target and state changes work on.
const Action& NBSourceListGroupRow::disclosureAction() {
    static const Action action = Action::named("sourceListDisclosureButtonPressed:");
    return action;
}

NBSourceListGroupRow::NBSourceListGroupRow(NBSourceListNodePtr node, const TextMeasurer* measurer)
    : NBSourceListNewsgroupRow(std::move(node), measurer) {
    setIcon(NBSourceListImages::named("folder"));
    m_disclosureTriangle = ZCDisclosureButtonLayer::create();
    m_disclosureTriangle->setAction(disclosureAction());
    m_disclosureTriangle->setAnchorPoint(QPointF(0.5, 0.5));
    addSublayer(m_disclosureTriangle);
    setNeedsLayout();
}

std::shared_ptr<NBSourceListGroupRow> NBSourceListGroupRow::rowForNode(NBSourceListNodePtr node,
                                                                       NBSourceListController* controller,
                                                                       const TextMeasurer* measurer) {
    auto row = std::make_shared<NBSourceListGroupRow>(std::move(node), measurer);
    row->setController(controller);
    return row;
}

void NBSourceListGroupRow::setButtonTarget(Responder* target) {
    m_disclosureTriangle->setTarget(target);
}

void NBSourceListGroupRow::setIsExpanded(bool expanded) {
    // pillAllowed answers from this flag, so it must hold the new state before
    // updatePillVisibility runs below.
    m_expanded = expanded;
    if (expanded)
        dropProgressPie();
    {
        TransactionScope scope(true);
        m_disclosureTriangle->setIsDisclosed(expanded);
    }
    updatePillVisibility();
    setNeedsLayout();
}

void NBSourceListGroupRow::setUnreadCount(int64_t count) {
    NBSourceListNewsgroupRow::setUnreadCount(count);
    updatePillVisibility();
}

void NBSourceListGroupRow::setLoadProgress(float progress) {
    // Progress arriving while expanded is dropped here, not stored for a later collapse.
    if (m_expanded)
        return;
    NBSourceListNewsgroupRow::setLoadProgress(progress);
}

void NBSourceListGroupRow::setInfoVisible(bool visible, bool mouseOver) {
    NBSourceListNewsgroupRow::setInfoVisible(visible, mouseOver);
    updatePillVisibility();
}

void NBSourceListGroupRow::keyOrSelectionChanged() {
    NBSourceListNewsgroupRow::keyOrSelectionChanged();
    // The pointer is null until the constructor body has made the triangle.
    if (m_disclosureTriangle)
        m_disclosureTriangle->setIsSelected(isSelected());
}

void NBSourceListGroupRow::layoutSublayers() {
    NBSourceListNewsgroupRow::layoutSublayers();
    TransactionScope scope(true);
    // The position is the triangle's centre: path lengths up to 2 give x = 16, length 3 gives 32.
    double n = static_cast<double>(std::max<uint64_t>(indexPath().length(), 2));
    m_disclosureTriangle->setPosition(QPointF(16 * (n - 1), bounds().height() / 2));
}
