// SPDX-License-Identifier: MIT
// One row of the rule editor: a pop-up of rule types and, beside it, the
// controls of the chosen type (at most one pop-up and one text field), with
// a plus button that adds a row below and a minus button that removes it.
// The row turns itself into one condition or action dictionary ("Type",
// "Selection", "Text", "Color", "Points") and back. Rows are made from a
// prototype (the list of types with their controls) with copy().
//
// Main thread only. The owning list (NBRuleEditorListView) places the row
// and receives its buttons' presses through the callbacks.
#pragma once

#include "Value.h"

#include <QStringList>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

class NBRuleEditorCellView : public QWidget {
public:
    enum class Controls {
        None,      // no value
        PopupText, // a comparison pop-up and a text field
        Color,     // the colour pop-up
        Points,    // a number of points and its unit label
    };
    // One tab of the prototype: the type identifier the engine reads, its
    // title in the type pop-up, its controls and the pop-up's items.
    struct RuleType {
        QString identifier;
        QString title;
        Controls controls = Controls::None;
        QStringList items; // comparison items, in the order of "Selection"
        QString unit;      // a label after the text field
    };
    struct Callbacks {
        std::function<void(NBRuleEditorCellView*)> addRow;
        std::function<void(NBRuleEditorCellView*)> removeRow;
        std::function<void(NBRuleEditorCellView*, int)> typeChanged;
        // Asks for a custom colour, starting at the given one; nullopt on cancel.
        std::function<std::optional<QColor>(QWidget*, const QColor&)> chooseColor;
    };
    // The colours of the colour pop-up after "None"; the last item is the custom one.
    static const std::vector<std::pair<QString, int>>& predefinedColors();

    NBRuleEditorCellView(std::shared_ptr<const std::vector<RuleType>> types, Callbacks callbacks,
                         QWidget* parent = nullptr);
    ~NBRuleEditorCellView() override;

    // A new row like this one (its types and callbacks), of type 0.
    std::unique_ptr<NBRuleEditorCellView> copy() const;

    void setRuleType(int index);
    int ruleType() const;
    int numberOfRuleTypes() const { return static_cast<int>(m_types->size()); }
    // Shows the dictionary; answers the index of its type or -1 (the row keeps its type).
    int setRule(const platform::ValueDictionary& rule);
    platform::ValueDictionary rule() const;
    // Puts text into the text field of the type `identifier`.
    void setText(const QString& text, const QString& identifier);
    void setHintName(const QString& name, const QString& subject);
    // Chains the row's controls after `previous` in the keyboard order; answers the last.
    QWidget* setKeyViewChain(QWidget* previous);
    void enableAdd(bool enable);
    void enableRemove(bool enable);
    // The colour pop-up's choice of item `index`.
    void chooseColor(int index);
    // The points field changed: "point" for 1 and -1, else "points".
    void pointsChanged();

    QComboBox* typePopup() const { return m_typePopup; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }
    // The value controls of a tab (null when the type has none).
    QComboBox* popupOf(int index) const { return m_pages[static_cast<size_t>(index)].popup; }
    QLineEdit* fieldOf(int index) const { return m_pages[static_cast<size_t>(index)].field; }
    QLabel* pointsLabel() const { return m_pointsLabel; }

private:
    struct Page {
        QComboBox* popup = nullptr;
        QLineEdit* field = nullptr;
    };
    void buildPage(const RuleType& type);

    std::shared_ptr<const std::vector<RuleType>> m_types;
    Callbacks m_callbacks;
    QComboBox* m_typePopup = nullptr;
    QStackedWidget* m_tabView = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    QLabel* m_pointsLabel = nullptr;
    std::vector<Page> m_pages;
};
