// SPDX-License-Identifier: MIT
// Filling the rule sheet of the Rules pane the way a user does, shared by
// the pane's tests and its INN tests.
#pragma once

#include "NBPreferencesRulesController.h"
#include "NBRuleEditorCellView.h"
#include "NBRuleEditorListView.h"

#include <QComboBox>
#include <QLineEdit>

#include <memory>
#include <vector>

namespace prefstest {

inline int typeIndex(const std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>>& types,
                     const char* id) {
    for (size_t i = 0; i < types->size(); ++i)
        if ((*types)[i].identifier == QLatin1String(id))
            return static_cast<int>(i);
    return -1;
}

// Fills the open sheet with: subject matches `pattern`; set colour number
// `colorIndex` of the pop-up, mark read.
inline void fillColourRule(NBPreferencesRulesController& pane, const QString& pattern, int colorIndex) {
    const auto filterTypes = NBPreferencesRulesController::filterTypes();
    const auto actionTypes = NBPreferencesRulesController::actionTypes();
    NBRuleEditorCellView* filter = pane.ruleFilters()->rows()[0];
    filter->setRuleType(typeIndex(filterTypes, "Subject"));
    filter->popupOf(filter->ruleType())->setCurrentIndex(5);
    filter->fieldOf(filter->ruleType())->setText(pattern);
    NBRuleEditorCellView* action = pane.ruleActions()->rows()[0];
    QComboBox* colors = action->popupOf(typeIndex(actionTypes, "Set Color"));
    colors->setCurrentIndex(colorIndex);
    action->chooseColor(colorIndex);
    pane.ruleActions()->addRow(action);
    NBRuleEditorCellView* second = pane.ruleActions()->rows()[1];
    pane.ruleActions()->typePopupChanged(second, typeIndex(actionTypes, "Mark read"));
}

} // namespace prefstest
