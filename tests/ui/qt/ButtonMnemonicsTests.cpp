// SPDX-License-Identifier: MIT
#include "ButtonMnemonics.h"
#include "QtAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Tests how button titles get Alt letters, first as plain strings, then on a live dialog, then by
// pressing the keys in a real alert. Titles are handled as a set, in order, so a letter taken by
// one button is not given to a later one. A single '&' in a button's text marks the letter and a
// doubled one shows a literal '&', so the helpers that read texts back have to tell the two apart.
struct MnemonicCase {
    QStringList titles;
    QStringList texts;
};

// Button sets the program shows, as titles and the texts they get.
TEST(ButtonMnemonics, EachButtonOfASetGetsItsOwnLetter) {
    // Free word starts come before later letters. In the "Replace All" set, the first title takes
    // r and "Replace" falls back to e. "Replace & Find" finds r taken but f free at its second
    // word. With three "Go" buttons the first takes g, the second o, and the third has nothing
    // left.
    const MnemonicCase cases[] = {
        {{"Save as draft", "Don't Save", "Cancel"}, {"&Save as draft", "&Don't Save", "&Cancel"}},
        {{"Save", "Don't Save", "Cancel"}, {"&Save", "&Don't Save", "&Cancel"}},
        {{"Delete", "Cancel"}, {"&Delete", "&Cancel"}},
        {{"OK", "Cancel"}, {"&OK", "&Cancel"}},
        // A literal '&' is doubled and is never the mnemonic.
        {{"Save Queue & Quit", "Don't Quit", "Quit"}, {"&Save Queue && Quit", "&Don't Quit", "&Quit"}},
        {{"Review Changes...", "Discard Changes", "Cancel"},
         {"&Review Changes...", "&Discard Changes", "&Cancel"}},
        // Word starts taken: a later letter of the title.
        {{"Continue", "Cancel"}, {"&Continue", "C&ancel"}},
        {{"Replace All", "Replace", "Replace & Find", "Previous", "Next"},
         {"&Replace All", "R&eplace", "Replace && &Find", "&Previous", "&Next"}},
        {{"Add", "Remove", "Rename"}, {"&Add", "&Remove", "R&ename"}},
        // No letter: no mnemonic; no letter left: none either.
        {{"+", "\u2212", "Upload"}, {"+", "\u2212", "&Upload"}},
        {{"Go", "Go", "Go"}, {"&Go", "G&o", "Go"}},
        {{"Step 1", "Step"}, {"&Step 1", "S&tep"}},
        {{"&&", "A & B"}, {"&&&&", "&A && B"}},
    };
    for (const MnemonicCase& c : cases) {
        const QStringList texts = uiqt::withMnemonics(c.titles);
        EXPECT_EQ(texts, c.texts) << c.titles.join(u'|').toStdString();
        // mnemonicOf gives lower case, so letters that differ only in case count as the same here,
        // as they do for the Alt key.
        QSet<QChar> letters;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The words stay exactly the title's.
            EXPECT_EQ(uiqt::withoutMnemonic(texts[i]), c.titles[i]);
            const QChar letter = uiqt::mnemonicOf(texts[i]);
            if (!letter.isNull()) {
                EXPECT_FALSE(letters.contains(letter)) << texts[i].toStdString();
                letters.insert(letter);
            }
        }
    }
}

// Reads single texts back. In "Save && &Quit" the doubled sign is a literal '&' and the single one
// marks q. A text without a marker gives a null QChar.
TEST(ButtonMnemonics, ReadsTextsAsButtonsShowThem) {
    const struct {
        const char* text;
        const char* words;
        QChar letter;
    } cases[] = {
        {"&Save", "Save", u's'},
        {"R&eplace", "Replace", u'e'},
        {"Replace && Find", "Replace & Find", QChar()},
        {"Save && &Quit", "Save & Quit", u'q'},
        {"Plain", "Plain", QChar()},
        {"", "", QChar()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uiqt::withoutMnemonic(QString::fromUtf8(c.text)), QString::fromUtf8(c.words)) << c.text;
        EXPECT_EQ(uiqt::mnemonicOf(QString::fromUtf8(c.text)), c.letter) << c.text;
    }
}

// A dialog's buttons are numbered as it shows, keeping letters already taken,
// those of a dialog inside it apart.
TEST(ButtonMnemonics, ADialogsButtonsAreNumberedAsItShows) {
    QDialog dialog;
    auto* row = new QHBoxLayout(&dialog);
    auto* taken = new QPushButton(QStringLiteral("&Cancel"), &dialog);
    auto* upload = new QPushButton(QStringLiteral("Upload"), &dialog);
    auto* copy = new QPushButton(QStringLiteral("Copy && Close"), &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    for (QWidget* w : {static_cast<QWidget*>(taken), static_cast<QWidget*>(upload),
                       static_cast<QWidget*>(copy), static_cast<QWidget*>(buttons)})
        row->addWidget(w);
    // A child of the outer dialog, so its button is also a descendant of that dialog. Its text
    // must still come through unchanged.
    QDialog inner(&dialog);
    auto* innerCancel = new QPushButton(QStringLiteral("Cancel"), &inner);
    // Cancel already holds c, so it is kept. Upload takes u. Both words of "Copy && Close" start
    // with c, so that button falls back to o. OK then needs a letter other than its first, and the
    // checks ask only that it has one.
    uiqt::manageMnemonics(&dialog);
    EXPECT_EQ(taken->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(upload->text(), QStringLiteral("&Upload"));
    EXPECT_EQ(copy->text(), QStringLiteral("C&opy && Close"));
    EXPECT_EQ(uiqt::withoutMnemonic(buttons->button(QDialogButtonBox::Ok)->text()), QStringLiteral("OK"));
    EXPECT_FALSE(uiqt::mnemonicOf(buttons->button(QDialogButtonBox::Ok)->text()).isNull());
    EXPECT_EQ(innerCancel->text(), QStringLiteral("Cancel"));

    // Retitled while hidden: numbered again when it shows.
    upload->setText(QStringLiteral("Send"));
    dialog.show();
    EXPECT_EQ(upload->text(), QStringLiteral("&Send"));
    dialog.hide();
}

// Alt and a button's letter answer an alert as a click on that button would.
TEST(ButtonMnemonics, AltAndTheLetterAnswerAnAlert) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtAlertPresenter presenter;
    AlertRequest request;
    request.messageText = QStringLiteral("Are you sure you want to quit?");
    request.defaultButton = QStringLiteral("Save Queue & Quit");
    request.alternateButton = QStringLiteral("Don't Quit");
    request.otherButton = QStringLiteral("Quit");
    // The request's titles take s, d and q in turn. Alt+Q must therefore press "Quit" and answer
    // -1, although two other titles also contain that word.
    const struct {
        Qt::Key key;
        const char* button;
        int answer;
    } cases[] = {{Qt::Key_Q, "Quit", -1}, {Qt::Key_D, "Don't Quit", 0}, {Qt::Key_S, "Save Queue & Quit", 1}};
    for (const auto& c : cases) {
        int answer = 99;
        presenter.beginSheet(&window, request, [&](int a) { answer = a; });
        QMessageBox* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        QStringList shown;
        for (QAbstractButton* b : box->buttons())
            shown.push_back(uiqt::withoutMnemonic(b->text()));
        // Sorted so that the check does not depend on the order in which the box lists its
        // buttons.
        shown.sort();
        EXPECT_EQ(shown, (QStringList{"Don't Quit", "Quit", "Save Queue & Quit"}));
        box->activateWindow();
        // Shortcuts are matched in the active window, so the key press must wait until the box is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(box));
        // Saves one picture, for the first case only.
        if (c.answer == -1)
            box->grab().save(QStringLiteral(NB_UI_QT_TEST_OUTPUT_DIR "/alert-mnemonics.png"));
        QTest::keyClick(box, c.key, Qt::AltModifier);
        // Qt presses a button with a short animation when its shortcut fires, so the answer comes
        // a little after the key. The wait ends once answer is no longer 99, or fails after two
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer != 99; }, 2000)) << c.button;
        EXPECT_EQ(answer, c.answer) << c.button;
        // Clears away a box waiting for deferred deletion, so that the next round's findChild gets
        // the new one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
