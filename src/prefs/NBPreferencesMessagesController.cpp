// SPDX-License-Identifier: MIT
#include "NBPreferencesMessagesController.h"

#include "NBAppPrefKeys.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QStringList stringsOf(const platform::Value* value) {
    QStringList lines;
    if (value && value->array())
        for (const platform::Value& line : *value->array())
            if (line.string())
                lines << QString::fromStdString(*line.string());
    return lines;
}

platform::Value valueOf(const QStringList& lines) {
    platform::ValueArray array;
    for (const QString& line : lines)
        array.emplace_back(line.toStdString());
    return platform::Value(std::move(array));
}

} // namespace

NBPreferencesMessagesController::NBPreferencesMessagesController(platform::UserDefaults& defaults)
    : m_defaults(defaults) {}

NBPreferencesMessagesController::~NBPreferencesMessagesController() = default;

QString NBPreferencesMessagesController::headerLine(const QString& text) {
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line.trimmed();
}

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
    personalityLayout->addWidget(m_listView);
    auto* right = new QVBoxLayout;
    m_personalityArea = new QWidget;
    m_personalityArea->setObjectName(QStringLiteral("personalityEditorArea"));
    auto* areaLayout = new QVBoxLayout(m_personalityArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto* note = new QLabel(QStringLiteral("Names, addresses and signatures are edited with the composer."));
    note->setObjectName(QStringLiteral("personalityEditorNote"));
    note->setWordWrap(true);
    areaLayout->addWidget(note);
    right->addWidget(m_personalityArea, 1);
    auto* headersButton = new QPushButton(QStringLiteral("Custom Headers..."));
    headersButton->setObjectName(QStringLiteral("editCustomHeadersButton"));
    right->addWidget(headersButton, 0, Qt::AlignRight);
    personalityLayout->addLayout(right, 1);
    layout->addWidget(personalities);
    QObject::connect(headersButton, &QPushButton::clicked, headersButton, [this] { editCustomHeaders(); });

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
    layout->addLayout(form);
    layout->addStretch();
    QObject::connect(detailButton, &QPushButton::clicked, detailButton, [this] { editHeaderDetail(); });

    m_threadSortPopup->setCurrentIndex(m_defaults.boolForKey(kSortThreadsByMostRecentPost) ? 1 : 0);
    m_spaceSelectsPopup->setCurrentIndex(
        m_defaults.boolForKey(platform::NBPrefKeySpaceBarSelectsNextUnread) ? 1 : 0);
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
    m_headerDetailSheet->setParent(view, Qt::Sheet);
    m_customHeadersSheet = makeSheet(
        QStringLiteral("Header lines added to posts:"), m_customHeadersList, "customHeadersSheet",
        [this] { customHeadersAddButtonPressed(); }, [this] { customHeadersSheetOK(); },
        [this] { customHeadersSheetCancel(); });
    m_customHeadersSheet->setParent(view, Qt::Sheet);
    reloadPersonalities();
    return view;
}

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
    auto* plus = new QPushButton(QStringLiteral("+"));
    auto* minus = new QPushButton(QStringLiteral("\u2212"));
    plus->setFixedWidth(32);
    minus->setFixedWidth(32);
    row->addWidget(plus);
    row->addWidget(minus);
    row->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    row->addWidget(buttons);
    layout->addLayout(row);
    QListWidget* rows = list;
    QObject::connect(plus, &QPushButton::clicked, sheet, std::move(add));
    QObject::connect(minus, &QPushButton::clicked, sheet, [rows] { delete rows->currentItem(); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, std::move(ok));
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, std::move(cancel));
    return sheet;
}

void NBPreferencesMessagesController::openSheet(QDialog* sheet, QListWidget* list, const QStringList& lines) {
    list->clear();
    for (const QString& line : lines) {
        auto* item = new QListWidgetItem(line, list);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    sheet->open();
}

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

void NBPreferencesMessagesController::addSheetRow(QListWidget* list) {
    auto* item = new QListWidgetItem(QString(), list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list->setCurrentItem(item);
    list->editItem(item);
}

void NBPreferencesMessagesController::setPersonalityEditor(QWidget* editor) {
    view();
    QLayout* layout = m_personalityArea->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(editor);
}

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
    if (m_listView->count() > 0)
        m_listView->setCurrentRow(std::clamp(selected, 0, m_listView->count() - 1));
}

void NBPreferencesMessagesController::threadSortChanged(int index) {
    m_defaults.setBool(index == 1, kSortThreadsByMostRecentPost);
}

void NBPreferencesMessagesController::spaceSelectsChanged(int index) {
    m_defaults.setBool(index == 1, platform::NBPrefKeySpaceBarSelectsNextUnread);
}

void NBPreferencesMessagesController::headerDetailChanged(int index) {
    m_defaults.setInteger(index, platform::NBPrefKeyHeaderDetails);
}

void NBPreferencesMessagesController::editHeaderDetail() {
    view();
    const platform::Value names = m_defaults.objectForKey(platform::NBPrefKeyCustomHeaderDetails);
    openSheet(m_headerDetailSheet, m_headerDetailsList, stringsOf(&names));
}

void NBPreferencesMessagesController::headerDetailsAddButtonPressed() {
    addSheetRow(m_headerDetailsList);
}

void NBPreferencesMessagesController::headerDetailSheetOK() {
    m_defaults.setObject(valueOf(sheetLines(m_headerDetailsList)), platform::NBPrefKeyCustomHeaderDetails);
    m_defaults.setInteger(3, platform::NBPrefKeyHeaderDetails);
    m_defaults.synchronize();
    m_headerDetailPopup->setCurrentIndex(3);
    m_headerDetailsList->clear();
    m_headerDetailSheet->done(1);
}

void NBPreferencesMessagesController::headerDetailSheetCancel() {
    m_headerDetailsList->clear();
    m_headerDetailSheet->done(0);
}

void NBPreferencesMessagesController::editCustomHeaders() {
    view();
    m_editingPersonality = m_listView->currentRow();
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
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
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (personalities && m_editingPersonality >= 0 &&
        m_editingPersonality < static_cast<int>(personalities->size())) {
        platform::Value& personality = (*personalities)[static_cast<size_t>(m_editingPersonality)];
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
