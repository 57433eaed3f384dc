// SPDX-License-Identifier: MIT
#include "NBRuleEditorCellView.h"

#include "NBColorMenuItem.h"
#include "NBRuleDictionary.h"
#include "NBRuleSet.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStackedWidget>
#include <QToolButton>

#include <string>

namespace {

// Whole numbers as the rule engine reads them: digits after an optional
// sign. A thousands separator, which a validator of the user's locale lets
// through, would end the engine's number at it ("40,000" read as 40).
QIntValidator* wholeNumberValidator(QObject* parent) {
    auto* validator = new QIntValidator(parent);
    QLocale plain = QLocale::c();
    // The C locale alone still accepts grouped digits on input; this option makes the validator
    // refuse them.
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    return validator;
}

// Type identifiers that rule() compares with to choose the key a value is stored under. They must
// match the identifiers in the type list exactly, or a colour would be stored as a selection and a
// score as text.
const char* const kSetColor = "Set Color";
const char* const kChangeScore = "Change score";

// Null when the key is absent. The pointer leads into the given dictionary, so it lasts only as
// long as that entry does.
const platform::Value* entry(const platform::ValueDictionary& rule, const char* key) {
    auto it = rule.find(key);
    return it == rule.end() ? nullptr : &it->second;
}

} // namespace

// Built once and shared by all rows. The order is the order in the pop-up, and every tag is
// non-zero because 0 marks an item without a colour there.
const std::vector<std::pair<QString, int>>& NBRuleEditorCellView::predefinedColors() {
    static const std::vector<std::pair<QString, int>> colors = {
        {QStringLiteral("Red"), 0xE0383E},    {QStringLiteral("Orange"), 0xF78A1D},
        {QStringLiteral("Yellow"), 0xF5C71A}, {QStringLiteral("Green"), 0x5EBD3E},
        {QStringLiteral("Blue"), 0x2A8CEB},   {QStringLiteral("Purple"), 0x9A4FC6},
        {QStringLiteral("Grey"), 0x989898},
    };
    return colors;
}

// Builds one stacked page per type, in the order of the type pop-up. One index therefore serves
// m_types, m_pages, the pop-up and the stack alike, and the other methods rely on that.
NBRuleEditorCellView::NBRuleEditorCellView(std::shared_ptr<const std::vector<RuleType>> types,
                                           Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_types(std::move(types)), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("ruleEditorRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);
    m_typePopup = new QComboBox;
    m_typePopup->setObjectName(QStringLiteral("typePopup"));
    m_typePopup->setMinimumWidth(150);
    m_tabView = new QStackedWidget;
    for (const RuleType& type : *m_types) {
        m_typePopup->addItem(type.title, type.identifier);
        buildPage(type);
    }
    layout->addWidget(m_typePopup);
    layout->addWidget(m_tabView, 1);
    m_removeButton = new QToolButton;
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_removeButton->setText(QStringLiteral("\u2212"));
    m_addButton = new QToolButton;
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setText(QStringLiteral("+"));
    for (QToolButton* button : {m_removeButton, m_addButton}) {
        button->setFixedSize(22, 22);
        layout->addWidget(button);
    }
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.addRow)
            m_callbacks.addRow(this);
    });
    connect(m_removeButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.removeRow)
            m_callbacks.removeRow(this);
    });
    // activated is emitted for the user's choices only, so the setCurrentIndex() in setRuleType()
    // does not come back here. With a typeChanged callback the owner decides: the pop-up already
    // shows the new item, but the page changes only if the owner calls setRuleType().
    connect(m_typePopup, &QComboBox::activated, this, [this](int index) {
        if (m_callbacks.typeChanged)
            m_callbacks.typeChanged(this, index);
        else
            setRuleType(index);
    });
    // The default goes into m_callbacks itself, so rows made by copy() inherit it as well.
    if (!m_callbacks.chooseColor)
        m_callbacks.chooseColor = [](QWidget* parent, const QColor& start) -> std::optional<QColor> {
            const QColor color = QColorDialog::getColor(start, parent, QStringLiteral("Colours"));
            // The dialog answers a cancel with an invalid colour.
            if (!color.isValid())
                return std::nullopt;
            return color;
        };
}

NBRuleEditorCellView::~NBRuleEditorCellView() = default;

// Appends exactly one entry to m_pages and one page to the stack, also for a type without
// controls, so that both stay in step with m_types.
void NBRuleEditorCellView::buildPage(const RuleType& type) {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    Page controls;
    switch (type.controls) {
    case Controls::None:
        break;
    case Controls::PopupText:
        controls.popup = new QComboBox;
        controls.popup->addItems(type.items);
        controls.field = new QLineEdit;
        layout->addWidget(controls.popup);
        layout->addWidget(controls.field, 1);
        // A unit after the field means that the text is a quantity, so only whole numbers may be
        // typed.
        if (!type.unit.isEmpty()) {
            controls.field->setValidator(wholeNumberValidator(controls.field));
            layout->addWidget(new QLabel(type.unit));
        }
        break;
    // With the seven predefined colours the pop-up has nine items: "None" at 0, the colours at 1
    // to 7 and "Other..." at 8. setRule() and chooseColor() count on the custom item being the
    // last.
    case Controls::Color: {
        controls.popup = new QComboBox;
        controls.popup->setMinimumWidth(130);
        controls.popup->addItem(QStringLiteral("None"));
        controls.popup->setItemData(0, 0, NBColorMenuItem::kTagRole);
        for (const auto& [title, tag] : predefinedColors()) {
            controls.popup->addItem(title);
            NBColorMenuItem(controls.popup, controls.popup->count() - 1).setTag(tag);
        }
        controls.popup->addItem(QStringLiteral("Other..."));
        // Tag 0 here means that no custom colour has been chosen yet.
        controls.popup->setItemData(controls.popup->count() - 1, 0, NBColorMenuItem::kTagRole);
        // A new colour row starts on the first predefined colour, not on "None".
        controls.popup->setCurrentIndex(1);
        layout->addWidget(controls.popup);
        QComboBox* popup = controls.popup;
        connect(popup, &QComboBox::activated, this, [this](int index) { chooseColor(index); });
        break;
    }
    case Controls::Points:
        // The text is set before textChanged is connected, so pointsChanged() first runs on a
        // later edit; the label's initial "points" already suits 0.
        controls.field = new QLineEdit(QStringLiteral("0"));
        controls.field->setValidator(wholeNumberValidator(controls.field));
        controls.field->setMaximumWidth(80);
        m_pointsLabel = new QLabel(QStringLiteral("points"));
        m_pointsLabel->setObjectName(QStringLiteral("pointsLabel"));
        layout->addWidget(controls.field);
        layout->addWidget(m_pointsLabel);
        connect(controls.field, &QLineEdit::textChanged, this, [this] { pointsChanged(); });
        break;
    }
    // Keeps the controls at the left. A comparison page needs no stretch, since its text field
    // takes the spare width.
    if (!controls.field || type.controls == Controls::Points)
        layout->addStretch();
    m_pages.push_back(controls);
    m_tabView->addWidget(page);
}

// Values are not carried over: the copy is built afresh from the shared type list and the
// callbacks.
std::unique_ptr<NBRuleEditorCellView> NBRuleEditorCellView::copy() const {
    return std::make_unique<NBRuleEditorCellView>(m_types, m_callbacks);
}

// Moves the pop-up and the page together and ignores an index out of range. The other pages keep
// their values, so switching to another type and back loses nothing.
void NBRuleEditorCellView::setRuleType(int index) {
    if (index < 0 || index >= numberOfRuleTypes())
        return;
    m_typePopup->setCurrentIndex(index);
    m_tabView->setCurrentIndex(index);
}

// Reads the stack and not the pop-up: while typeChanged runs, the pop-up is already on the new
// item and this still gives the old type, which the list needs to free it.
int NBRuleEditorCellView::ruleType() const {
    return m_tabView->currentIndex();
}

// Finds the type by its identifier first and touches no control until it is found, so an unknown
// or missing type leaves the row as it was. The callbacks are not called; an owner that counts
// types must read ruleType() again afterwards.
int NBRuleEditorCellView::setRule(const platform::ValueDictionary& rule) {
    const platform::Value* type = entry(rule, store::kRuleTypeKey);
    std::string identifier = type && type->string() ? *type->string() : std::string();
    // The engine's older name of the newsgroup filter (rules of version 1):
    // shown on that page, so that storing the rule again keeps the filter.
    if (identifier == store::kRuleCrosspostsFilterName)
        identifier = store::kRuleFilterNames[static_cast<size_t>(NBRuleSet::FilterType::Newsgroup)];
    int found = -1;
    for (int i = 0; !identifier.empty() && i < numberOfRuleTypes(); ++i)
        if ((*m_types)[static_cast<size_t>(i)].identifier.toStdString() == identifier)
            found = i;
    if (found < 0)
        return -1;
    setRuleType(found);
    const Page& page = m_pages[static_cast<size_t>(found)];
    if (QComboBox* popup = page.popup) {
        // The keys present in the dictionary, not the type, decide how the value is read: a colour
        // is looked up by its tag, anything else by the item's position.
        if (const platform::Value* color = entry(rule, store::kRuleColorKey)) {
            const int tag = static_cast<int>(color->toInt64());
            int match = -1;
            // The search runs from the top and stops at the first match, so a stored 0 selects
            // "None" although an unused "Other..." carries 0 too.
            for (int i = 0; i < popup->count() && match < 0; ++i)
                if (NBColorMenuItem(popup, i).tag() == tag)
                    match = i;
            // A colour outside the predefined ones becomes the custom colour of the last item, so
            // that rule() gives the same number back.
            if (match < 0) {
                match = popup->count() - 1;
                NBColorMenuItem(popup, match).setTag(tag);
            }
            popup->setCurrentIndex(match);
        } else {
            const platform::Value* selection = entry(rule, store::kRuleSelectionKey);
            const int index = selection ? static_cast<int>(selection->toInt64()) : 0;
            // A stored position the pop-up does not have shows the first item: with four items, 4
            // or -1 becomes 0.
            popup->setCurrentIndex(index >= 0 && index < popup->count() ? index : 0);
        }
    }
    if (QLineEdit* field = page.field) {
        // Points are stored as a number and other fields as a string. A missing or non-string text
        // clears the field, so nothing of an earlier rule stays in it.
        if (const platform::Value* points = entry(rule, store::kRulePointsKey)) {
            field->setText(QString::number(points->toInt64()));
            pointsChanged();
        } else {
            const platform::Value* text = entry(rule, store::kRuleTextKey);
            field->setText(text && text->string() ? QString::fromStdString(*text->string()) : QString());
        }
    }
    return found;
}

// The reverse of setRule(): it writes the type and the values of the visible page only. What was
// entered on other pages is left out. The row must have at least one type, as the current index is
// used unchecked.
platform::ValueDictionary NBRuleEditorCellView::rule() const {
    const int index = ruleType();
    const RuleType& type = (*m_types)[static_cast<size_t>(index)];
    const std::string identifier = type.identifier.toStdString();
    platform::ValueDictionary rule;
    rule[store::kRuleTypeKey] = identifier;
    const Page& page = m_pages[static_cast<size_t>(index)];
    if (page.popup) {
        // A colour is stored by its tag, so its place in the pop-up may change; a comparison is
        // stored by its position, so the order of the items must not.
        if (identifier == kSetColor)
            rule[store::kRuleColorKey] =
                static_cast<int64_t>(NBColorMenuItem(page.popup, page.popup->currentIndex()).tag());
        else
            rule[store::kRuleSelectionKey] = static_cast<int64_t>(page.popup->currentIndex());
    }
    if (page.field) {
        // An empty field or a lone sign does not parse and is stored as 0.
        if (identifier == kChangeScore)
            rule[store::kRulePointsKey] = static_cast<int64_t>(page.field->text().toLongLong());
        else
            rule[store::kRuleTextKey] = page.field->text().toStdString();
    }
    return rule;
}

// Fills the page whether or not it is the visible one; types without a text field are passed over.
void NBRuleEditorCellView::setText(const QString& text, const QString& identifier) {
    for (size_t i = 0; i < m_types->size(); ++i)
        if ((*m_types)[i].identifier == identifier && m_pages[i].field)
            m_pages[i].field->setText(text);
}

// Both pages are filled at once, so the hint is there whichever of the two types the user switches
// to.
void NBRuleEditorCellView::setHintName(const QString& name, const QString& subject) {
    setText(name, QStringLiteral("From"));
    setText(subject, QStringLiteral("Subject"));
}

// Links only the controls of the visible page, so the chain has to be built again after a change
// of type. The answer is passed as `previous` to the next row; the plus and minus buttons are not
// put into the chain.
QWidget* NBRuleEditorCellView::setKeyViewChain(QWidget* previous) {
    QWidget* last = m_typePopup;
    if (previous)
        QWidget::setTabOrder(previous, m_typePopup);
    const Page& page = m_pages[static_cast<size_t>(ruleType())];
    for (QWidget* control : {static_cast<QWidget*>(page.popup), static_cast<QWidget*>(page.field)}) {
        if (!control)
            continue;
        QWidget::setTabOrder(last, control);
        last = control;
    }
    return last;
}

void NBRuleEditorCellView::enableAdd(bool enable) {
    m_addButton->setEnabled(enable);
}

void NBRuleEditorCellView::enableRemove(bool enable) {
    m_removeButton->setEnabled(enable);
}

// Handles three cases: a predefined colour clears the custom one, "None" leaves it in place, and
// the last item asks the user for a colour.
void NBRuleEditorCellView::chooseColor(int index) {
    QComboBox* popup = m_pages[static_cast<size_t>(ruleType())].popup;
    if (!popup)
        return;
    const int last = popup->count() - 1;
    NBColorMenuItem item(popup, index);
    if (index != last && item.tag() != 0) {
        // A predefined colour drops the custom one.
        NBColorMenuItem(popup, last).setTag(0);
        return;
    }
    if (index != last)
        return;
    // The dialog opens on the custom colour chosen before, or on white when the item has none. A
    // cancel leaves the item's tag unchanged.
    const QColor start = item.color().value_or(Qt::white);
    if (std::optional<QColor> color = m_callbacks.chooseColor(window(), start)) {
        item.setColor(*color);
        popup->setCurrentIndex(index);
    }
}

// The label and its field are matched by their common parent, the page both were laid out on. "1"
// and "-1" give "point"; "0", "25" and an empty field, which reads as 0, give "points".
void NBRuleEditorCellView::pointsChanged() {
    // Null when no type in the list uses the points controls.
    if (!m_pointsLabel)
        return;
    for (const Page& page : m_pages) {
        if (page.field && page.field->parentWidget() == m_pointsLabel->parentWidget()) {
            const long long points = page.field->text().toLongLong();
            m_pointsLabel->setText(points == 1 || points == -1 ? QStringLiteral("point")
                                                               : QStringLiteral("points"));
        }
    }
}
