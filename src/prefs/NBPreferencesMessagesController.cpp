// SPDX-License-Identifier: MIT
#include "NBPreferencesMessagesController.h"

#include "ButtonMnemonics.h"
#include "NBAppPrefKeys.h"
#include "LocalizedStrings.h"
#include "SettingBinding.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUuid>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Edits personalities, signatures, header lines and some reading options, and stores them in the
// defaults. loadView builds the widgets and sheets, then fills the signature pop-up before the
// personality list, because selecting a row looks up its signature there. A personality edit reads
// the whole array, changes one entry and writes the array back, using the list row as index. The
// sheets work on copies, which OK stores and Cancel drops. m_loadingFields is set while code fills
// the fields, so that this is not taken for typing. Stored arrays become text lines here, without
// their non-string values.
QStringList stringsOf(const platform::Value* value) {
    QStringList lines;
    if (value && value->array())
        for (const platform::Value& line : *value->array())
            if (line.string())
                lines << QString::fromStdString(*line.string());
    return lines;
}

// The reverse of stringsOf. An empty list becomes an empty array, so pressing OK on a sheet with
// no rows stores exactly that.
platform::Value valueOf(const QStringList& lines) {
    platform::ValueArray array;
    for (const QString& line : lines)
        array.emplace_back(line.toStdString());
    return platform::Value(std::move(array));
}

// The + and - buttons under a list, at its left end.
std::pair<QPushButton*, QPushButton*> addRemoveButtons(QHBoxLayout* row) {
    auto* plus = new QPushButton(QStringLiteral("+"));
    auto* minus = new QPushButton(QStringLiteral("\u2212"));
    for (QPushButton* button : {plus, minus}) {
        button->setFixedWidth(32);
        row->addWidget(button);
    }
    // The stretch takes the spare width and keeps the two buttons at the left. makeSheet adds OK
    // and Cancel after it, which puts them at the right end.
    row->addStretch();
    return {plus, minus};
}

} // namespace

NBPreferencesMessagesController::NBPreferencesMessagesController(platform::UserDefaults& defaults)
    : m_defaults(defaults) {}

NBPreferencesMessagesController::~NBPreferencesMessagesController() = default;

// Makes text fit on one header line. Each CR and each LF becomes a space of its own, then the ends
// are trimmed: "Acme\r\nLab " turns into "Acme  Lab" with two spaces inside, and text made of
// blanks becomes empty.
QString NBPreferencesMessagesController::headerLine(const QString& text) {
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line.trimmed();
}

// Creates the widgets and sheets that the other methods use, so those methods depend on it having
// run. Stored values go into the option pop-ups before their handlers are connected.
QWidget* NBPreferencesMessagesController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 16, 24, 16);

    auto* personalities = new QGroupBox(QStringLiteral("Personalities"));
    auto* personalityLayout = new QHBoxLayout(personalities);
    m_listView = new QListWidget;
    m_listView->setObjectName(QStringLiteral("personalitiesList"));
    m_listView->setFixedWidth(200);
    m_listView->setMinimumHeight(120);
    auto* right = new QVBoxLayout;
    m_personalityArea = new QWidget;
    m_personalityArea->setObjectName(QStringLiteral("personalityEditorArea"));
    auto* fields = new QFormLayout(m_personalityArea);
    fields->setContentsMargins(0, 0, 0, 0);
    m_nameField = new QLineEdit;
    m_nameField->setObjectName(QStringLiteral("personalityName"));
    m_emailField = new QLineEdit;
    m_emailField->setObjectName(QStringLiteral("personalityEmail"));
    m_organizationField = new QLineEdit;
    m_organizationField->setObjectName(QStringLiteral("personalityOrganization"));
    m_signaturesPopup = new QComboBox;
    m_signaturesPopup->setObjectName(QStringLiteral("signaturesPopup"));
    fields->addRow(QStringLiteral("Name:"), m_nameField);
    fields->addRow(QStringLiteral("E-mail:"), m_emailField);
    fields->addRow(QStringLiteral("Organization:"), m_organizationField);
    fields->addRow(QStringLiteral("Signature:"), m_signaturesPopup);
    right->addWidget(m_personalityArea, 1);
    auto* headersButton = new QPushButton(QStringLiteral("Custom Headers..."));
    headersButton->setObjectName(QStringLiteral("editCustomHeadersButton"));
    right->addWidget(headersButton, 0, Qt::AlignRight);
    auto* left = new QVBoxLayout;
    left->addWidget(m_listView, 1);
    auto* listButtons = new QHBoxLayout;
    const auto [addPersonality, removePersonality] = addRemoveButtons(listButtons);
    addPersonality->setObjectName(QStringLiteral("addPersonalityButton"));
    removePersonality->setObjectName(QStringLiteral("removePersonalityButton"));
    left->addLayout(listButtons);
    personalityLayout->addLayout(left);
    personalityLayout->addLayout(right, 1);
    layout->addWidget(personalities);
    QObject::connect(headersButton, &QPushButton::clicked, headersButton, [this] { editCustomHeaders(); });
    // With view as the context object, these connections end when the view is destroyed, together
    // with the widgets the handlers reach through this.
    QObject::connect(addPersonality, &QPushButton::clicked, view,
                     [this] { personalitiesListAddButtonPressed(); });
    QObject::connect(removePersonality, &QPushButton::clicked, view,
                     [this] { personalitiesListRemoveButtonPressed(); });
    QObject::connect(m_listView, &QListWidget::currentRowChanged, view,
                     [this] { tableViewSelectionDidChange(); });
    // editingFinished comes on Return or when the field loses the focus, so the array is rewritten
    // once per edit and not for each key.
    QObject::connect(m_nameField, &QLineEdit::editingFinished, view, [this] {
        personalityFieldChanged(platform::NBPrefKeyPersonalitiesName, m_nameField->text());
    });
    QObject::connect(m_emailField, &QLineEdit::editingFinished, view, [this] {
        personalityFieldChanged(platform::NBPrefKeyPersonalitiesEmail, m_emailField->text());
    });
    QObject::connect(m_organizationField, &QLineEdit::editingFinished, view, [this] {
        personalityFieldChanged(platform::NBPrefKeyPersonalitiesOrganization, m_organizationField->text());
    });
    QObject::connect(m_signaturesPopup, &QComboBox::activated, view,
                     [this](int i) { signaturePopupChanged(i); });

    auto* form = new QFormLayout;
    form->setContentsMargins(16, 12, 16, 0);
    m_threadSortPopup = new QComboBox;
    m_threadSortPopup->setObjectName(QStringLiteral("threadSortPopup"));
    m_threadSortPopup->addItems(
        {QStringLiteral("In the order they were posted"), QStringLiteral("By their most recent post")});
    form->addRow(QStringLiteral("Sort threads:"), m_threadSortPopup);
    m_spaceSelectsPopup = new QComboBox;
    m_spaceSelectsPopup->setObjectName(QStringLiteral("spaceSelectsPopup"));
    m_spaceSelectsPopup->addItems(
        {QStringLiteral("Scrolls the message"), QStringLiteral("Scrolls, then selects the next unread")});
    form->addRow(QStringLiteral("The space bar:"), m_spaceSelectsPopup);
    auto* detailRow = new QHBoxLayout;
    m_headerDetailPopup = new QComboBox;
    m_headerDetailPopup->setObjectName(QStringLiteral("headerDetailPopup"));
    m_headerDetailPopup->addItems({QStringLiteral("None"), QStringLiteral("Standard"), QStringLiteral("All"),
                                   QStringLiteral("Custom")});
    auto* detailButton = new QPushButton(QStringLiteral("Edit Custom..."));
    detailButton->setObjectName(QStringLiteral("editHeaderDetailButton"));
    detailRow->addWidget(m_headerDetailPopup, 1);
    detailRow->addWidget(detailButton);
    form->addRow(QStringLiteral("Headers shown:"), detailRow);
    auto* spelling = new QCheckBox(QStringLiteral("Check spelling as you type"));
    spelling->setObjectName(QStringLiteral("checkSpellingCheckbox"));
    new SettingBinding(spelling, "checked", m_defaults, platform::NBPrefKeyCheckSpellingAsYouType);
    form->addRow(QStringLiteral("Composing:"), spelling);
    layout->addLayout(form);
    layout->addStretch();
    QObject::connect(detailButton, &QPushButton::clicked, detailButton, [this] { editHeaderDetail(); });

    // In both two-item pop-ups index 1 stands for true, and threadSortChanged and
    // spaceSelectsChanged store index == 1. Reordering the items would turn the meaning of the
    // stored value around.
    m_threadSortPopup->setCurrentIndex(m_defaults.boolForKey(kSortThreadsByMostRecentPost) ? 1 : 0);
    m_spaceSelectsPopup->setCurrentIndex(
        m_defaults.boolForKey(platform::NBPrefKeySpaceBarSelectsNextUnread) ? 1 : 0);
    // The stored number is the index itself: 0 None, 1 Standard, 2 All, 3 Custom. Clamping turns a
    // stored 7 into 3 and -1 into 0, so a value out of range still selects an item.
    m_headerDetailPopup->setCurrentIndex(static_cast<int>(
        std::clamp<int64_t>(m_defaults.integerForKey(platform::NBPrefKeyHeaderDetails), 0, 3)));
    QObject::connect(m_threadSortPopup, &QComboBox::activated, view, [this](int i) { threadSortChanged(i); });
    QObject::connect(m_spaceSelectsPopup, &QComboBox::activated, view,
                     [this](int i) { spaceSelectsChanged(i); });
    QObject::connect(m_headerDetailPopup, &QComboBox::activated, view,
                     [this](int i) { headerDetailChanged(i); });

    m_headerDetailSheet = makeSheet(
        QStringLiteral("Headers shown in custom mode:"), m_headerDetailsList, "headerDetailSheet",
        [this] { headerDetailsAddButtonPressed(); }, [this] { headerDetailSheetOK(); },
        [this] { headerDetailSheetCancel(); });
    // The view becomes the owner of the sheet. The window flag has to be passed along, since
    // setParent without flags would turn the dialog into a plain child drawn inside the view.
    m_headerDetailSheet->setParent(view, Qt::Sheet);
    m_customHeadersSheet = makeSheet(
        QStringLiteral("Header lines added to posts:"), m_customHeadersList, "customHeadersSheet",
        [this] { customHeadersAddButtonPressed(); }, [this] { customHeadersSheetOK(); },
        [this] { customHeadersSheetCancel(); });
    m_customHeadersSheet->setParent(view, Qt::Sheet);
    buildSignaturesSheet();
    m_signaturesSheet->setParent(view, Qt::Sheet);
    populateSignaturesPopup();
    reloadPersonalities();
    return view;
}

// Builds the frame that the two header sheets share. `list` is an output: it sets the caller's
// member, which the caller later hands to openSheet, addSheetRow and sheetLines. The dialog has no
// parent on return, and loadView gives it one. Adding, OK and Cancel are left to the callbacks,
// while removing a row is the same for both and is done here.
QDialog* NBPreferencesMessagesController::makeSheet(const QString& title, QListWidget*& list,
                                                    const char* name, std::function<void()> add,
                                                    std::function<void()> ok, std::function<void()> cancel) {
    auto* sheet = new QDialog;
    sheet->setObjectName(QString::fromUtf8(name));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(title));
    list = new QListWidget;
    list->setMinimumSize(320, 180);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    const auto [plus, minus] = addRemoveButtons(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    row->addWidget(buttons);
    layout->addLayout(row);
    QListWidget* rows = list;
    QObject::connect(plus, &QPushButton::clicked, sheet, std::move(add));
    // Deleting a QListWidgetItem also takes it out of its list. Without a current item this
    // deletes a null pointer, which does nothing.
    QObject::connect(minus, &QPushButton::clicked, sheet, [rows] { delete rows->currentItem(); });
    // The buttons are not tied to accept or reject, so the sheet stays open until the callback
    // itself calls done.
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, std::move(ok));
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, std::move(cancel));
    uiqt::manageMnemonics(sheet);
    return sheet;
}

// Starts a sheet from the given lines; rows left over from an earlier use are dropped first.
void NBPreferencesMessagesController::openSheet(QDialog* sheet, QListWidget* list, const QStringList& lines) {
    list->clear();
    for (const QString& line : lines) {
        // Passing the list to the constructor appends the item. List items are not editable by
        // default, so without the flag the user could not change a line.
        auto* item = new QListWidgetItem(line, list);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    // open returns at once, so the result arrives later in the OK or Cancel handler and not here.
    sheet->open();
}

// Reads the rows from top to bottom, each made into a single line by headerLine. It has to be
// called before the list is cleared. Moving the focus to the list makes an open editor commit its
// text; otherwise OK would store the line as it was before the typing began.
QStringList NBPreferencesMessagesController::sheetLines(QListWidget* list) {
    // A field still being typed in hands its text over first.
    if (QWidget* editor = list->focusWidget(); editor && editor != list)
        list->setFocus();
    list->closePersistentEditor(list->currentItem());
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << headerLine(list->item(i)->text());
    return lines;
}

// The editable flag must be set before editItem, which opens no editor on an item without it.
// Making the row current lets the minus button act on it.
void NBPreferencesMessagesController::addSheetRow(QListWidget* list) {
    auto* item = new QListWidgetItem(QString(), list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list->setCurrentItem(item);
    list->editItem(item);
}

// Rebuilds the list from the defaults and keeps the selected row number where it can. An entry
// without a usable name still gets a row, because row numbers serve as indexes into the stored
// array and skipping one would shift those after it.
void NBPreferencesMessagesController::reloadPersonalities() {
    const int selected = m_listView->currentRow();
    m_listView->clear();
    if (auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities)) {
        for (const platform::Value& personality : *personalities) {
            const platform::Value* name = personality.find(platform::NBPrefKeyPersonalitiesName);
            m_listView->addItem(name && name->string() ? QString::fromStdString(*name->string())
                                                       : QStringLiteral("New Personality"));
        }
    }
    // If the last of three entries was removed, selected is 2 and the count is 2, so row 1 is
    // taken. A value of -1, for no selection, becomes 0.
    if (m_listView->count() > 0)
        m_listView->setCurrentRow(std::clamp(selected, 0, m_listView->count() - 1));
    // Called directly as well, because a list that was empty and stays empty reports no row
    // change, and the fields would not be disabled.
    tableViewSelectionDidChange();
}

void NBPreferencesMessagesController::threadSortChanged(int index) {
    m_defaults.setBool(index == 1, kSortThreadsByMostRecentPost);
}

void NBPreferencesMessagesController::spaceSelectsChanged(int index) {
    m_defaults.setBool(index == 1, platform::NBPrefKeySpaceBarSelectsNextUnread);
}

// Stores the index unchanged, as the same number that loadView reads back.
void NBPreferencesMessagesController::headerDetailChanged(int index) {
    m_defaults.setInteger(index, platform::NBPrefKeyHeaderDetails);
}

void NBPreferencesMessagesController::editHeaderDetail() {
    view();
    // The value is held in a local variable because stringsOf reads it through a pointer. Anything
    // but an array opens the sheet with no rows.
    const platform::Value names = m_defaults.objectForKey(platform::NBPrefKeyCustomHeaderDetails);
    openSheet(m_headerDetailSheet, m_headerDetailsList, stringsOf(&names));
}

void NBPreferencesMessagesController::headerDetailsAddButtonPressed() {
    addSheetRow(m_headerDetailsList);
}

void NBPreferencesMessagesController::headerDetailSheetOK() {
    m_defaults.setObject(valueOf(sheetLines(m_headerDetailsList)), platform::NBPrefKeyCustomHeaderDetails);
    // Confirming the list also switches the mode to 3, Custom, whatever was selected before.
    m_defaults.setInteger(3, platform::NBPrefKeyHeaderDetails);
    m_defaults.synchronize();
    // The pop-up has to be moved here to match the stored mode. setCurrentIndex does not emit
    // activated, so headerDetailChanged is not run by it.
    m_headerDetailPopup->setCurrentIndex(3);
    m_headerDetailsList->clear();
    m_headerDetailSheet->done(1);
}

// Leaves both the stored names and the mode as they were. The 0 given to done is QDialog's
// Rejected, and the 1 in the OK handler is Accepted.
void NBPreferencesMessagesController::headerDetailSheetCancel() {
    m_headerDetailsList->clear();
    m_headerDetailSheet->done(0);
}

void NBPreferencesMessagesController::editCustomHeaders() {
    view();
    // The row is remembered for customHeadersSheetOK, which writes to this entry and does not ask
    // for the selection again.
    m_editingPersonality = m_listView->currentRow();
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    // With no row selected, or a row beyond the stored array, the sheet does not open.
    if (m_editingPersonality < 0 || !personalities ||
        m_editingPersonality >= static_cast<int>(personalities->size()))
        return;
    const platform::Value& personality = (*personalities)[static_cast<size_t>(m_editingPersonality)];
    openSheet(m_customHeadersSheet, m_customHeadersList,
              stringsOf(personality.find(platform::NBPrefKeyPersonalitiesCustomHeaders)));
}

void NBPreferencesMessagesController::customHeadersAddButtonPressed() {
    addSheetRow(m_customHeadersList);
}

void NBPreferencesMessagesController::customHeadersSheetOK() {
    const QStringList lines = sheetLines(m_customHeadersList);
    // The array is read again instead of being kept since the sheet opened, so changes made to it
    // in between are not overwritten. The index is checked again too, as the array may have become
    // shorter.
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (personalities && m_editingPersonality >= 0 &&
        m_editingPersonality < static_cast<int>(personalities->size())) {
        platform::Value& personality = (*personalities)[static_cast<size_t>(m_editingPersonality)];
        // An entry that is not a dictionary cannot take the key; in that case nothing is stored,
        // and the sheet closes all the same.
        if (platform::ValueDictionary* entry = personality.dictionary()) {
            (*entry)[platform::NBPrefKeyPersonalitiesCustomHeaders] = valueOf(lines);
            m_defaults.setObject(platform::Value(std::move(*personalities)),
                                 platform::NBPrefKeyPersonalities);
            m_defaults.synchronize();
        }
    }
    m_customHeadersList->clear();
    m_customHeadersSheet->done(1);
}

void NBPreferencesMessagesController::customHeadersSheetCancel() {
    m_customHeadersList->clear();
    m_customHeadersSheet->done(0);
}

// ---- Personalities and signatures

namespace {

QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Gives nullopt both for an absent key and for a value that is not a string. Callers choose the
// fallback: "" for an edit field, "New Signature" for a list title.
std::optional<std::string> stringIn(const platform::Value& entry, const char* key) {
    const platform::Value* value = entry.find(key);
    if (value && value->string())
        return *value->string();
    return std::nullopt;
}

} // namespace

// Changes one key of one entry. Personalities are stored as a single array, so the whole array is
// written back, with the other entries and keys as they were read. An index out of range or an
// entry that is not a dictionary leaves the defaults untouched.
void NBPreferencesMessagesController::setPersonalityValue(int index, const char* key, platform::Value value) {
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (!personalities || index < 0 || index >= static_cast<int>(personalities->size()))
        return;
    // This points into the array, so it has to be used before the array is moved into setObject.
    platform::ValueDictionary* entry = (*personalities)[static_cast<size_t>(index)].dictionary();
    if (!entry)
        return;
    (*entry)[key] = std::move(value);
    m_defaults.setObject(platform::Value(std::move(*personalities)), platform::NBPrefKeyPersonalities);
    m_defaults.synchronize();
}

// Returns the tag that selectSignatureTag looks for: 0 and up is a position in the signature
// array, -1 is none and -2 a random one. A bad index, or an entry without a number, gives 0, the
// tag of the first item.
int NBPreferencesMessagesController::personalitySignature(int index) const {
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (!personalities || index < 0 || index >= static_cast<int>(personalities->size()))
        return 0;
    const platform::Value* number =
        (*personalities)[static_cast<size_t>(index)].find(platform::NBPrefKeyPersonalitiesSignature);
    if (number && number->intValue())
        return static_cast<int>(*number->intValue());
    // A number stored as a real is accepted too and loses its fraction, so 2.0 gives 2.
    if (number && number->doubleValue())
        return static_cast<int>(*number->doubleValue());
    return 0;
}

void NBPreferencesMessagesController::personalitiesListAddButtonPressed() {
    view();
    auto personalities =
        m_defaults.arrayForKey(platform::NBPrefKeyPersonalities).value_or(platform::ValueArray());
    platform::ValueDictionary entry;
    // Only the name and an id are set. The other keys stay absent, and tableViewSelectionDidChange
    // shows them as empty fields.
    entry[platform::NBPrefKeyPersonalitiesName] = platform::Value(loc("New Personality").toStdString());
    entry["uuid"] =
        platform::Value(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    personalities.emplace_back(std::move(entry));
    // Computed before the array is moved away, after which its size cannot be relied on. With two
    // entries already stored, the new one is third and its row is 2.
    const int row = static_cast<int>(personalities.size()) - 1;
    m_defaults.setObject(platform::Value(std::move(personalities)), platform::NBPrefKeyPersonalities);
    m_defaults.synchronize();
    reloadPersonalities();
    // reloadPersonalities goes back to the former row, so the new one is selected after it. The
    // row change then loads the new entry into the fields.
    m_listView->setCurrentRow(row);
}

void NBPreferencesMessagesController::personalitiesListRemoveButtonPressed() {
    view();
    const int row = m_listView->currentRow();
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (!personalities || row < 0 || row >= static_cast<int>(personalities->size()))
        return;
    // The entry is removed from the stored array and not from the list; the reload then brings
    // rows and indexes back in line and selects a neighbour if the last row went.
    personalities->erase(personalities->begin() + row);
    m_defaults.setObject(platform::Value(std::move(*personalities)), platform::NBPrefKeyPersonalities);
    m_defaults.synchronize();
    reloadPersonalities();
}

// Brings the editor fields in line with the current row. They are emptied in either case, and
// enabled and filled only when the row has a stored entry. Runs on a row change and at the end of
// reloadPersonalities.
void NBPreferencesMessagesController::tableViewSelectionDidChange() {
    const int row = m_listView->currentRow();
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    const bool selected = personalities && row >= 0 && row < static_cast<int>(personalities->size());
    // Disabling a field that has the focus takes the focus away, which can emit editingFinished.
    // The flag makes personalityFieldChanged ignore this, so text from a half-finished load is not
    // stored.
    m_loadingFields = true;
    for (QLineEdit* field : {m_nameField, m_emailField, m_organizationField}) {
        field->setEnabled(selected);
        field->clear();
    }
    m_signaturesPopup->setEnabled(selected);
    if (selected) {
        const platform::Value& entry = (*personalities)[static_cast<size_t>(row)];
        m_nameField->setText(
            QString::fromStdString(stringIn(entry, platform::NBPrefKeyPersonalitiesName).value_or("")));
        m_emailField->setText(
            QString::fromStdString(stringIn(entry, platform::NBPrefKeyPersonalitiesEmail).value_or("")));
        m_organizationField->setText(QString::fromStdString(
            stringIn(entry, platform::NBPrefKeyPersonalitiesOrganization).value_or("")));
        selectSignatureTag(personalitySignature(row));
    }
    m_loadingFields = false;
}

void NBPreferencesMessagesController::personalityFieldChanged(const char* key, const QString& text) {
    if (m_loadingFields)
        return;
    const int row = m_listView->currentRow();
    if (row < 0)
        return;
    // One line each: a line break would end the header line it goes into.
    setPersonalityValue(row, key, platform::Value(headerLine(text).toStdString()));
    // string_view compares the characters, where two plain pointers would be compared by address.
    // Only the name is shown in the list, and changing that one row spares a reload, which would
    // clear the list and refill the fields.
    if (std::string_view(key) == platform::NBPrefKeyPersonalitiesName)
        if (QListWidgetItem* item = m_listView->item(row))
            item->setText(headerLine(text));
}

// Each item's data is a tag, and the order is fixed. With three signatures the tags are 0, 1, 2,
// then 3 on the separator, -1 for "None", -2 for the random choice and 4 for "Edit Signatures...".
// The last item must be the edit command, because signaturePopupChanged recognizes it by position.
// Clearing drops the selection, so callers select a tag afterwards.
void NBPreferencesMessagesController::populateSignaturesPopup() {
    m_signaturesPopup->clear();
    const auto signatures =
        m_defaults.arrayForKey(platform::NBPrefKeySignatures).value_or(platform::ValueArray());
    const int n = static_cast<int>(signatures.size());
    // All three items get tag 0 here, so a personality with no stored signature number, which
    // reads as 0, shows "No Signatures".
    if (n == 0) {
        m_signaturesPopup->addItem(loc("No Signatures"), 0);
        m_signaturesPopup->insertSeparator(1);
        m_signaturesPopup->setItemData(1, 0);
        m_signaturesPopup->addItem(loc("Edit Signatures..."), 0);
        return;
    }
    for (int i = 0; i < n; ++i)
        m_signaturesPopup->addItem(QString::fromStdString(stringIn(signatures[static_cast<size_t>(i)],
                                                                   platform::NBPrefKeySignatureDescription)
                                                              .value_or(loc("New Signature").toStdString())),
                                   i);
    m_signaturesPopup->insertSeparator(n);
    m_signaturesPopup->setItemData(n, n);
    m_signaturesPopup->addItem(loc("None"), -1);
    // With a single signature there is nothing to choose from at random.
    if (n >= 2)
        m_signaturesPopup->addItem(loc("Use Random Signature"), -2);
    m_signaturesPopup->addItem(loc("Edit Signatures..."), n + 1);
}

void NBPreferencesMessagesController::selectSignatureTag(int tag) {
    // With no signatures every item carries 0: the first one stands for it.
    const int count = m_signaturesPopup->count();
    // The last item is a command and not a value, so the search stops before it. With three
    // signatures, a stored 3 meets the separator's tag but is turned down for its empty text, and
    // a stored 4 would fit only the last item. Both end with nothing selected.
    for (int i = 0; i < count - 1; ++i)
        if (m_signaturesPopup->itemData(i).toInt() == tag && !m_signaturesPopup->itemText(i).isEmpty()) {
            m_signaturesPopup->setCurrentIndex(i);
            return;
        }
    m_signaturesPopup->setCurrentIndex(-1);
}

void NBPreferencesMessagesController::signaturePopupChanged(int index) {
    const int row = m_listView->currentRow();
    if (row < 0)
        return;
    if (index == m_signaturesPopup->count() - 1) {
        // "Edit Signatures..." is not a value to keep, so the pop-up goes back to the stored one
        // before the sheet opens. It is then still right if the user cancels.
        selectSignatureTag(personalitySignature(row));
        editSignatures();
        return;
    }
    // The tag is stored and not the index: with three signatures "None" is at index 4 but stores
    // -1.
    setPersonalityValue(row, platform::NBPrefKeyPersonalitiesSignature,
                        platform::Value(static_cast<int64_t>(m_signaturesPopup->itemData(index).toInt())));
}

// The list picks an entry and the fields beside it edit that entry. Typing goes straight into
// m_editingSignatures, so signaturesSheetOK has only to store that array. List rows and array
// positions must match at all times for the edit to reach the right entry.
void NBPreferencesMessagesController::buildSignaturesSheet() {
    m_signaturesSheet = new QDialog;
    m_signaturesSheet->setObjectName(QStringLiteral("signaturesSheet"));
    m_signaturesSheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(m_signaturesSheet);
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_signaturesList = new QListWidget;
    m_signaturesList->setFixedWidth(170);
    left->addWidget(m_signaturesList, 1);
    auto* row = new QHBoxLayout;
    const auto [plus, minus] = addRemoveButtons(row);
    left->addLayout(row);
    columns->addLayout(left);
    auto* right = new QFormLayout;
    m_signatureDescription = new QLineEdit;
    m_signatureText = new QPlainTextEdit;
    m_signatureText->setMinimumSize(300, 160);
    right->addRow(QStringLiteral("Description:"), m_signatureDescription);
    right->addRow(QStringLiteral("Text:"), m_signatureText);
    columns->addLayout(right, 1);
    layout->addLayout(columns);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(plus, &QPushButton::clicked, m_signaturesSheet, [this] { signatureAddButtonPressed(); });
    QObject::connect(minus, &QPushButton::clicked, m_signaturesSheet,
                     [this] { signatureRemoveButtonPressed(); });
    QObject::connect(m_signaturesList, &QListWidget::currentRowChanged, m_signaturesSheet,
                     [this] { signatureSelectionChanged(); });
    // textEdited is emitted for typing but not for setText, so showEditingSignature can fill the
    // field without coming back here, and m_loadingFields need not be checked.
    QObject::connect(
        m_signatureDescription, &QLineEdit::textEdited, m_signaturesSheet, [this](const QString& text) {
            const int i = m_signaturesList->currentRow();
            if (i < 0 || i >= static_cast<int>(m_editingSignatures.size()))
                return;
            if (auto* entry = m_editingSignatures[static_cast<size_t>(i)].dictionary())
                (*entry)[platform::NBPrefKeySignatureDescription] = platform::Value(text.toStdString());
            m_signaturesList->item(i)->setText(text);
        });
    // textChanged is emitted for setPlainText too. Without the m_loadingFields check, merely
    // selecting an entry that has no text would give it an empty one.
    QObject::connect(m_signatureText, &QPlainTextEdit::textChanged, m_signaturesSheet, [this] {
        const int i = m_signaturesList->currentRow();
        if (m_loadingFields || i < 0 || i >= static_cast<int>(m_editingSignatures.size()))
            return;
        if (auto* entry = m_editingSignatures[static_cast<size_t>(i)].dictionary())
            (*entry)[platform::NBPrefKeySignatureText] =
                platform::Value(m_signatureText->toPlainText().toStdString());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, m_signaturesSheet,
                     [this] { signaturesSheetOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, m_signaturesSheet,
                     [this] { signaturesSheetCancel(); });
    uiqt::manageMnemonics(m_signaturesSheet);
}

void NBPreferencesMessagesController::editSignatures() {
    view();
    // The working copy is loaded before the list is touched, because clearing the list and
    // selecting a row run signatureSelectionChanged, which reads it.
    m_editingSignatures =
        m_defaults.arrayForKey(platform::NBPrefKeySignatures).value_or(platform::ValueArray());
    m_signaturesList->clear();
    for (const platform::Value& signature : m_editingSignatures)
        m_signaturesList->addItem(
            QString::fromStdString(stringIn(signature, platform::NBPrefKeySignatureDescription)
                                       .value_or(loc("New Signature").toStdString())));
    if (m_signaturesList->count() > 0)
        m_signaturesList->setCurrentRow(0);
    // With no signatures no row gets selected, and this call is what empties and disables the
    // fields.
    showEditingSignature();
    m_signaturesSheet->open();
}

void NBPreferencesMessagesController::signatureSelectionChanged() {
    showEditingSignature();
}

// Shows the entry of the current row, or empties and disables both fields when there is none. A
// key that is absent shows as empty text and is not added to the entry.
void NBPreferencesMessagesController::showEditingSignature() {
    const int i = m_signaturesList->currentRow();
    const bool any = i >= 0 && i < static_cast<int>(m_editingSignatures.size());
    m_loadingFields = true;
    m_signatureDescription->setEnabled(any);
    m_signatureText->setEnabled(any);
    m_signatureDescription->setText(
        any ? QString::fromStdString(stringIn(m_editingSignatures[static_cast<size_t>(i)],
                                              platform::NBPrefKeySignatureDescription)
                                         .value_or(""))
            : QString());
    m_signatureText->setPlainText(
        any ? QString::fromStdString(
                  stringIn(m_editingSignatures[static_cast<size_t>(i)], platform::NBPrefKeySignatureText)
                      .value_or(""))
            : QString());
    m_loadingFields = false;
}

void NBPreferencesMessagesController::signatureAddButtonPressed() {
    // The entry is added before the row, since setCurrentRow runs signatureSelectionChanged at
    // once and that needs an entry at the new position. The dictionary is empty, so both fields
    // start blank although the row is titled "New Signature".
    m_editingSignatures.emplace_back(platform::ValueDictionary{});
    m_signaturesList->addItem(loc("New Signature"));
    m_signaturesList->setCurrentRow(m_signaturesList->count() - 1);
    // The focus moves a moment later, after the click on the button has been dealt with. The field
    // is the timer's context object, so the call is dropped if the field is destroyed first.
    QTimer::singleShot(10, m_signatureDescription, [this] { m_signatureDescription->setFocus(); });
}

void NBPreferencesMessagesController::signatureRemoveButtonPressed() {
    const int i = m_signaturesList->currentRow();
    if (i < 0 || i >= static_cast<int>(m_editingSignatures.size()))
        return;
    m_editingSignatures.erase(m_editingSignatures.begin() + i);
    // takeItem hands the item over to the caller, who has to delete it.
    delete m_signaturesList->takeItem(i);
    // The row change can be reported while the list is still taking the row out, when its numbers
    // no longer fit the shortened array. This call reads the row once it has settled.
    showEditingSignature();
}

void NBPreferencesMessagesController::signaturesSheetOK() {
    m_defaults.setObject(platform::Value(std::move(m_editingSignatures)), platform::NBPrefKeySignatures);
    m_defaults.synchronize();
    // An array that was moved from has unspecified contents; clearing makes it empty for certain.
    m_editingSignatures.clear();
    // Titles and positions may have changed, so the pop-up is rebuilt first and the tag of the
    // selected personality looked up in it afterwards.
    populateSignaturesPopup();
    if (m_listView->currentRow() >= 0)
        selectSignatureTag(personalitySignature(m_listView->currentRow()));
    m_signaturesSheet->done(1);
}

// The edits exist only in the working copy, so emptying it discards them. The stored signatures
// and the pop-up stay as they are.
void NBPreferencesMessagesController::signaturesSheetCancel() {
    m_editingSignatures.clear();
    m_signaturesSheet->done(0);
}
