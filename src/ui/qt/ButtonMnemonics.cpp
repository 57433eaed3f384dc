// SPDX-License-Identifier: MIT
#include "ButtonMnemonics.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <vector>

namespace uiqt {

namespace {

// Picks Alt letters for button texts. withMnemonics marks a list of titles in order, while
// manageMnemonics works on a live window: assignMnemonics gathers the letters already taken there,
// then marks the push buttons that have none, and a MnemonicKeeper repeats this on each Show
// event. Letters are kept lowercased in a set that pickMnemonic both reads and extends, so one set
// must serve a whole window or list.
const QChar kMarker = u'&';

// An apostrophe keeps a word going: "Don't" has one word start.
bool isWordStart(const QString& title, qsizetype at) {
    if (at == 0)
        return true;
    const QChar before = title[at - 1];
    return !before.isLetterOrNumber() && before != u'\'' && before != QChar(0x2019);
}

// The place in title of the character to mark (taken into used); -1 for none.
// Word starts first, then any letter, then digits.
qsizetype pickMnemonic(const QString& title, QSet<QChar>& used) {
    enum class Pass { WordStart, Letter, Digit };
    for (Pass pass : {Pass::WordStart, Pass::Letter, Pass::Digit})
        for (qsizetype at = 0; at < title.size(); ++at) {
            const QChar c = title[at];
            const bool fits = pass == Pass::Digit
                                  ? c.isDigit()
                                  : c.isLetter() && (pass == Pass::Letter || isWordStart(title, at));
            if (!fits || used.contains(c.toLower()))
                continue;
            used.insert(c.toLower());
            return at;
        }
    return -1;
}

QString markedAt(const QString& title, qsizetype at) {
    QString text;
    text.reserve(title.size() + 2);
    for (qsizetype i = 0; i < title.size(); ++i) {
        // With at -1 no marker goes in, but a literal '&' is still doubled. "R&D" marked at 0
        // becomes "&R&&D".
        if (i == at)
            text += kMarker;
        text += title[i];
        if (title[i] == kMarker)
            text += kMarker;
    }
    return text;
}

void assignMnemonics(QWidget* window) {
    QSet<QChar> used;
    std::vector<QPushButton*> unmarked;
    // Buttons of windows inside this one (its sheets) are theirs to number.
    auto inWindow = [window](const QWidget* widget) { return widget->window() == window->window(); };
    // Taken letters are collected before any is given out, or a new mark could clash with a button
    // found later. Check boxes and radio buttons count as users of a letter but get none.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!inWindow(button))
            continue;
        if (const QChar letter = mnemonicOf(button->text()); !letter.isNull())
            used.insert(letter);
        else if (auto* push = qobject_cast<QPushButton*>(button))
            unmarked.push_back(push);
    }
    for (QLabel* label : window->findChildren<QLabel*>())
        if (inWindow(label) && label->buddy() && label->textFormat() != Qt::RichText)
            if (const QChar letter = mnemonicOf(label->text()); !letter.isNull())
                used.insert(letter);
    for (QPushButton* button : unmarked) {
        // Back to plain words first, since markedAt doubles '&' again: without this the "&&" in
        // "R&&D" would become four.
        const QString title = withoutMnemonic(button->text());
        if (const qsizetype at = pickMnemonic(title, used); at >= 0)
            button->setText(markedAt(title, at));
    }
}

// Numbers the window's buttons again as it shows.
class MnemonicKeeper : public QObject {
public:
    // As a child of the window the keeper dies with it, and its object name lets manageMnemonics
    // find it and install only one.
    explicit MnemonicKeeper(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("nbMnemonicKeeper"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show)
            assignMnemonics(m_window);
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

QStringList withMnemonics(const QStringList& titles) {
    QSet<QChar> used;
    QStringList texts;
    texts.reserve(titles.size());
    // "Save" then "Save As" give "&Save" and "Save &As": s is taken, so the next word start wins.
    for (const QString& title : titles)
        texts.push_back(markedAt(title, pickMnemonic(title, used)));
    return texts;
}

QString withoutMnemonic(const QString& text) {
    QString words;
    words.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps the character after it, so "&&" yields "&"; a lone '&' at the
        // very end stays.
        if (text[i] == kMarker && i + 1 < text.size())
            ++i;
        words += text[i];
    }
    return words;
}

QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i] == kMarker) {
            if (text[i + 1] != kMarker)
                return text[i + 1].toLower();
            // Steps over both halves of "&&", or the second would pass for a marker: "A&&B" has no
            // mnemonic.
            ++i;
        }
    return {};
}

void manageMnemonics(QWidget* window) {
    if (!window)
        return;
    // Direct children only: the keeper of a sheet inside this window must not count as this
    // window's own.
    if (!window->findChild<QObject*>(QStringLiteral("nbMnemonicKeeper"), Qt::FindDirectChildrenOnly))
        new MnemonicKeeper(window);
    assignMnemonics(window);
}

} // namespace uiqt
