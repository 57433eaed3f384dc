// SPDX-License-Identifier: MIT
// The Rules pane: the rules of "NBRuleList" in a table (name and "Active"
// edited in place, rows reordered by dragging), and the rule sheet that
// creates, edits and duplicates one rule at a time with its condition rows
// and action rows. Every change writes the whole array and synchronizes; the
// rule engine (NBRuleSet) reads exactly what is written. Kill rules added
// from the item list appear at once: the pane observes the setting. OK on
// the sheet refuses, with an alert naming the reason, a condition whose
// regular expression does not compile (it could never match).
//
// Main thread only. The defaults, the alert presenter and the application
// services must outlive the pane. An absent or malformed "NBRuleList" reads
// as an empty list; entries that are not dictionaries are kept untouched.
#pragma once

#include "NBPreferencesPaneController.h"
#include "NBRuleEditorCellView.h"
#include "ObserverToken.h"
#include "Value.h"

#include <optional>

class AlertPresenter;
class DNDArrayController;
class NBApplicationServices;
class NBRuleEditorListView;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QTableView;

namespace platform {
class UserDefaults;
}

class NBPreferencesRulesController : public NBPreferencesPaneController {
public:
    NBPreferencesRulesController(platform::UserDefaults& defaults, AlertPresenter& alerts,
                                 NBApplicationServices* app);
    ~NBPreferencesRulesController() override;

    QString identifier() const override { return QStringLiteral("Rules"); }
    QString label() const override { return QStringLiteral("Rules"); }

    // The types of the condition rows and of the action rows, in pop-up order.
    static std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>> filterTypes();
    static std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>> actionTypes();

    void ruleListNew();
    void ruleListEdit();
    void ruleListDuplicate();
    void ruleListDelete();
    void ruleSheetOkay();
    void ruleSheetCancel();
    void populateRulesSheet(const platform::ValueDictionary& rule);
    void setupRuleSheetKeyViewChain();
    void reloadRulesList();
    void addKillRuleForAddress(const std::string& fullName);

    QTableView* rulesListView() const { return m_rulesListView; }
    DNDArrayController* rulesListController() const { return m_rulesListController; }
    QDialog* rulesSheet() const { return m_rulesSheet; }
    NBRuleEditorListView* ruleFilters() const { return m_ruleFilters; }
    NBRuleEditorListView* ruleActions() const { return m_ruleActions; }
    QComboBox* ruleAnyAllPopup() const { return m_ruleAnyAllPopup; }
    QLineEdit* ruleName() const { return m_ruleName; }
    QPushButton* ruleSheetCancelButton() const { return m_cancelButton; }

protected:
    QWidget* loadView() override;

private:
    void buildSheet(QWidget* parent);
    void openSheet(std::optional<int> context);
    void ruleSheetDidEnd(int returnCode);
    // False, with an alert on the sheet, when a condition's regular
    // expression does not compile.
    bool expressionsCompile();
    void changeWindowHeightBy(int delta);
    platform::ValueArray storedRules() const;
    void storeRules(platform::ValueArray rules);
    std::vector<int> selectedRows() const;

    platform::UserDefaults& m_defaults;
    AlertPresenter& m_alerts;
    NBApplicationServices* m_app;
    QTableView* m_rulesListView = nullptr;
    DNDArrayController* m_rulesListController = nullptr;
    QDialog* m_rulesSheet = nullptr;
    NBRuleEditorListView* m_ruleFilters = nullptr;
    NBRuleEditorListView* m_ruleActions = nullptr;
    QComboBox* m_ruleAnyAllPopup = nullptr;
    QLineEdit* m_ruleName = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::optional<int> m_sheetContext; // the row being edited; none for a new rule
    platform::ObserverToken m_ruleListObservation;
    bool m_storing = false;
};
