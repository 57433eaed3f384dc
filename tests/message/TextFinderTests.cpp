// SPDX-License-Identifier: MIT
// The shared find panel: finding outside the selection with wrapping, case,
// replacing one match or all of them in a scope, the status texts, and the
// panel itself.
#include "TextFinder.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the shared finder against a fresh text edit for each test. The finder is a single object
// that outlives the tests, so SetUp points it at the new edit and resets the search text, fields,
// case box and scope. Tests type into the panel's fields or select text, call a find or replace
// action, then read the resulting selection, status text and beep count. The matching rule itself
// is tested apart, through the static findString, which needs no widget.
struct Finder : testing::Test {
    TextFinder& finder = TextFinder::sharedInstance();
    std::unique_ptr<QTextEdit> edit = std::make_unique<QTextEdit>();
    int beeps = 0;

    void SetUp() override {
        // The callback writes to this fixture's counter, so every test has to install its own
        // before anything can beep.
        finder.setBeeper([this] { ++beeps; });
        finder.setTarget(edit.get());
        finder.setFindString(QStringLiteral(""), false);
        // The panel must be loaded before its fields and case box are used below.
        finder.loadUI();
        finder.findTextField()->clear();
        finder.replaceTextField()->clear();
        finder.ignoreCaseButton()->setChecked(true);
        finder.setReplaceAllScope(TextFinder::kWholeTextScope);
    }
    // Runs before the edit is destroyed, so the shared finder lets go of it in time.
    void TearDown() override { finder.setTarget(nullptr); }
    void select(int from, int to) {
        QTextCursor cursor(edit->document());
        cursor.setPosition(from);
        // KeepAnchor leaves the anchor at from and moves only the position, which makes the range
        // the selection; equal values give a bare insertion point.
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
    }
    std::pair<int, int> selection() const {
        return {edit->textCursor().selectionStart(), edit->textCursor().selectionEnd()};
    }
};

TEST(TextFinding, MatchesAreSoughtOutsideTheSelectionAndWrap) {
    const QString text = "one two one two one";
    using R = std::pair<qsizetype, qsizetype>;
    // Selections and results are pairs of location and length, and {0, 0} means no match. The word
    // stands at 0, 8 and 16.
    struct Case {
        std::pair<qsizetype, qsizetype> selection;
        bool backwards, wrap;
        R expected;
    } cases[] = {
        {{0, 0}, false, true, R{0, 3}},   // insertion point at the start
        {{0, 3}, false, true, R{8, 3}},   // the selected match is skipped
        {{17, 2}, false, true, R{0, 3}},  // overlapping the end: wraps to the first
        {{16, 3}, false, false, R{0, 0}}, // nothing after, no wrap
        {{8, 3}, true, true, R{0, 3}},    // backwards: the closest before
        {{1, 0}, true, true, R{16, 3}},   // before the first: wraps to the last
        {{4, 0}, false, true, R{8, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextFinder::findString(text, "one", c.selection, true, c.backwards, c.wrap), c.expected)
            << c.selection.first << "," << c.selection.second;
    // The only match is the selection itself, so even wrapping finds nothing outside it.
    EXPECT_EQ(TextFinder::findString("only", "only", {0, 4}, true, false, true), (R{0, 0}));
    // The fourth argument ignores case: when false, "ONE" at 0 is passed over and the match is at
    // 4; when true, 0 matches.
    EXPECT_EQ(TextFinder::findString("ONE one", "one", {0, 0}, false, false, true), (R{4, 3}));
    EXPECT_EQ(TextFinder::findString("ONE one", "one", {0, 0}, true, false, true), (R{0, 3}));
    EXPECT_EQ(TextFinder::findString("text", "", {0, 0}, true, false, true), (R{0, 0}));
}

TEST_F(Finder, FindNextWrapsAndTheOnlySelectedOccurrenceIsNotFound) {
    edit->setPlainText("Alpha beta ALPHA gamma");
    finder.findTextField()->setText("alpha");
    // The text is 22 characters long, so the search starts at its end and must wrap to reach 0.
    select(22, 22);
    finder.findNext();
    EXPECT_TRUE(finder.lastFindWasSuccessful());
    EXPECT_EQ(selection(), (std::pair<int, int>{0, 5}));
    finder.findNext();
    EXPECT_EQ(selection(), (std::pair<int, int>{11, 16}));
    EXPECT_EQ(finder.findString(), "alpha");
    // Case matters with the box off.
    finder.ignoreCaseButton()->setChecked(false);
    // Both words contain capitals, so the lower-case search text now matches neither of them.
    finder.findPrevious();
    EXPECT_FALSE(finder.lastFindWasSuccessful());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(finder.statusText(), "Not found");
    edit->setPlainText("single");
    finder.findTextField()->setText("single");
    // Selects the whole text, which leaves no other occurrence to wrap to.
    select(0, 6);
    finder.findNext();
    EXPECT_FALSE(finder.lastFindWasSuccessful());
    EXPECT_EQ(beeps, 2);
    // No target: beep and "Not found".
    finder.setTarget(nullptr);
    EXPECT_FALSE(finder.find(true));
    EXPECT_EQ(beeps, 3);
}

// Return in the search field finds what was typed there, not the last search.
TEST_F(Finder, ReturnInTheSearchFieldFindsTheTypedTextAndHidesThePanelWhenFound) {
    edit->setPlainText("Root text.\nSecond line.");
    // Sets an earlier search that would match at 0, so a selection at 18 can only come from the
    // typed word.
    finder.setFindString(QStringLiteral("Root"), false);
    finder.orderFrontFindPanel();
    QLineEdit* field = finder.findTextField();
    // Key clicks add to what the field holds, so it is emptied first.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("line"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(finder.lastFindWasSuccessful());
    EXPECT_EQ(finder.findString(), "line");
    // The second line starts at 11 and "line" is 7 characters into it, giving 18 to 22.
    EXPECT_EQ(selection(), (std::pair<int, int>{18, 22}));
    EXPECT_FALSE(finder.findPanel()->isVisible());

    // Not found: the panel stays with the typed text selected for another try.
    finder.orderFrontFindPanel();
    field->clear();
    QTest::keyClicks(field, QStringLiteral("absent"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(finder.lastFindWasSuccessful());
    EXPECT_EQ(field->text(), "absent");
    EXPECT_EQ(field->selectedText(), "absent");
    EXPECT_TRUE(finder.findPanel()->isVisible());
    EXPECT_EQ(finder.statusText(), "Not found");
    // The panel is shared, so it is closed here to keep it from staying open into later tests.
    finder.findPanel()->hide();
}

TEST_F(Finder, ReplaceAllInTheSelectionKeepsEachMatchsStyle) {
    edit->setPlainText("cat cat cat cat cat");
    // The second cat bold: its replacement stays bold.
    QTextCursor bold(edit->document());
    bold.setPosition(4);
    bold.setPosition(7, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    bold.mergeCharFormat(format);
    finder.findTextField()->setText("cat");
    finder.replaceTextField()->setText("dog");
    // Scope 0 limits the replacement to the selection. The range 4 to 15 covers the words at 4, 8
    // and 12 exactly, hence three replacements, with the first and last words left alone.
    finder.setReplaceAllScope(0);
    select(4, 15);
    finder.replaceAll();
    EXPECT_EQ(edit->toPlainText(), "cat dog dog dog cat");
    EXPECT_EQ(finder.statusText(), "3 replaced");
    QTextCursor probe(edit->document());
    // A cursor's charFormat describes the character before it, so 5 reads the first letter of the
    // second word; 4 would read the space. Both words have three letters, so the offsets still
    // hold after replacing.
    probe.setPosition(5);
    EXPECT_EQ(probe.charFormat().fontWeight(), QFont::Bold);
    probe.setPosition(9);
    EXPECT_NE(probe.charFormat().fontWeight(), QFont::Bold);
    // One change: one undo restores the text.
    edit->undo();
    EXPECT_EQ(edit->toPlainText(), "cat cat cat cat cat");

    // With the whole-text scope the selection no longer limits the replacement.
    finder.setReplaceAllScope(TextFinder::kWholeTextScope);
    finder.replaceAll();
    EXPECT_EQ(edit->toPlainText(), "dog dog dog dog dog");
    // An empty search field replaces nothing and reports the same status as a failed search.
    finder.findTextField()->clear();
    finder.replaceAll();
    EXPECT_EQ(finder.statusText(), "Not found");
}

TEST_F(Finder, APlainTextViewIsSearchedLikeARichOne) {
    QPlainTextEdit plain;
    plain.setPlainText("(3)-> GROUP a\n(3)<- 211 a\n(3)-> GROUP b");
    plain.setReadOnly(true);
    finder.setTarget(&plain);
    EXPECT_EQ(finder.textObjectToSearchIn(), &plain);
    finder.findTextField()->setText("group");
    finder.findNext();
    EXPECT_TRUE(finder.lastFindWasSuccessful());
    // Searching ignores case here. The first "GROUP" follows the six characters "(3)-> "; the
    // third line starts at 26, which puts the next one at 32.
    EXPECT_EQ(plain.textCursor().selectionStart(), 6);
    finder.findNext();
    EXPECT_EQ(plain.textCursor().selectionStart(), 32);
    EXPECT_EQ(plain.textCursor().selectedText(), "GROUP");
    // Read-only: nothing is replaced.
    finder.replaceTextField()->setText("x");
    finder.replaceAll();
    // Both searches succeeded, so this one beep comes from the refused replacement.
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(plain.toPlainText().contains("GROUP b"));
    QTextCursor cursor = plain.textCursor();
    // The second line starts at 14, so 14 to 17 selects its "(3)".
    cursor.setPosition(14);
    cursor.setPosition(17, QTextCursor::KeepAnchor);
    plain.setTextCursor(cursor);
    finder.takeFindStringFromSelection();
    EXPECT_EQ(finder.findString(), "(3)");
    // A widget that is not a text view names no target.
    QWidget other;
    finder.setTarget(&other);
    EXPECT_EQ(finder.textObjectToSearchIn(), nullptr);
}

TEST_F(Finder, ReplaceChangesOnlyEditableTexts) {
    edit->setPlainText("hello world");
    finder.findTextField()->setText("world");
    finder.replaceTextField()->setText("there");
    // Selects "world", and replace then acts on that selection.
    finder.findNext();
    finder.replace();
    EXPECT_EQ(edit->toPlainText(), "hello there");
    edit->setReadOnly(true);
    // Gives replace a selection to work on, so the refusal comes from the read-only state. The two
    // calls beep once each.
    select(0, 5);
    finder.replace();
    finder.replaceAll();
    EXPECT_EQ(edit->toPlainText(), "hello there");
    EXPECT_EQ(beeps, 2);
}

TEST_F(Finder, TheSelectionBecomesTheSearchTextAndThePanelIsDrawn) {
    edit->setPlainText("take this word and this one");
    // With no search text yet, the previous and next actions are disabled; taking the selection
    // enables them.
    EXPECT_FALSE(finder.validateFindPreviousNext());
    select(5, 9);
    finder.takeFindStringFromSelection();
    EXPECT_EQ(finder.findString(), "this");
    EXPECT_EQ(finder.findTextField()->text(), "this");
    EXPECT_TRUE(finder.validateFindPreviousNext());
    finder.replaceTextField()->setText("that");
    // The selected "this" at 5 is skipped, so the search moves on to the one at 19.
    finder.findNext();
    QWidget* panel = finder.findPanel();
    panel->show();
    QImage image = panel->grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/find-panel.png")));
    panel->hide();
}

TEST_F(Finder, ThePanelOpensOverTheActiveWindowOnScreen) {
    QWidget window;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window sits near the bottom right corner, where a panel could run off the screen. Its
    // centre is about 350 pixels from the right edge, so a panel up to roughly 700 wide can still
    // be centred on it.
    window.setGeometry(area.right() - 650, area.bottom() - 200, 600, 150);
    window.show();
    QApplication::setActiveWindow(&window);
    // Placement depends on the active window, so the test stops here if activation did not take
    // effect.
    ASSERT_EQ(QApplication::activeWindow(), &window);
    // Earlier tests may have used the panel; hiding it makes the next call a real opening.
    finder.findPanel()->hide();
    finder.orderFrontFindPanel();
    const QRect placed = finder.findPanel()->frameGeometry();
    EXPECT_TRUE(area.contains(placed));
    EXPECT_EQ(placed.center().x(), window.frameGeometry().center().x());
    finder.findPanel()->hide();
}

} // namespace
