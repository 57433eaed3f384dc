// SPDX-License-Identifier: MIT
// The composer's body editor: Return leaves quoted text, pasting as a
// quotation, raising and lowering quote levels, ROT13, and the body read
// back with its quote levels.
#include "MessageTestSupport.h"

#include "NBMessageEditorView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextBlock>

using namespace messagetest;

namespace {

using Editor = MessageFixture;

// Four paragraphs at quote levels 0, 1, 1 and 0, where each level is 12 points of head indent.
// Each newline carries the attributes of the line it ends. The paragraphs start at positions 0,
// 13, 36 and 56, which the tests rely on when they place the caret or select.
util::NBStyledText quotedBody() {
    util::NBTextAttributes quoted;
    quoted.headIndent = 12;
    util::NBTextAttributes plain;
    plain.headIndent = 0;
    util::NBStyledText text;
    text.append("Alice wrote:\n", plain);
    text.append("first half second half\n", quoted);
    text.append("another quoted line\n", quoted);
    text.append("my answer", plain);
    return text;
}

// Each block's text and quote level.
std::vector<std::pair<std::string, int>> lines(const NBMessageEditorView& editor) {
    std::vector<std::pair<std::string, int>> out;
    // Reads the laid-out document, not the styled text behind it, so a test sees what the user
    // would. A left margin of 24 gives level 2.
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next())
        out.emplace_back(b.text().toStdString(), static_cast<int>(b.blockFormat().leftMargin() / 12));
    return out;
}

// Sends the key straight to the editor, which needs neither focus nor a shown window. sendEvent
// returns after the key is handled, so the document can be checked on the next line.
void press(NBMessageEditorView& editor, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = QStringLiteral("\r")) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(&editor, &event);
}

// A fresh cursor holds no selection, so this also drops one set earlier. A paragraph end counts as
// one position, so for ASCII text the byte length of the preceding text can serve as the position.
void placeCursor(NBMessageEditorView& editor, int position) {
    QTextCursor cursor(editor.document());
    cursor.setPosition(position);
    editor.setTextCursor(cursor);
}

using Lines = std::vector<std::pair<std::string, int>>;

TEST_F(Editor, ReturnInsideAQuotationSplitsItAroundAnUnquotedLine) {
    NBMessageEditorView editor;
    editor.setBodyText(quotedBody());
    // 13 + 11 = 24, just before "second".
    placeCursor(editor, static_cast<int>(std::string("Alice wrote:\nfirst half ").size()));
    press(editor, Qt::Key_Return);
    ASSERT_EQ(lines(editor), (Lines{{"Alice wrote:", 0},
                                    {"first half ", 1},
                                    {"", 0},
                                    {"second half", 1},
                                    {"another quoted line", 1},
                                    {"my answer", 0}}));
    // The caret must end up on the new empty line, so that the answer typed next takes level 0 and
    // not the level of the quotation.
    EXPECT_EQ(editor.textCursor().block().text(), "");
    editor.insertPlainText("typed");
    EXPECT_EQ(lines(editor)[2], (std::pair<std::string, int>{"typed", 0}));
    // The model follows: read back with its quote levels.
    util::NBStyledText body = editor.bodyText();
    // The blank before the split point stays at the end of the first half.
    EXPECT_EQ(body.utf8(), "Alice wrote:\nfirst half \ntyped\nsecond half\nanother quoted line\nmy answer");
    // Index 18 is the blank after "first", inside the quoted half above the answer.
    EXPECT_EQ(body.attributesAt(util::NBStyledText("Alice wrote:\nfirst").length()).headIndent, 12);
    EXPECT_EQ(editor.styledText().utf8(), body.utf8());
}

// A reply's quotation ends in unquoted empty lines, so the last quoted
// paragraph's line end is unquoted: the paragraph keeps its first character's level.
TEST_F(Editor, AParagraphKeepsItsLevelWhenItsLineEndHasAnother) {
    util::NBTextAttributes twice, once, plain;
    twice.headIndent = 24;
    once.headIndent = 12;
    plain.headIndent = 0;
    util::NBStyledText text;
    text.append("the first post.\n", twice);
    // The newline that ends "And a reply." belongs to the next run, at indent 0. Taking the level
    // from the line end would show that paragraph at 0 instead of 1.
    text.append("\nAnd a reply.", once);
    text.append("\n\nmine", plain);
    NBMessageEditorView editor;
    editor.setBodyText(text);
    EXPECT_EQ(lines(editor),
              (Lines{{"the first post.", 2}, {"", 1}, {"And a reply.", 1}, {"", 0}, {"mine", 0}}));
    EXPECT_EQ(
        editor.bodyText().attributesAt(util::NBStyledText("the first post.\n\nAnd").length()).headIndent, 12);
}

// The caret is at 36, so nothing of the quoted line lies before it. Only the unquoted line is
// added; an empty quoted half above it would make six lines instead of five.
TEST_F(Editor, ReturnAtTheStartOfAQuotedLineOpensTheLineAboveIt) {
    NBMessageEditorView editor;
    editor.setBodyText(quotedBody());
    placeCursor(editor, static_cast<int>(std::string("Alice wrote:\nfirst half second half\n").size()));
    press(editor, Qt::Key_Return);
    EXPECT_EQ(lines(editor), (Lines{{"Alice wrote:", 0},
                                    {"first half second half", 1},
                                    {"", 0},
                                    {"another quoted line", 1},
                                    {"my answer", 0}}));
}

TEST_F(Editor, ReturnAtTheEndOfAQuotedBodyGoesOnUnquotedAndShiftTabDoesNothing) {
    NBMessageEditorView editor;
    util::NBTextAttributes quoted;
    quoted.headIndent = 24;
    util::NBStyledText text;
    text.append("deeply quoted", quoted);
    editor.setBodyText(text);
    // Position 13 is the end of the text, with nothing after the caret to split off. Return adds
    // one line only, and it drops straight from level 2 to 0.
    placeCursor(editor, 13);
    press(editor, Qt::Key_Return);
    editor.insertPlainText("reply");
    EXPECT_EQ(lines(editor), (Lines{{"deeply quoted", 2}, {"reply", 0}}));
    // Shift-Tab must neither insert a character nor remove any text, so the plain text is compared
    // as a whole.
    press(editor, Qt::Key_Backtab, Qt::ShiftModifier, QString());
    EXPECT_EQ(editor.toPlainText(), "deeply quoted\nreply");
    // Unquoted text not at the end: a plain line break.
    placeCursor(editor, 16);
    press(editor, Qt::Key_Return);
    EXPECT_EQ(lines(editor), (Lines{{"deeply quoted", 2}, {"re", 0}, {"ply", 0}}));
}

// Levels change for whole paragraphs, even where the selection covers only part of one.
TEST_F(Editor, QuoteLevelsGoUpAndDownButNeverBelowZero) {
    NBMessageEditorView editor;
    editor.setBodyText(quotedBody());
    QTextCursor cursor(editor.document());
    cursor.setPosition(0);
    // Positions 0 to 20 take in the first paragraph and seven characters of the second, which
    // starts at 13. The third is outside and keeps its level.
    cursor.setPosition(20, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.increaseQuoteLevelForSelection();
    EXPECT_EQ(lines(editor)[0].second, 1);
    EXPECT_EQ(lines(editor)[1].second, 2);
    EXPECT_EQ(lines(editor)[2].second, 1);
    // Position 15 lies in the second paragraph, now at level 2. The text colour has to move with
    // the level, not just the margin.
    QTextCharFormat colour = editor.document()->findBlock(15).begin().fragment().charFormat();
    EXPECT_EQ(colour.foreground().color(), QuotingTextView::colorForQuoteLevel(2));
    editor.decreaseQuoteLevelForSelection();
    // The first paragraph goes 1, 0, 0 and the second 2, 1, 0. The second call finds the first
    // paragraph at 0 already and must leave it there.
    editor.decreaseQuoteLevelForSelection();
    EXPECT_EQ(lines(editor)[0].second, 0);
    EXPECT_EQ(lines(editor)[1].second, 0);
}

TEST_F(Editor, PastingAsAQuotationQuotesEveryPastedLine) {
    NBMessageEditorView editor;
    util::NBTextAttributes plain;
    plain.headIndent = 0;
    util::NBStyledText text;
    text.append("before\n\nafter", plain);
    editor.setBodyText(text);
    // Position 7 is the empty middle line. The first pasted line fills it, and "after" stays a
    // paragraph of its own at level 0.
    placeCursor(editor, 7);
    QGuiApplication::clipboard()->setText("one\ntwo\nthree");
    editor.pasteAsQuotation();
    EXPECT_EQ(lines(editor), (Lines{{"before", 0}, {"one", 1}, {"two", 1}, {"three", 1}, {"after", 0}}));
}

TEST_F(Editor, Rot13ChangesTheSelectionOrTheWholeBody) {
    NBMessageEditorView editor;
    editor.setBodyText(quotedBody());
    QTextCursor cursor(editor.document());
    cursor.setPosition(0);
    // Selects "Alice" alone, which becomes "Nyvpr" while "wrote" stays readable.
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.unscrambleSelectedText();
    EXPECT_EQ(editor.toPlainText().left(13), "Nyvpr wrote:\n");
    EXPECT_EQ(lines(editor)[1].second, 1); // quote levels stay
    // Dropping the selection makes the next call work on the whole body: "Nyvpr" turns back into
    // "Alice" and "wrote" into "jebgr".
    placeCursor(editor, 0);
    editor.unscrambleSelectedText();
    EXPECT_EQ(editor.toPlainText().left(13), "Alice jebgr:\n");
    // ROT13 undoes itself, so this third call brings everything back except the first word, which
    // has now been changed three times.
    editor.unscrambleSelectedText();
    EXPECT_EQ(editor.toPlainText().toStdString(),
              quotedBody().utf8().replace(6, 5, "wrote").replace(0, 5, "Nyvpr"));
    EXPECT_FALSE(editor.hasAttachments());
    EXPECT_FALSE(editor.hasFormattedText());
}

TEST_F(Editor, ScreenshotOfTheEditorWithAQuotation) {
    NBMessageEditorView editor;
    editor.resize(560, 260);
    util::NBStyledText text = quotedBody();
    // These attributes set no head indent at all, unlike the explicit 0 of the plain runs.
    text.append("\n\n-- \nBob", util::NBTextAttributes{});
    editor.setBodyText(text);
    editor.show();
    QImage image = editor.grab().toImage();
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/message-editor.png")));
}

} // namespace
