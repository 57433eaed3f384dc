// SPDX-License-Identifier: MIT
// The rows of one side of a rule (its conditions or its actions), top to
// bottom, on white with every second row striped. It keeps track of which
// types the rows show, so that a list without duplicates (the actions)
// offers every type at most once: a new row takes the lowest free type, the
// plus buttons are disabled when no type is free, and a type pop-up offers
// only free types and its own. The list is one row tall per row and reports
// each change of height, by which the rule sheet grows or shrinks.
//
// Main thread only. Owns its rows (Qt children).
#pragma once

#include "NBRuleEditorCellView.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class NBRuleEditorListView : public QWidget {
public:
    static constexpr int kRowHeight = 34;

    NBRuleEditorListView(std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>> types,
                         QWidget* parent = nullptr);
    ~NBRuleEditorListView() override;

    void setAllowsDuplicateRules(bool allows) { m_allowsDuplicateRules = allows; }
    bool allowsDuplicateRules() const { return m_allowsDuplicateRules; }
    // Called with the height difference after rows were added or removed.
    void setHeightChanged(std::function<void(int delta)> changed) { m_heightChanged = std::move(changed); }
    // Called after any change of rows or row types (to rebuild the keyboard order).
    void setRowsChanged(std::function<void()> changed) { m_rowsChanged = std::move(changed); }
    void setColorChooser(std::function<std::optional<QColor>(QWidget*, const QColor&)> chooser);

    void setRules(const platform::ValueArray& rules);
    platform::ValueArray rules() const;

    // `sender`'s plus button: a row below it; none: a row at the top.
    void addRow(NBRuleEditorCellView* sender);
    void removeRow(NBRuleEditorCellView* sender);
    void addRowAtIndex(int index);
    void removeRowAtIndex(int index);
    void clearList();
    void clearListForNewRule();
    void setHintName(const QString& name, const QString& subject);
    void use(bool used, int ruleType);
    void typePopupChanged(NBRuleEditorCellView* row, int index);
    // Whether `row`'s type pop-up offers item `index`.
    bool validateMenuItem(const NBRuleEditorCellView* row, int index) const;
    QWidget* setKeyViewChain(QWidget* previous);
    void adjustHeight();

    const std::vector<NBRuleEditorCellView*>& rows() const { return m_rows; }
    const std::set<int>& usedTypes() const { return m_usedTypes; }
    const std::set<int>& freeTypes() const { return m_freeTypes; }
    QColor stripeColor() const { return m_stripeColor; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void resetTypes();
    void refreshButtonsAndMenus();
    void layoutRows();

    std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>> m_types;
    std::unique_ptr<NBRuleEditorCellView> m_protoView;
    std::set<int> m_usedTypes;
    std::set<int> m_freeTypes;
    std::vector<NBRuleEditorCellView*> m_rows;
    QColor m_stripeColor{QColor::fromRgbF(0.93f, 0.95f, 1.0f)};
    bool m_allowsDuplicateRules = false;
    int m_shownHeight = 0;
    std::function<void(int)> m_heightChanged;
    std::function<void()> m_rowsChanged;
};
