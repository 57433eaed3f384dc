// SPDX-License-Identifier: MIT
// The Messages pane: thread order ("NBSortThreadsByMostRecentPost"), what the
// space bar does ("NBSpaceBarSelectsNextUnread"), how much of the header the
// message view shows ("NBHeaderDetails") with the sheet that edits the
// custom header list ("NBCustomHeaderDetails"), and the custom header lines
// of each personality (its "headers") edited in a second sheet. The
// personalities and signatures themselves are edited by the composer's
// settings editor, which the application places in the pane through
// setPersonalityEditor(); the pane only lists the personalities.
//
// Main thread only; the defaults must outlive the pane. Sheet rows reach the
// settings only through OK. Header lines never carry a line break: one typed
// or pasted in becomes a space, so a line can never start a header of its own.
#pragma once

#include "NBPreferencesPaneController.h"

#include <QStringList>

#include <memory>
#include <functional>

class QComboBox;
class QDialog;
class QListWidget;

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

    // Puts the personalities-and-signatures editor into the pane (the pane owns it).
    void setPersonalityEditor(QWidget* editor);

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

protected:
    QWidget* loadView() override;

private:
    QDialog* makeSheet(const QString& title, QListWidget*& list, const char* name, std::function<void()> add,
                       std::function<void()> ok, std::function<void()> cancel);
    static void openSheet(QDialog* sheet, QListWidget* list, const QStringList& lines);
    static QStringList sheetLines(QListWidget* list);
    static void addSheetRow(QListWidget* list);

    platform::UserDefaults& m_defaults;
    QComboBox* m_threadSortPopup = nullptr;
    QComboBox* m_spaceSelectsPopup = nullptr;
    QComboBox* m_headerDetailPopup = nullptr;
    QListWidget* m_listView = nullptr;
    QWidget* m_personalityArea = nullptr;
    QDialog* m_headerDetailSheet = nullptr;
    QListWidget* m_headerDetailsList = nullptr;
    QDialog* m_customHeadersSheet = nullptr;
    QListWidget* m_customHeadersList = nullptr;
    int m_editingPersonality = -1;
};
