// SPDX-License-Identifier: MIT
#include "NBRuleEditorListView.h"

#include <QComboBox>
#include <QPaintEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>

// Keeps a vertical list of rule rows and turns it into an array of rule dictionaries and back.
// Rows are copied from a hidden prototype, whose callbacks bring each row's button presses and
// type changes back to this list. Every change follows one path: the row vector and the sets of
// used and free types are updated, the rows are placed, and the buttons and menus are refreshed
// from the sets. Height and row listeners are told last, when the list is consistent again.
// Whether duplicates are allowed should be settled before rows are added, because the sets are not
// maintained while they are.
NBRuleEditorListView::NBRuleEditorListView(
    std::shared_ptr<const std::vector<NBRuleEditorCellView::RuleType>> types, QWidget* parent)
    : QWidget(parent), m_types(std::move(types)) {
    setObjectName(QStringLiteral("ruleEditorList"));
    setFocusPolicy(Qt::NoFocus);
    NBRuleEditorCellView::Callbacks callbacks;
    callbacks.addRow = [this](NBRuleEditorCellView* row) { addRow(row); };
    callbacks.removeRow = [this](NBRuleEditorCellView* row) { removeRow(row); };
    callbacks.typeChanged = [this](NBRuleEditorCellView* row, int index) { typePopupChanged(row, index); };
    m_protoView = std::make_unique<NBRuleEditorCellView>(m_types, callbacks);
    resetTypes();
    // Agrees with m_shownHeight, which starts at 0, so the first row is reported as a growth of
    // one full row.
    setFixedHeight(0);
}

NBRuleEditorListView::~NBRuleEditorListView() = default;

// Replaces the prototype, since a row takes its callbacks from it when it is copied. Rows already
// in the list keep the chooser they were made with.
void NBRuleEditorListView::setColorChooser(
    std::function<std::optional<QColor>(QWidget*, const QColor&)> chooser) {
    NBRuleEditorCellView::Callbacks callbacks;
    callbacks.addRow = [this](NBRuleEditorCellView* row) { addRow(row); };
    callbacks.removeRow = [this](NBRuleEditorCellView* row) { removeRow(row); };
    callbacks.typeChanged = [this](NBRuleEditorCellView* row, int index) { typePopupChanged(row, index); };
    callbacks.chooseColor = std::move(chooser);
    m_protoView = std::make_unique<NBRuleEditorCellView>(m_types, callbacks);
}

QSize NBRuleEditorListView::sizeHint() const {
    return QSize(m_protoView->sizeHint().width(), static_cast<int>(m_rows.size()) * kRowHeight);
}

void NBRuleEditorListView::resetTypes() {
    m_usedTypes.clear();
    m_freeTypes.clear();
    for (int i = 0; i < m_protoView->numberOfRuleTypes(); ++i)
        m_freeTypes.insert(i);
}

// Moves a type between the two sets, so that each type is in exactly one of them. With duplicates
// allowed nothing moves: all types stay free and every new row starts with type 0.
void NBRuleEditorListView::use(bool used, int ruleType) {
    if (m_allowsDuplicateRules)
        return;
    if (used) {
        m_freeTypes.erase(ruleType);
        m_usedTypes.insert(ruleType);
    } else {
        m_usedTypes.erase(ruleType);
        m_freeTypes.insert(ruleType);
    }
}

void NBRuleEditorListView::addRow(NBRuleEditorCellView* sender) {
    if (m_freeTypes.empty() && !m_allowsDuplicateRules)
        return;
    int index = 0;
    if (sender) {
        auto it = std::find(m_rows.begin(), m_rows.end(), sender);
        // One past the sender: the plus button of row 2 inserts at 3. No sender, or one not in the
        // list, gives the top.
        index = it == m_rows.end() ? 0 : static_cast<int>(it - m_rows.begin()) + 1;
    }
    addRowAtIndex(index);
    adjustHeight();
    if (m_rowsChanged)
        m_rowsChanged();
}

// Neither adjusts the height nor tells the row listener; the caller does both, so that setRules()
// can add many rows and report once.
void NBRuleEditorListView::addRowAtIndex(int index) {
    std::unique_ptr<NBRuleEditorCellView> copy = m_protoView->copy();
    // From here on the row belongs to this widget as a Qt child, and m_rows holds plain pointers.
    NBRuleEditorCellView* row = copy.release();
    row->setParent(this);
    // The set is ordered, so its first element is the lowest free type. When none is left, as when
    // setRules() gets more rules than there are types, the row starts with type 0.
    const int type = m_freeTypes.empty() ? 0 : *m_freeTypes.begin();
    row->setRuleType(type);
    use(true, type);
    if (index >= 0 && index < static_cast<int>(m_rows.size()))
        m_rows.insert(m_rows.begin() + index, row);
    else
        m_rows.push_back(row);
    layoutRows();
    row->show();
    refreshButtonsAndMenus();
}

void NBRuleEditorListView::removeRow(NBRuleEditorCellView* sender) {
    if (m_rows.empty())
        return;
    auto it = std::find(m_rows.begin(), m_rows.end(), sender);
    // A null or unknown sender means the first row, which clearList() uses to empty the list.
    const int index = it == m_rows.end() ? 0 : static_cast<int>(it - m_rows.begin());
    removeRowAtIndex(index);
    adjustHeight();
    if (m_rowsChanged)
        m_rowsChanged();
}

void NBRuleEditorListView::removeRowAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return;
    NBRuleEditorCellView* row = m_rows[static_cast<size_t>(index)];
    // The type must be read and freed before the row leaves the list, or it would stay taken and
    // no other row could choose it.
    use(false, row->ruleType());
    m_rows.erase(m_rows.begin() + index);
    row->hide();
    // The row may be running its own button's handler: delete it later.
    row->deleteLater();
    layoutRows();
    refreshButtonsAndMenus();
}

// Each pass removes one row and reports it, so the listeners hear of every step and not just of
// the empty list.
void NBRuleEditorListView::clearList() {
    while (!m_rows.empty())
        removeRow(nullptr);
    resetTypes();
}

void NBRuleEditorListView::clearListForNewRule() {
    clearList();
    addRow(nullptr);
}

void NBRuleEditorListView::setHintName(const QString& name, const QString& subject) {
    if (!m_rows.empty())
        m_rows.front()->setHintName(name, subject);
}

void NBRuleEditorListView::setRules(const platform::ValueArray& rules) {
    clearList();
    // Makes all rows before any is filled. A rule that is no dictionary, or whose type is unknown,
    // keeps the type its row got here.
    while (m_rows.size() < rules.size())
        addRowAtIndex(static_cast<int>(m_rows.size()));
    for (size_t k = 0; k < rules.size(); ++k)
        if (const platform::ValueDictionary* rule = rules[k].dictionary())
            m_rows[k]->setRule(*rule);
    // setRule() changed the types of the rows without telling the sets, which still hold the types
    // handed out above. They are counted afresh from what the rows now show.
    if (!m_allowsDuplicateRules) {
        resetTypes();
        for (NBRuleEditorCellView* row : m_rows)
            use(true, row->ruleType());
    }
    refreshButtonsAndMenus();
    adjustHeight();
    if (m_rowsChanged)
        m_rowsChanged();
}

platform::ValueArray NBRuleEditorListView::rules() const {
    platform::ValueArray rules;
    for (const NBRuleEditorCellView* row : m_rows)
        rules.emplace_back(row->rule());
    return rules;
}

void NBRuleEditorListView::typePopupChanged(NBRuleEditorCellView* row, int index) {
    if (!validateMenuItem(row, index)) {
        // The pop-up has already moved to the refused item; setting the row's own type again moves
        // it back.
        row->setRuleType(row->ruleType());
        return;
    }
    // Free first, then take: if the user picks the type the row already has, the reverse order
    // would leave it marked free while in use.
    use(false, row->ruleType());
    use(true, index);
    row->setRuleType(index);
    refreshButtonsAndMenus();
    if (m_rowsChanged)
        m_rowsChanged();
}

bool NBRuleEditorListView::validateMenuItem(const NBRuleEditorCellView* row, int index) const {
    if (m_allowsDuplicateRules)
        return true;
    // The row's own type counts as used, yet it must stay selectable in its own pop-up.
    return m_freeTypes.count(index) > 0 || row->ruleType() == index;
}

QWidget* NBRuleEditorListView::setKeyViewChain(QWidget* previous) {
    QWidget* last = previous;
    for (NBRuleEditorCellView* row : m_rows)
        last = row->setKeyViewChain(last);
    return last;
}

// Reports the difference, not the height: going from two rows to three gives 102 - 68 = 34, and
// removing one gives -34. An unchanged number of rows reports nothing.
void NBRuleEditorListView::adjustHeight() {
    const int wanted = static_cast<int>(m_rows.size()) * kRowHeight;
    const int delta = wanted - m_shownHeight;
    if (delta == 0)
        return;
    // Stored before the listener runs, so a nested call would measure from the new height.
    m_shownHeight = wanted;
    setFixedHeight(wanted);
    if (m_heightChanged)
        m_heightChanged(delta);
}

void NBRuleEditorListView::refreshButtonsAndMenus() {
    for (NBRuleEditorCellView* row : m_rows) {
        row->enableAdd(m_allowsDuplicateRules || !m_freeTypes.empty());
        // The last row cannot be removed by its button, which keeps at least one line to edit.
        row->enableRemove(m_rows.size() > 1);
        // The pop-up offers only the types a row may take.
        if (auto* model = qobject_cast<QStandardItemModel*>(row->typePopup()->model()))
            for (int i = 0; i < model->rowCount(); ++i)
                model->item(i)->setEnabled(validateMenuItem(row, i));
    }
}

// Rows are placed by hand and not by a Qt layout, so this must run after every change of order and
// of width.
void NBRuleEditorListView::layoutRows() {
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setGeometry(0, static_cast<int>(i) * kRowHeight, width(), kRowHeight);
}

void NBRuleEditorListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutRows();
}

void NBRuleEditorListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    // Stripes the rows with odd index, starting with the second: row 1 covers y = 34 to 67. Bands
    // outside the area to repaint are skipped.
    for (size_t i = 1; i < m_rows.size(); i += 2) {
        const QRect band(0, static_cast<int>(i) * kRowHeight, width(), kRowHeight);
        if (band.intersects(event->rect()))
            painter.fillRect(band, m_stripeColor);
    }
}
