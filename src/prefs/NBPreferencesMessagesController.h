// SPDX-License-Identifier: MIT
// The Messages pane: thread order ("NBSortThreadsByMostRecentPost"), what the
// space bar does ("NBSpaceBarSelectsNextUnread"), how much of the header the
// message view shows ("NBHeaderDetails") with the sheet that edits the
// custom header list ("NBCustomHeaderDetails"), and the personalities and
// signatures ("NBPersonalities", "NBSignatures"): the list adds and removes
// personalities, the fields edit the selected one's name, address and
// organization, its signature menu chooses its signature by position, a
// sheet edits the signature list, and a second sheet its header lines.
// Every write changes one key of one personality (or replaces the whole
// signature list) and synchronizes at once; editing the signature list
// leaves every personality's signature number as it was.
//
// Main thread only; the defaults must outlive the pane. Sheet rows reach the
// settings only through OK. Header lines never carry a line break: one typed
// or pasted in becomes a space, so a line can never start a header of its own.
#pragma once

#include "NBPreferencesPaneController.h"
#include "Value.h"

#include <QStringList>

#include <memory>
#include <functional>

class QComboBox;
class QDialog;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace platform {
class UserDefaults;
}

class NBPreferencesMessagesController : public NBPreferencesPaneController {
public:
    static constexpr const char* kSortThreadsByMostRecentPost = "NBSortThreadsByMostRecentPost";

    explicit NBPreferencesMessagesController(platform::UserDefaults& defaults);
    ~NBPreferencesMessagesController() override;

    QString identifier() const override { return QStringLiteral("Messages"); }
    QString label() const override { return QStringLiteral("Messages"); }

    // The personalities: list, fields and signature menu.
    void personalitiesListAddButtonPressed();
    void personalitiesListRemoveButtonPressed();
    void tableViewSelectionDidChange();
    // A field of the selected personality edited ("fullName", "emailAddress", "organization").
    void personalityFieldChanged(const char* key, const QString& text);
    void populateSignaturesPopup();
    void signaturePopupChanged(int index);
    // The signature sheet.
    void editSignatures();
    void signatureAddButtonPressed();
    void signatureRemoveButtonPressed();
    void signatureSelectionChanged();
    void signaturesSheetOK();
    void signaturesSheetCancel();

    void threadSortChanged(int index);
    void spaceSelectsChanged(int index);
    void headerDetailChanged(int index);
    // Reloads the personality names from "NBPersonalities".
    void reloadPersonalities();

    // The header-detail sheet.
    void editHeaderDetail();
    void headerDetailsAddButtonPressed();
    void headerDetailSheetOK();
    void headerDetailSheetCancel();
    // The custom-header sheet of the selected personality; nothing without one.
    void editCustomHeaders();
    void customHeadersAddButtonPressed();
    void customHeadersSheetOK();
    void customHeadersSheetCancel();

    // One header line as stored: line breaks become spaces, ends trimmed.
    static QString headerLine(const QString& text);

    QComboBox* threadSortPopup() const { return m_threadSortPopup; }
    QComboBox* spaceSelectsPopup() const { return m_spaceSelectsPopup; }
    QComboBox* headerDetailPopup() const { return m_headerDetailPopup; }
    QListWidget* personalitiesList() const { return m_listView; }
    QDialog* headerDetailSheet() const { return m_headerDetailSheet; }
    QListWidget* headerDetailsListView() const { return m_headerDetailsList; }
    QDialog* customHeadersSheet() const { return m_customHeadersSheet; }
    QListWidget* customHeadersListView() const { return m_customHeadersList; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* emailField() const { return m_emailField; }
    QLineEdit* organizationField() const { return m_organizationField; }
    QComboBox* signaturesPopup() const { return m_signaturesPopup; }
    QDialog* signaturesSheet() const { return m_signaturesSheet; }
    QListWidget* signaturesListView() const { return m_signaturesList; }
    QLineEdit* signatureDescription() const { return m_signatureDescription; }
    QPlainTextEdit* signatureText() const { return m_signatureText; }

protected:
    QWidget* loadView() override;

private:
    QDialog* makeSheet(const QString& title, QListWidget*& list, const char* name, std::function<void()> add,
                       std::function<void()> ok, std::function<void()> cancel);
    static void openSheet(QDialog* sheet, QListWidget* list, const QStringList& lines);
    static QStringList sheetLines(QListWidget* list);
    static void addSheetRow(QListWidget* list);
    void buildSignaturesSheet();
    void setPersonalityValue(int index, const char* key, platform::Value value);
    int personalitySignature(int index) const;
    void selectSignatureTag(int tag);
    void showEditingSignature();

    platform::UserDefaults& m_defaults;
    QComboBox* m_threadSortPopup = nullptr;
    QComboBox* m_spaceSelectsPopup = nullptr;
    QComboBox* m_headerDetailPopup = nullptr;
    QListWidget* m_listView = nullptr;
    QWidget* m_personalityArea = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_emailField = nullptr;
    QLineEdit* m_organizationField = nullptr;
    QComboBox* m_signaturesPopup = nullptr;
    QDialog* m_signaturesSheet = nullptr;
    QListWidget* m_signaturesList = nullptr;
    QLineEdit* m_signatureDescription = nullptr;
    QPlainTextEdit* m_signatureText = nullptr;
    // The signature sheet's rows: a copy of "NBSignatures" until OK.
    platform::ValueArray m_editingSignatures;
    bool m_loadingFields = false;
    QDialog* m_headerDetailSheet = nullptr;
    QListWidget* m_headerDetailsList = nullptr;
    QDialog* m_customHeadersSheet = nullptr;
    QListWidget* m_customHeadersList = nullptr;
    int m_editingPersonality = -1;
};
