// SPDX-License-Identifier: MIT
// The compose window's menus and toolbar as a user reaches them: Send only
// with a newsgroup, Add Attachment... and files dropped on the body, Paste as
// Quotation, formatting that asks to convert and decides on HTML, spelling
// marked as the user types when the setting is on, and a picture of it.
#include "ActionItems.h"
#include "ComposerTestSupport.h"
#include "MessageTestSupport.h"
#include "NBAppPrefKeys.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBMessagePostOperation.h"
#include "NBNewsgroup.h"
#include "NBPersonalitySettings.h"
#include "NBPostMessage.h"
#include "NBServer.h"
#include "NBSpellChecker.h"
#include "NBSpellingHighlighter.h"
#include "TextFinder.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolBar>
#include <QUrl>

#include <fstream>

using namespace messagetest;
using namespace composertest;

namespace {

// Opens real composers on the fake surroundings and works them through their menus, toolbar, drops
// and clipboard, then checks the body, the alerts shown and the operations queued. open() builds a
// composer; menuItem() and toolbarItem() find an action and validate it, so that its state is
// current. The body helpers place text and selections at known positions. A test clears the edited
// flag and deletes its composer at the end, or leaves it to the holder.
struct ComposerCommands : ComposerFixture {
    // Read when the chooser is called, so a test can fill it after open().
    std::vector<std::string> chosenFiles;

    void SetUp() override {
        ComposerFixture::SetUp();
        NBPersonality ann;
        ann.fullName = "Ann Example";
        ann.emailAddress = "ann@example.test";
        // Stored in the test's settings before a composer opens, so there is a sender to write as.
        NBPersonalitySettings(*defaults).setPersonalities({ann});
    }
    NBMessageComposerController* open(std::vector<std::shared_ptr<NBNewsgroup>> groups) {
        auto context = holder.context(*defaults);
        // Replaces the file dialog: the action gets these paths at once and no window waits for a
        // user.
        context.chooseAttachments = [this](QWidget*) { return chosenFiles; };
        auto* composer = NBMessageComposerController::composerControllerWithListItem(context, nullptr, groups,
                                                                                     &node, std::nullopt);
        // A definite size, since the drop test asks for the place of a line inside the editor.
        composer->resize(640, 520);
        return composer;
    }
    // The menu bar's item of an action, validated as when its menu opens.
    static QAction* menuItem(NBMessageComposerController* composer, const char* action) {
        // Searches the menus from left to right and returns null if no item has the action.
        for (QAction* menu : composer->menuBar()->actions())
            if (menu->menu()) {
                // Enabled and checked states are computed here, at the time of the call. After a
                // change, a test calls menuItem() again instead of trusting a pointer it got
                // earlier.
                composer->actionItems().validateMenu(menu->menu());
                for (QAction* item : menu->menu()->actions())
                    if (ActionItems::actionOf(item) == Action::named(action))
                        return item;
            }
        return nullptr;
    }
    static QAction* toolbarItem(NBMessageComposerController* composer, const char* action) {
        // Found by its object name, which must match the one the composer gives its toolbar.
        auto* toolbar = composer->findChild<QToolBar*>(QStringLiteral("composerToolbar"));
        if (!toolbar)
            return nullptr;
        composer->actionItems().validateToolBar(toolbar);
        for (QAction* item : toolbar->actions())
            if (ActionItems::actionOf(item) == Action::named(action))
                return item;
        return nullptr;
    }
    std::string textFile(const std::string& name, const std::string& contents) {
        const std::string path = folder.file(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned. Binary mode keeps line feeds as they are.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static void typeInBody(NBMessageComposerController* composer, const QString& text) {
        composer->editorView()->setFocus();
        // textCursor() returns a copy, so the moved cursor has to be set again before the
        // insertion. Typing at the very start makes positions in the tests count from 0, whatever
        // the body held before.
        QTextCursor cursor = composer->editorView()->textCursor();
        cursor.movePosition(QTextCursor::Start);
        composer->editorView()->setTextCursor(cursor);
        composer->editorView()->insertPlainText(text);
    }
    static void selectInBody(NBMessageComposerController* composer, const QString& word) {
        const QString text = composer->editorView()->toPlainText();
        QTextCursor cursor = composer->editorView()->textCursor();
        // The first setPosition() places both ends of the selection, the second moves one of them.
        // The first occurrence is taken, and the word must be in the body.
        cursor.setPosition(static_cast<int>(text.indexOf(word)));
        cursor.setPosition(static_cast<int>(text.indexOf(word) + word.size()), QTextCursor::KeepAnchor);
        composer->editorView()->setTextCursor(cursor);
    }
    // The words of the body marked as misspelt.
    static QStringList markedWords(NBMessageEditorView* editor) {
        QStringList words;
        // Spelling marks live in the layout of each block, as display formats beside the text, not
        // in the character formats of the document.
        for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                    words << block.text().mid(range.start, range.length);
        return words;
    }
};

TEST_F(ComposerCommands, SendIsEnabledOnlyWhileANewsgroupIsNamed) {
    // Opened without a group, so the newsgroup field starts out unfilled while the subject is
    // given: the group alone decides about Send.
    auto* composer = open({});
    composer->subjectField()->setText(QStringLiteral("Hello"));
    QAction* menuSend = menuItem(composer, "sendMessage:");
    QAction* toolbarSend = toolbarItem(composer, "sendMessage:");
    ASSERT_NE(menuSend, nullptr);
    ASSERT_NE(toolbarSend, nullptr);
    EXPECT_FALSE(composer->isSendEnabled());
    EXPECT_FALSE(menuSend->isEnabled());
    EXPECT_FALSE(toolbarSend->isEnabled());
    // Its key does nothing either.
    menuSend->trigger();
    // A disabled item does nothing when triggered: no operation is queued, and no alert explains
    // why.
    EXPECT_TRUE(holder.queued.empty());
    EXPECT_TRUE(holder.alerts.shown().empty());

    composer->groupsField()->setText(QStringLiteral("nimbrel.test"));
    EXPECT_TRUE(toolbarSend->isEnabled()); // at once, not on the next tick
    // The menu item is fetched again because it is validated when its menu opens, whereas the
    // toolbar's item follows the field by itself.
    EXPECT_TRUE(menuItem(composer, "sendMessage:")->isEnabled());
    // Blanks do not count as a name.
    composer->groupsField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(toolbarSend->isEnabled());
    composer->groupsField()->setText(QStringLiteral("nimbrel.test"));
    toolbarSend->trigger();
    // The operation is recorded, not run; the size is asserted because its first entry is used
    // next.
    ASSERT_EQ(holder.queued.size(), 1u);
    // The post ends (as posted), so no post is left pending for later tests.
    composer->postFinished(std::static_pointer_cast<NBMessagePostOperation>(holder.queued[0].second));
    // The count belongs to the class, not to one composer, so a post left open here would still be
    // counted in the next test.
    EXPECT_EQ(NBMessageComposerController::messagePostOpCount(), 0u);
}

TEST_F(ComposerCommands, AddAttachmentAndAFileDroppedOnTheBodyAreAttached) {
    auto* composer = open({group});
    typeInBody(composer, QStringLiteral("Two files below.\n"));
    // The chooser set up in open() will return this file when the action asks for attachments.
    chosenFiles = {textFile("notes.txt", "first notes\n")};
    QAction* add = menuItem(composer, "addAttachment:");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("Add Attachment..."));
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    EXPECT_TRUE(composer->editorView()->hasAttachments());
    EXPECT_TRUE(composer->isEdited());

    // A file from the file manager dropped at the end of the body.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(textFile("more.txt", "more notes\n")))});
    NBMessageEditorView* editor = composer->editorView();
    // The middle of the cursor at the start of the last block, in the coordinates of the viewport;
    // that is why the events below go to the viewport and not to the editor.
    const QPoint end = editor->cursorRect(QTextCursor(editor->document()->lastBlock())).center();
    QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A drop follows a drag that was accepted on entering, so the enter event is sent and checked
    // first.
    QApplication::sendEvent(editor->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &drop);
    size_t attachments = 0;
    const util::NBStyledText body = editor->bodyText();
    // An attachment takes one special character in the body, so counting these counts attachments:
    // the chosen file and the dropped one.
    for (char32_t c : body.characters())
        attachments += c == util::kAttachmentCharacter;
    EXPECT_EQ(attachments, 2u);
    // The dropped file's path is not pasted as text.
    EXPECT_FALSE(editor->toPlainText().contains(QStringLiteral("more.txt")));
    composer->setEdited(false);
    delete composer;
}

// Find in the compose window searches its body through the shared find panel.
TEST_F(ComposerCommands, FindCommandsSearchTheBody) {
    auto* composer = open({group});
    typeInBody(composer, QStringLiteral("alpha beta alpha\n"));
    TextFinder& finder = TextFinder::sharedInstance();
    finder.setBeeper([] {});
    // The finder is shared by the whole process. It starts without a target here, so the check
    // below shows that the Find command itself chose the body.
    finder.setTarget(nullptr);
    QAction* find = menuItem(composer, "focusSearchField");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->text(), QStringLiteral("Find..."));
    EXPECT_TRUE(find->shortcuts().contains(QKeySequence(Qt::ControlModifier | Qt::Key_F)));
    ASSERT_TRUE(find->isEnabled());
    find->trigger();
    EXPECT_EQ(finder.textObjectToSearchIn(), composer->editorView());
    ASSERT_TRUE(finder.isPanelLoaded());
    EXPECT_TRUE(finder.findPanel()->isVisible());
    // The panel outlives this test, so it is hidden again.
    finder.findPanel()->hide();

    // Use Selection for Find and Jump to Selection need a selection in the body.
    QTextCursor cursor = composer->editorView()->textCursor();
    // Moves both ends of the selection, so nothing is selected and both commands must be disabled.
    cursor.setPosition(3);
    composer->editorView()->setTextCursor(cursor);
    EXPECT_FALSE(menuItem(composer, "takeFindStringFromSelection:")->isEnabled());
    EXPECT_FALSE(menuItem(composer, "jumpToSelection:")->isEnabled());
    selectInBody(composer, QStringLiteral("alpha"));
    QAction* take = menuItem(composer, "takeFindStringFromSelection:");
    ASSERT_TRUE(take->isEnabled());
    take->trigger();
    EXPECT_EQ(finder.findString(), QStringLiteral("alpha"));

    QAction* next = menuItem(composer, "findNext:");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(next->isEnabled());
    next->trigger();
    // In "alpha beta alpha" the word starts at 0 and 11. The search goes on from the selected
    // first one, so Find Next reaches 11 and Find Previous returns to 0.
    EXPECT_EQ(composer->editorView()->textCursor().selectionStart(), 11);
    QAction* previous = menuItem(composer, "findPrevious:");
    ASSERT_NE(previous, nullptr);
    previous->trigger();
    EXPECT_EQ(composer->editorView()->textCursor().selectionStart(), 0);
    // Cleared before the composer is deleted, so the shared finder does not go on pointing to its
    // editor.
    finder.setTarget(nullptr);
    composer->setEdited(false);
    delete composer;
}

TEST_F(ComposerCommands, PasteAsQuotationQuotesThePastedLines) {
    auto* composer = open({group});
    typeInBody(composer, QStringLiteral("Before\n"));
    // No line feed at the end: the last line has to be quoted too.
    QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
    QAction* paste = menuItem(composer, "pasteAsQuotation:");
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->text(), QStringLiteral("Paste as Quotation"));
    ASSERT_TRUE(paste->isEnabled());
    QTextCursor cursor = composer->editorView()->textCursor();
    // "Before" takes positions 0 to 5 and its line end 6.
    cursor.setPosition(7); // the empty line after "Before"
    composer->editorView()->setTextCursor(cursor);
    paste->trigger();
    NBMessageEditorView* editor = composer->editorView();
    EXPECT_TRUE(editor->toPlainText().startsWith(QStringLiteral("Before\none\ntwo")));
    EXPECT_EQ(editor->quoteLevelAtLocation(0), 0);
    // "one" starts at 7 and "two" at 11, so 8 and 12 lie inside the two pasted lines, while
    // position 0 is still unquoted.
    EXPECT_EQ(editor->quoteLevelAtLocation(8), 1);
    EXPECT_EQ(editor->quoteLevelAtLocation(12), 1);
    composer->setEdited(false);
    delete composer;
}

TEST_F(ComposerCommands, FormattingAsksToConvertAndDecidesOnHTML) {
    auto* composer = open({group});
    composer->subjectField()->setText(QStringLiteral("Formats"));
    typeInBody(composer, QStringLiteral("A plain line with a word to stress."));
    EXPECT_FALSE(composer->editorView()->hasFormattedText());
    EXPECT_TRUE(holder.alerts.shown().empty()) << "typing plain text asks nothing";

    // Bold through the Format menu asks; Keep Plain takes the bold away again.
    selectInBody(composer, QStringLiteral("stress"));
    QAction* bold = menuItem(composer, "toggleBold:");
    ASSERT_NE(bold, nullptr);
    ASSERT_TRUE(bold->isEnabled());
    bold->trigger();
    // The bold is already applied when the sheet opens; the answer decides whether it stays.
    ASSERT_EQ(holder.alerts.openSheetCount(), 1u);
    EXPECT_EQ(holder.alerts.shown().back().request.messageText.toStdString(),
              "Convert this message to rich text format?");
    // The alternate button is Keep Plain.
    holder.alerts.answerSheet(AlertPresenter::AlternateReturn);
    EXPECT_FALSE(composer->editorView()->hasFormattedText());
    EXPECT_FALSE(composer->isRichText());
    EXPECT_TRUE(composer->plainTextForced());

    // Convert: later formatting asks nothing more; underline makes the post HTML when wanted.
    selectInBody(composer, QStringLiteral("stress"));
    // Keeping plain text once is not final: the next formatting asks again.
    menuItem(composer, "toggleBold:")->trigger();
    ASSERT_EQ(holder.alerts.openSheetCount(), 1u);
    holder.alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_TRUE(composer->isRichText());
    EXPECT_FALSE(composer->plainTextForced());
    EXPECT_TRUE(menuItem(composer, "toggleBold:")->isChecked());
    // Counts the alerts shown so far; the underline below must not add one.
    const size_t asked = holder.alerts.shown().size();
    selectInBody(composer, QStringLiteral("word"));
    menuItem(composer, "toggleUnderline:")->trigger();
    EXPECT_EQ(holder.alerts.shown().size(), asked);
    // The text is the same in both rounds, so the formatting alone does not decide: it gives an
    // HTML post only when the setting wants one.
    for (bool postHTML : {false, true}) {
        defaults->setBool(postHTML, platform::NBPrefKeyPostHTML);
        EXPECT_EQ(composer->postMessage()->useHTML(), postHTML);
    }
    // Make Plain Text strips it all, and is then disabled.
    QAction* plain = menuItem(composer, "makePlainText:");
    ASSERT_TRUE(plain->isEnabled());
    plain->trigger();
    EXPECT_FALSE(composer->editorView()->hasFormattedText());
    // The loop above left the setting on, so what makes the post plain here is the missing
    // formatting.
    EXPECT_FALSE(composer->postMessage()->useHTML());
    EXPECT_FALSE(menuItem(composer, "makePlainText:")->isEnabled());
    composer->setEdited(false);
    delete composer;
}

TEST_F(ComposerCommands, QuotationsSignaturesAndTheMessageFontAreNotFormatting) {
    NBMessageEditorView editor;
    // The font that body text is compared with: the same family and size do not count as
    // formatting.
    editor.setTextFont(util::NBTextFont{"DejaVu Sans", 12, false, false});
    util::NBStyledText text;
    util::NBTextAttributes quoted;
    // The indent marks a quotation. Its bold italic font and its colour differ from the message
    // font on purpose, and still must not count.
    quoted.headIndent = util::kQuoteLevelIndent;
    quoted.font = util::NBTextFont{"DejaVu Serif", 14, true, true};
    quoted.foregroundColor = util::NBTextColor{0.2, 0.4, 0.8, 1};
    util::NBTextAttributes body;
    body.headIndent = 0;
    body.font = util::NBTextFont{"DejaVu Sans", 12, false, false};
    // Differs from the body in colour alone, and is used for the signature after the "-- " line.
    util::NBTextAttributes grey = body;
    grey.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
    text.append("On a day, Ann said:\n", body);
    text.append("a quoted line in bold\n", quoted);
    text.append("My answer.\n", body);
    text.append("-- \nAnn, by the harbour", grey);
    editor.setBodyText(text);
    EXPECT_FALSE(editor.hasFormattedText());

    struct Case {
        const char* name;
        std::function<void(util::NBTextAttributes&)> change;
    };
    // Each entry changes one attribute, so a failure names the one that was overlooked. The colour
    // case sets red on the answer, where a colour counts, unlike grey in the signature.
    const Case cases[] = {
        {"bold", [](util::NBTextAttributes& a) { a.font->bold = true; }},
        {"italic", [](util::NBTextAttributes& a) { a.font->italic = true; }},
        {"underline", [](util::NBTextAttributes& a) { a.underline = 1; }},
        {"link", [](util::NBTextAttributes& a) { a.link = "https://example.test/"; }},
        {"colour",
         [](util::NBTextAttributes& a) {
             a.foregroundColor = util::NBTextColor{0.8, 0, 0, 1};
         }},
        {"another size", [](util::NBTextAttributes& a) { a.font->pointSize = 18; }},
        {"another font", [](util::NBTextAttributes& a) { a.font->family = "DejaVu Serif"; }},
    };
    for (const Case& c : cases) {
        // Starts from the untouched text each time, so changes do not add up.
        util::NBStyledText changed = text;
        // find() gives a byte offset; the text is plain ASCII, so that is also the position of the
        // character. The 6 below is the length of "answer".
        const size_t at = changed.utf8().find("answer");
        changed.changeAttributes(at, 6, c.change);
        editor.setBodyText(changed);
        EXPECT_TRUE(editor.hasFormattedText()) << c.name;
    }
}

TEST_F(ComposerCommands, TheSpellCheckerKnowsEnglishWords) {
    NBSpellChecker checker("en_US");
    // Needs the dictionary installed on the system; without it the checks below would mean
    // nothing, so the test stops here.
    ASSERT_TRUE(checker.isAvailable()) << "no en_US dictionary (hunspell-en-us)";
    EXPECT_EQ(checker.language(), "en_US");
    // One of the two spellings is enough, since dictionaries differ in which they accept.
    EXPECT_TRUE(checker.check("harbour") || checker.check("harbor"));
    EXPECT_TRUE(checker.check("photograph"));
    EXPECT_FALSE(checker.check("phtograph"));
    const QString line =
        QStringLiteral("The phtograph at www.exmple.test by ann@exmple.test, part 3of5, isn't bad");
    // Web and mail addresses, a word with digits in it and a contraction must be passed over. That
    // leaves one pair of start and length, 4 and 9.
    const auto marked = NBSpellingHighlighter::misspeltWords(line, checker);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(line.mid(marked[0].first, marked[0].second), QStringLiteral("phtograph"));
}

TEST_F(ComposerCommands, SpellingIsMarkedAsYouTypeWhileTheSettingIsOn) {
    auto* composer = open({group});
    EXPECT_FALSE(composer->editorView()->isContinuousSpellCheckingEnabled())
        << "off unless the setting says so";
    typeInBody(composer, QStringLiteral("A sentance with one mistake.\n"));
    EXPECT_TRUE(markedWords(composer->editorView()).isEmpty());

    defaults->setBool(true, platform::NBPrefKeyCheckSpellingAsYouType);
    // The composer takes up the new setting while events are handled. Text typed before the change
    // is marked as well.
    QApplication::processEvents();
    ASSERT_TRUE(composer->editorView()->isContinuousSpellCheckingEnabled());
    EXPECT_EQ(markedWords(composer->editorView()), QStringList{QStringLiteral("sentance")});
    // Quoted text is someone else's; the marks are not formatting.
    QGuiApplication::clipboard()->setText(QStringLiteral("Anothr persons wrds"));
    QTextCursor cursor = composer->editorView()->textCursor();
    // Below the typed line, so the quotation gets lines of its own.
    cursor.movePosition(QTextCursor::End);
    composer->editorView()->setTextCursor(cursor);
    composer->pasteAsQuotation();
    // The quotation holds misspelt words too, but the list of marks has not grown.
    EXPECT_EQ(markedWords(composer->editorView()), QStringList{QStringLiteral("sentance")});
    EXPECT_FALSE(composer->editorView()->hasFormattedText());
    EXPECT_TRUE(holder.alerts.shown().empty());

    defaults->setBool(false, platform::NBPrefKeyCheckSpellingAsYouType);
    QApplication::processEvents();
    EXPECT_FALSE(composer->editorView()->isContinuousSpellCheckingEnabled());
    // Switching the setting off takes away the marks already there, not just those to come.
    EXPECT_TRUE(markedWords(composer->editorView()).isEmpty());
    composer->setEdited(false);
    delete composer;
}

TEST_F(ComposerCommands, WritesAPictureWithAnAttachmentAndAMisspeltWord) {
    // Set before the composer opens, so checking is on from its first word, without a later change
    // of the setting.
    defaults->setBool(true, platform::NBPrefKeyCheckSpellingAsYouType);
    auto* composer = open({group});
    composer->subjectField()->setText(QStringLiteral("Harbour walk notes"));
    typeInBody(composer, QStringLiteral("The route for Saturday is atached, with the meeting point "
                                        "by the old crane.\n\n"));
    chosenFiles = {textFile("harbour-route.txt", std::string(4200, 'x'))};
    // Brings in the file through the chooser, like the user's own command.
    menuItem(composer, "addAttachment:")->trigger();
    ASSERT_TRUE(composer->editorView()->hasAttachments());
    EXPECT_EQ(markedWords(composer->editorView()), QStringList{QStringLiteral("atached")});
    composer->show();
    // Lets the shown window finish its layout before it is painted into the picture.
    QApplication::processEvents();
    // The folder comes from the build and the name is fixed, so each run replaces the picture of
    // the last one.
    const std::string path = std::string(NB_MESSAGE_TEST_OUTPUT_DIR) + "/composer-attachment-spelling.png";
    // save() returns false if the folder cannot be written. The test then ends early, and the
    // holder's destructor closes the composer.
    ASSERT_TRUE(composer->grab().save(QString::fromStdString(path)));
    composer->setEdited(false);
    delete composer;
}

} // namespace
