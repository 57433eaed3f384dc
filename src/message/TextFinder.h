// SPDX-License-Identifier: MIT
// The one find-and-replace panel of the application: it works on the text
// view that last had the focus outside the panel (the article view, a
// composer's editor, the transcript), so the panel can have the focus while
// the search text is typed. The search text is shared with other programs
// through the find clipboard where the platform has one. A target is a rich
// text view (QTextEdit) or a plain one (QPlainTextEdit, the transcript).
//
// Main thread only; one shared instance for the whole run, its panel made on
// first need. No target: Find beeps with "Not found", Replace beeps; a
// read-only target is never changed.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

class TextFinder {
public:
    // The scope button of Replace All that means the whole text.
    static constexpr int kWholeTextScope = 42;

    static TextFinder& sharedInstance();
    TextFinder(const TextFinder&) = delete;
    TextFinder& operator=(const TextFinder&) = delete;

    QWidget* findPanel();
    bool isPanelLoaded() const { return m_panel != nullptr; }
    void loadUI();
    void orderFrontFindPanel();
    void findNext();
    void findPrevious();
    void findNextAndOrderFindPanelOut();
    bool find(bool forward);
    void replace();
    void replaceAndFind();
    void replaceAll();
    void takeFindStringFromSelection();
    void jumpToSelection();
    bool validateFindPreviousNext() const;

    // The text view searched: the one that last had the focus outside the
    // panel (tests and windows may name it; a widget that is no text view
    // names none).
    QWidget* textObjectToSearchIn() const;
    void setTarget(QWidget* target);

    const QString& findString() const { return m_findString; }
    void setFindString(const QString& text, bool writeToPasteboard = true);
    void loadFindStringToPasteboard();
    void loadFindStringFromPasteboard();

    // The panel's controls and status, for the menus and tests.
    QLineEdit* findTextField() const { return m_findTextField; }
    QLineEdit* replaceTextField() const { return m_replaceTextField; }
    QCheckBox* ignoreCaseButton() const { return m_ignoreCaseButton; }
    // The selected scope of Replace All: kWholeTextScope or the selection.
    void setReplaceAllScope(int tag);
    QString statusText() const;
    bool lastFindWasSuccessful() const { return m_lastFindWasSuccessful; }
    // The warning sound (tests count it).
    void setBeeper(std::function<void()> beeper) { m_beep = std::move(beeper); }

    // The next match of pattern outside the selection (location, length) of
    // text: forwards after it (wrapping to the part before it), or
    // backwards before it (wrapping to the part after it). Length 0: none.
    static std::pair<qsizetype, qsizetype> findString(const QString& text, const QString& pattern,
                                                      std::pair<qsizetype, qsizetype> selection,
                                                      bool ignoreCase, bool backwards, bool wrap);

private:
    TextFinder();
    bool ignoresCase() const;
    void setStatus(const QString& text);

    QString m_findString;
    QWidget* m_panel = nullptr;
    QLineEdit* m_findTextField = nullptr;
    QLineEdit* m_replaceTextField = nullptr;
    QCheckBox* m_ignoreCaseButton = nullptr;
    QButtonGroup* m_replaceAllScope = nullptr;
    QPushButton* m_findNextButton = nullptr;
    QLabel* m_statusField = nullptr;
    bool m_lastFindWasSuccessful = false;
    QPointer<QWidget> m_target;
    std::function<void()> m_beep;
};
