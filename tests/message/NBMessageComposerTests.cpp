// SPDX-License-Identifier: MIT
// The compose window: what a follow-up is opened with (subject, references,
// personality, attribution line, quotation and signature), the checks before
// a post (blank fields, header lines that span lines, offline server), the
// post operation's article read back through the engine's decoder with its
// attachment, drafts, the server's refusal shown as it is, and the quit check.
#include "ComposerTestSupport.h"
#include "MessageTestSupport.h"
#include "NBAppPrefKeys.h"
#include "NBDatabaseObjectID.h"
#include "NBFile.h"
#include "NBFileAttachmentCell.h"
#include "NBImageAttachmentCell.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBMessagePostOperation.h"
#include "NBNewsgroup.h"
#include "NBPersonalitySettings.h"
#include "NBPostMessage.h"
#include "NBPoster.h"
#include "NBServer.h"
#include "NNTPErr.h"
#include "QuotingTypingAttributes.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTextCursor>

#include <fstream>
#include <random>

using namespace messagetest;
using namespace composertest;

namespace {

// Shared setup for the compose window tests: two stored signatures, two personalities and helpers
// that build a thread, open a reply and read back the body or the newest alert. Many expected
// strings below are spelled out from these values, so changing a signature or Ann's fields here
// means changing the tests too.
struct Composer : ComposerFixture {
    void SetUp() override {
        // The base setup has to run first, because the server and the defaults used in the next
        // lines belong to it.
        ComposerFixture::SetUp();
        server->setRowid(3);
        NBPersonalitySettings settings(*defaults);
        // Signatures are addressed by their position in this list: "Short" is 0 and "Long" is 1.
        // The tests use the same numbers as menu tags and in a personality's signature field, so
        // the order must stay.
        settings.setSignatures({{std::string("Short"), std::string("Ann, by the harbour")},
                                {std::string("Long"), std::string("Ann Example\nPhotographs of old ships")}});
        NBPersonality ann;
        ann.fullName = "Ann Example";
        ann.emailAddress = "ann@example.test";
        ann.organization = "Harbour Camera Club";
        // Index 0 picks "Short", which is why a window opened for Ann ends in "-- " and "Ann, by
        // the harbour".
        ann.signature = 0;
        ann.headers = {"X-Camera: old and loved", "X-Face-Less: yes"};
        NBPersonality bob;
        bob.fullName = "Bob Builder";
        bob.emailAddress = "bob@example.test";
        bob.signature = -1;
        // Ann is first, so she is index 0 in setPersonalityHeaders and personalities(), and the
        // tests expect new windows to open with her.
        settings.setPersonalities({ann, bob});
    }
    NBMessageComposerController::Context context() { return holder.context(*defaults); }

    // A thread root -> middle -> replied, all in the group, the last by Catherine.
    struct Thread {
        NBRef<NBMessage> root, middle, replied;
        NBRef<NBPoster> poster;
    };
    // The three messages are linked by object ids, not by pointers: each parentid repeats the
    // objectid of the message before it. The ids 1, 2 and 3 must therefore be set before a child
    // refers to them. The subject goes to the replied message only; its ancestors keep "Lenses".
    Thread thread(const std::string& subject) {
        Thread t;
        t.root = makeMessage("root@example.test", "Lenses");
        t.root->setObjectid(NBDatabaseObjectID::messageID(1, group));
        t.middle = makeMessage("middle@example.test", "Re: Lenses");
        t.middle->setObjectid(NBDatabaseObjectID::messageID(2, group));
        t.middle->setParentid(t.root->objectid());
        t.replied = makeMessage("replied@example.test", subject);
        t.replied->setObjectid(NBDatabaseObjectID::messageID(3, group));
        t.replied->setParentid(t.middle->objectid());
        t.replied->setPostDate(1709640429); // 2024-03-05 12:07:09 UTC
        t.poster = NBPoster::poster();
        t.poster->setName("Catherine Posterson");
        t.poster->setObjectid(NBDatabaseObjectID::posterID(9, group));
        // The message carries only the poster's id, so the name in the attribution line has to be
        // found through that id.
        t.replied->setPosterid(t.poster->objectid());
        return t;
    }
    // Opens a follow-up whose quotation is one level deep, since its head indent equals a single
    // kQuoteLevelIndent. The quotation already ends in a newline, and the expected bodies count
    // that newline before the signature's own. The caller deletes the returned window.
    NBMessageComposerController* reply(const NBRef<NBMessage>& message,
                                       const std::string& quote = "a quoted line") {
        util::NBStyledText quotation;
        util::NBTextAttributes quoted;
        quoted.headIndent = util::kQuoteLevelIndent;
        quotation.append(quote + "\n", quoted);
        return NBMessageComposerController::composerControllerWithListItem(
            context(), NBRef<NBDatabaseObject>(message), {group}, &node, quotation);
    }
    // Reads the text in the editor, signature and quotation included, as UTF-8. Offsets into this
    // string are bytes and need converting before they are used as editor locations.
    static std::string bodyOf(NBMessageComposerController* c) { return c->editorView()->bodyText().utf8(); }
    // At least one alert must have been shown before this is called, because back() on an empty
    // list is undefined.
    const AlertRequest& lastAlert() const { return holder.alerts.shown().back().request; }
};

TEST_F(Composer, AFollowUpGetsSubjectReferencesPersonalityAttributionQuotationAndSignature) {
    struct Case {
        std::string subject;
        std::string expected;
    };
    // A reply prefix counts in upper or lower case, but only with a space after the colon: "re:
    // which lens?" is left alone, while "Re:Which lens?" gets a second prefix. The last subject is
    // an encoded word in which =E9 stands for é and the underscore for a space; it is decoded
    // before "Re: " goes in front.
    const Case cases[] = {
        {"Which lens?", "Re: Which lens?"},
        {"re: which lens?", "re: which lens?"},
        {"RE: Which lens?", "RE: Which lens?"},
        {"Re:Which lens?", "Re: Re:Which lens?"},
        {"=?ISO-8859-1?Q?Caf=E9_lenses?=", "Re: Café lenses"},
    };
    for (const Case& c : cases) {
        Thread t = thread(c.subject);
        auto* composer = reply(t.replied);
        ASSERT_NE(composer, nullptr);
        EXPECT_EQ(composer->subjectField()->text().toStdString(), c.expected);
        EXPECT_EQ(composer->title().toStdString(), c.expected);
        EXPECT_EQ(composer->groupsField()->text(), QStringLiteral("nimbrel.test"));
        EXPECT_EQ(composer->nameField()->text(), QStringLiteral("Ann Example"));
        EXPECT_EQ(composer->emailField()->text(), QStringLiteral("ann@example.test"));
        // Filling in the subject, quotation and signature does not count as an edit, so closing an
        // untouched follow-up has nothing to save.
        EXPECT_FALSE(composer->isEdited());
        // With one server the menu is not in the window.
        EXPECT_EQ(composer->serverPopup(), nullptr);
        const std::string body = bodyOf(composer);
        const std::string attribution = NBMessageComposerController::attributionLine(
            *defaults, t.replied->postDate(), "Catherine Posterson");
        // The attribution line is followed by an empty line and the quotation. The quotation
        // brings its own final newline, and the signature block adds one more before its "-- "
        // separator, which gives the empty line between them.
        EXPECT_EQ(body, attribution + "\n\na quoted line\n\n-- \nAnn, by the harbour");
        // The insertion point sits after the quotation, before the signature.
        auto [location, length] = composer->editorView()->selectedRange();
        // The expected location is the attribution plus 16: two newlines, the 13 characters of "a
        // quoted line" and its newline. It is measured as styled text because a byte count would
        // differ if the attribution held characters outside ASCII.
        EXPECT_EQ(location, util::NBStyledText(attribution + "\n\na quoted line\n").length());
        EXPECT_EQ(length, 0u);
        // Offsets 0 and 1 past the attribution are the two newlines and offset 2 is the "a" of the
        // quotation, so offset 3 lies safely within the quoted line. documentPosition turns the
        // body offset into a position in the editor's document.
        EXPECT_EQ(composer->editorView()->quoteLevelAtLocation(
                      composer->editorView()->documentPosition(util::NBStyledText(attribution).length() + 3)),
                  1);

        auto message = composer->postMessage();
        ASSERT_TRUE(message->referenceids());
        // The list runs from the thread's root down to the message replied to. It is gathered by
        // following the parent ids, so the order is oldest first and the replied message comes
        // last.
        EXPECT_EQ(
            *message->referenceids(),
            (std::vector<std::string>{"root@example.test", "middle@example.test", "replied@example.test"}));
        EXPECT_EQ(message->from(), "Ann Example");
        EXPECT_EQ(message->email(), "ann@example.test");
        EXPECT_EQ(message->organization(), std::optional<std::string>("Harbour Camera Club"));
        EXPECT_EQ(message->headers(),
                  (std::optional<std::vector<std::string>>({"X-Camera: old and loved", "X-Face-Less: yes"})));
        EXPECT_EQ(message->newsgroups(), "nimbrel.test");
        EXPECT_EQ(message->encoding(), NBMessageComposerController::kDefaultEncoding);
        // Quotation indents alone do not turn the post into HTML.
        EXPECT_FALSE(message->useHTML());
        // The newsgroup now remembers the personality chosen.
        EXPECT_EQ(node.personality, std::optional<std::string>("Ann Example"));
        delete composer;
    }
}

// The message view's quotation ends its last quoted line with unquoted empty
// lines; typing the answer below it is plain text and asks nothing.
TEST_F(Composer, TypingBelowAQuotationKeepsItQuotedAndThePostPlain) {
    // The trailing newlines of this quotation have a head indent of 0, unlike the quoted run
    // before them. Typing therefore begins in unquoted text, and the test shows that neither the
    // quotation's level nor its colour makes the post rich text.
    Thread t = thread("Which lens?");
    util::NBTextAttributes quoted, plain;
    quoted.headIndent = util::kQuoteLevelIndent;
    quoted.foregroundColor = QuotingTypingAttributes::colorForQuoteLevel(1);
    plain.headIndent = 0;
    util::NBStyledText quotation;
    quotation.append("first quoted line\n\nlast quoted line", quoted);
    quotation.append("\n\n", plain);
    auto* composer = NBMessageComposerController::composerControllerWithListItem(
        context(), NBRef<NBDatabaseObject>(t.replied), {group}, &node, quotation);
    ASSERT_NE(composer, nullptr);
    // The count is taken after the window has opened, so only alerts caused by the typing can make
    // the later comparison fail.
    const size_t alerts = holder.alerts.shown().size();
    NBMessageEditorView* editor = composer->editorView();
    editor->setFocus();
    // One key press is sent for each character, so the text passes through the editor's key
    // handling as real typing would; inserting it through a cursor would skip that path.
    for (QChar c : QStringLiteral("Thanks")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(editor, &press);
    }
    EXPECT_EQ(holder.alerts.shown().size(), alerts)
        << (alerts < holder.alerts.shown().size() ? holder.alerts.shown().back().request.messageText
                                                  : QString())
               .toStdString();
    EXPECT_FALSE(composer->isRichText());
    const std::string body = bodyOf(composer);
    const size_t last = body.find("last quoted line");
    ASSERT_NE(last, std::string::npos) << body;
    // The byte offset found in the UTF-8 body is turned into a styled text length first and then
    // into a document position. Using the byte offset directly would point too far along if
    // anything before it were not ASCII.
    EXPECT_EQ(editor->quoteLevelAtLocation(
                  editor->documentPosition(util::NBStyledText(body.substr(0, last)).length())),
              1);
    // The leading newline in the search shows that the answer starts a line of its own and was not
    // joined to the quoted text.
    EXPECT_NE(body.find("\nThanks"), std::string::npos) << body;
}
TEST_F(Composer, AFileIsReferencedByItsFirstPartAndANewMessageByNothing) {
    auto file = NBFile::file();
    file->setName("holiday.jpg (1/2)");
    file->setParts(
        {NBFilePart("part1@example.test", 10, 1, 100), NBFilePart("part2@example.test", 11, 2, 100)});
    auto* reply = NBMessageComposerController::composerControllerWithListItem(
        context(), NBRef<NBDatabaseObject>(file), {group}, &node, std::nullopt);
    EXPECT_EQ(reply->postMessage()->referenceids(),
              (std::optional<std::vector<std::string>>(std::vector<std::string>{"part1@example.test"})));
    // No quotation: the subject and the signature, no attribution line.
    EXPECT_EQ(bodyOf(reply), "\n-- \nAnn, by the harbour");
    auto* fresh = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                              &node, std::nullopt);
    // The title falls back to "New Message" when there is no subject to show.
    EXPECT_EQ(fresh->title(), QStringLiteral("New Message"));
    // A new message has no reference list at all, which differs from having an empty one.
    EXPECT_FALSE(fresh->postMessage()->referenceids());
    delete reply;
    delete fresh;
}

TEST_F(Composer, ChecksBeforePostingStopWithASheetAndQueueNothing) {
    struct Case {
        const char* name;
        const char* subject;
        std::vector<std::string> headers;
        bool online;
        QString sheet;
    };
    // Each row breaks one rule and keeps the rest valid, so the sheet can only come from that
    // rule. In the third row the bad header follows a good one, so checking just the first header
    // would miss it. The third and fourth rows cover both a CR LF pair and a lone LF.
    const Case cases[] = {
        {"", "Subject", {}, true, QStringLiteral("The name field cannot be blank.")},
        {"Ann Example", "", {}, true, QStringLiteral("The message subject cannot be blank.")},
        {"Ann Example",
         "Subject",
         {"X-Good: one", "X-Bad: two\r\nBcc: someone@example.test"},
         true,
         QStringLiteral("A custom header line of this personality spans more than one line.")},
        {"Ann Example",
         "Subject",
         {"X-Bad: two\nInjected: yes"},
         true,
         QStringLiteral("A custom header line of this personality spans more than one line.")},
        {"Ann Example", "Subject", {}, false, QStringLiteral("The current server is offline.")},
    };
    for (const Case& c : cases) {
        // Index 0 is Ann, the personality the new window opens with. The headers are stored before
        // the window is made, so it starts with this row's set.
        NBPersonalitySettings(*defaults).setPersonalityHeaders(0, c.headers);
        holder.online = c.online;
        auto* composer = NBMessageComposerController::composerControllerWithListItem(
            context(), nullptr, {group}, &node, std::nullopt);
        composer->nameField()->setText(QString::fromUtf8(c.name));
        composer->subjectField()->setText(QString::fromUtf8(c.subject));
        const size_t shown = holder.alerts.shown().size();
        composer->sendMessage();
        // Exactly one more sheet is expected: the first failed check stops the send instead of
        // adding further alerts.
        ASSERT_EQ(holder.alerts.shown().size(), shown + 1) << c.subject;
        EXPECT_EQ(lastAlert().messageText, c.sheet);
        EXPECT_TRUE(holder.queued.empty());
        EXPECT_TRUE(composer->isVisible());
        // The sheet is answered before the window is deleted, so the next row starts with no sheet
        // left open.
        EXPECT_TRUE(holder.alerts.answerSheet(AlertPresenter::OtherReturn));
        delete composer;
    }
    // One line each: queued on the server, the window hidden while it posts.
    NBPersonalitySettings(*defaults).setPersonalityHeaders(0, {"X-Good: one"});
    holder.online = true;
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    composer->subjectField()->setText(QStringLiteral("Subject"));
    composer->sendMessage();
    ASSERT_EQ(holder.queued.size(), 1u);
    EXPECT_EQ(holder.queued[0].first, server);
    // The queue holds operations by their base type; the cast confirms that a post was queued and
    // gives access to its headers.
    auto op = std::dynamic_pointer_cast<NBMessagePostOperation>(holder.queued[0].second);
    ASSERT_TRUE(op);
    EXPECT_NE(std::find(op->headers().begin(), op->headers().end(), "X-Good: one"), op->headers().end());
    EXPECT_FALSE(composer->isVisible());
    // The count goes up when the post is queued and must come down again however the post ends,
    // which the check after postFinished covers.
    EXPECT_EQ(NBMessageComposerController::messagePostOpCount(), 1u);
    // Ending without a connection: the window comes back with the error sheet.
    op->run();
    composer->postFinished(op);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_EQ(lastAlert().messageText, QStringLiteral("There was an error posting"));
    EXPECT_FALSE(lastAlert().informativeText.isEmpty());
    EXPECT_EQ(NBMessageComposerController::messagePostOpCount(), 0u);
    // "Try Again" while the server turns connections away: the queue ends the
    // operation without running it. The article was not posted; the window
    // comes back with it and says why.
    EXPECT_TRUE(holder.alerts.answerSheet(AlertPresenter::DefaultReturn));
    // The first entry stays in the recorded list, so the retry is the second one. It is a new
    // queue entry, and the window is hidden again while it waits.
    ASSERT_EQ(holder.queued.size(), 2u);
    auto refused = std::dynamic_pointer_cast<NBMessagePostOperation>(holder.queued[1].second);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(composer->isVisible());
    // The error and the status are set by hand because this operation never runs. Without them the
    // window would have no sign of why the post ended, and the test would not cover a refused
    // connection.
    refused->setSocketError(NNTPErrConnectionRefused);
    refused->setStatus(NBNetworkOperationStatus::Errored);
    // A QPointer becomes null when its object is destroyed. The assertion after the events are
    // processed thus stops the test before a closed window is touched through the plain pointer.
    QPointer<NBMessageComposerController> alive(composer);
    composer->postFinished(refused);
    QApplication::processEvents();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_EQ(lastAlert().messageText, QStringLiteral("There was an error posting"));
    // The sheet need only contain the summary for a refused connection, so other words may stand
    // around it.
    EXPECT_NE(lastAlert().informativeText.indexOf(
                  QString::fromStdString(NNTPErrSummary(NNTPErrConnectionRefused).value())),
              -1);
    delete composer;
}

TEST_F(Composer, AServersRefusalIsShownCharacterForCharacter) {
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    // The reply mixes format specifiers, tags and an entity. If the text were used as a format
    // string or had its markup converted on the way to the alert, it would no longer equal the
    // original.
    const std::string refusal = "441 <b>Posting</b> to %@ denied: 100% %s %n &amp; <a href=x>here</a>";
    composer->handleError(refusal);
    EXPECT_EQ(lastAlert().informativeText.toStdString(), refusal);
    EXPECT_EQ(lastAlert().defaultButton, QStringLiteral("Try Again"));
    EXPECT_EQ(lastAlert().otherButton, QStringLiteral("Cancel"));
    delete composer;
}

TEST_F(Composer, AttributionLinesFollowTheCustomLineAndItsFormats) {
    // The time is close to noon UTC, so the date is still 5 March in time zones from UTC-12 to
    // UTC+11. The expected dates therefore do not depend on a machine's zone within that range.
    const double when = 1709640429; // 2024-03-05 12:07:09 UTC
    struct Case {
        std::string custom;
        std::string expected;
    };
    // A plain ##DATE## gives year, month and day, as in 2024-03-05, while text after the colon is
    // used as the format: dd.MM.yyyy gives 05.03.2024 and EEE gives Tue. The third row uses the
    // name twice, since every occurrence has to be replaced.
    const Case cases[] = {
        {"##NAME## wrote on ##DATE##:", "Ann wrote on 2024-03-05:"},
        {"On ##DATE:dd.MM.yyyy##, ##NAME## said", "On 05.03.2024, Ann said"},
        {"##NAME## (##DATE:EEE##) ##NAME##", "Ann (Tue) Ann"},
        {"##DATE:yyyy without end", "2024-03-05:yyyy without end"},
    };
    for (const Case& c : cases) {
        defaults->setString(c.custom, platform::NBPrefKeyCustomAttributionLine);
        const std::string line = NBMessageComposerController::attributionLine(*defaults, when, "Ann");
        if (c.custom.find("without end") != std::string::npos)
            // No closing "##": the default format; the line is still made.
            EXPECT_FALSE(line.empty());
        else
            EXPECT_EQ(line, c.expected) << c.custom;
    }
    defaults->setString("##TIME##", platform::NBPrefKeyCustomAttributionLine);
    const std::string time = NBMessageComposerController::attributionLine(*defaults, when, "Ann");
    // Only minutes and seconds are compared, because the hour depends on the local time zone. The
    // space after them shows that more text follows the time.
    EXPECT_NE(time.find(":07:09 "), std::string::npos) << time;
    // With the key removed the built-in line is used again; the checks look at its start, year and
    // ending and leave the date's exact layout open.
    defaults->removeObjectForKey(platform::NBPrefKeyCustomAttributionLine);
    const std::string standard = NBMessageComposerController::attributionLine(*defaults, when, "Ann");
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(standard.rfind("On ", 0), 0u) << standard;
    EXPECT_NE(standard.find("2024"), std::string::npos) << standard;
    EXPECT_NE(standard.find(", Ann said:"), std::string::npos) << standard;
}

TEST_F(Composer, SignaturesAreReplacedAtTheEndOnlyWhileUnchanged) {
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    // The new text ends in exactly the signature that the window believes is in place. Replacing
    // depends on that match, so a body without it would get a second signature.
    composer->editorView()->setBodyText(util::NBStyledText("Hello all\n-- \nAnn, by the harbour"));
    composer->setEdited(false);
    ASSERT_EQ(composer->selectedSignature(), 0);
    QTextCursor cursor = composer->editorView()->textCursor();
    cursor.setPosition(3);
    composer->editorView()->setTextCursor(cursor);
    // The entry is found by its tag, not its row, so the order of the menu does not matter. The
    // handler runs after the menu has moved because it takes no argument and has to read the new
    // choice from the menu.
    auto choose = [&](int tag) {
        composer->signaturesPopup()->setCurrentIndex(composer->signaturesPopup()->findData(tag));
        composer->signaturePopupChanged();
    };
    choose(1);
    EXPECT_EQ(bodyOf(composer), "Hello all\n-- \nAnn Example\nPhotographs of old ships");
    // Switching signatures leaves the edited flag as it was, and the insertion point stays at 3
    // although the text after it was replaced.
    EXPECT_FALSE(composer->isEdited());
    EXPECT_EQ(composer->editorView()->selectedRange(), (std::pair<size_t, size_t>(3, 0)));
    // The signature is grey from its separator on; the body in the message font.
    const util::NBStyledText body = composer->editorView()->bodyText();
    // A run without a colour is read as the default NBTextColor, so a missing colour does not stop
    // the comparison. The last character belongs to the signature and the first to the body.
    EXPECT_FALSE(
        body.attributesAt(body.length() - 1).foregroundColor.value_or(util::NBTextColor{}).isBlack());
    EXPECT_TRUE(body.attributesAt(0).foregroundColor.value_or(util::NBTextColor{}).isBlack());
    // The choice went back into the personality.
    EXPECT_EQ(NBPersonalitySettings(*defaults).personalities()[0].signature, std::optional<int64_t>(1));
    choose(NBMessageComposerController::kNoSignature);
    // Taking the signature away also removes its separator line and the newline before it, so
    // nothing is left behind to pile up over several switches.
    EXPECT_EQ(bodyOf(composer), "Hello all");
    // Random draws among the signatures (this test's draw: the last one).
    choose(NBMessageComposerController::kRandomSignature);
    EXPECT_EQ(bodyOf(composer), "Hello all\n-- \nAnn Example\nPhotographs of old ships");
    // The window reports the signature that was drawn, index 1, while the personality stores -2
    // for the random choice itself. The draw is thus not written back as a fixed signature.
    EXPECT_EQ(composer->selectedSignature(), 1);
    EXPECT_EQ(NBPersonalitySettings(*defaults).personalities()[0].signature, std::optional<int64_t>(-2));
    // An edited signature is no longer recognised: both stay.
    composer->editorView()->setBodyText(util::NBStyledText("Hello all\n-- \nAnn Example, edited"));
    choose(0);
    EXPECT_EQ(bodyOf(composer), "Hello all\n-- \nAnn Example, edited\n-- \nAnn, by the harbour");
    delete composer;
}

// Undo steps back over a signature switch to the body as it was, typing
// included; right after opening there is nothing to undo.
TEST_F(Composer, UndoAfterASignatureSwitchBringsBackTheBodyAsItWas) {
    auto* composer = reply(thread("Lenses").replied);
    NBMessageEditorView* editor = composer->editorView();
    const std::string opened = bodyOf(composer);
    ASSERT_EQ(composer->selectedSignature(), 0);
    // Filling the editor must leave no undo step, otherwise one undo too many would wipe the
    // quotation and signature the window opened with.
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    editor->undo();
    EXPECT_EQ(bodyOf(composer), opened);

    editor->setFocus();
    // The text goes in at the insertion point, which is after the quotation and before the
    // signature, so the later switch replaces text below the typed answer.
    editor->insertPlainText(QStringLiteral("My answer"));
    const std::string typed = bodyOf(composer);
    ASSERT_NE(typed, opened);
    composer->signaturesPopup()->setCurrentIndex(composer->signaturesPopup()->findData(1));
    composer->signaturePopupChanged();
    ASSERT_NE(bodyOf(composer), typed);
    // A single undo has to take back the whole switch, both removing the old signature and adding
    // the new one, and must not reach the typing before it.
    editor->undo();
    EXPECT_EQ(bodyOf(composer), typed);
    editor->redo();
    EXPECT_NE(bodyOf(composer).find("Photographs of old ships"), std::string::npos);
    composer->setEdited(false);
    delete composer;
}

TEST_F(Composer, AnAttachmentAndLatin1TextComeBackThroughTheEnginesDecoder) {
    // The fixed seed gives the same 5000 bytes on each run, so a failure can be repeated. The
    // bytes take any value, including zero and line ends, which a text-only path would damage.
    std::mt19937 random(7);
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.append(static_cast<char>(random() & 0xFF));
    const std::string path = folder.file("notes.bin");
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    composer->subjectField()->setText(QStringLiteral("Notes"));
    composer->editorView()->setBodyText(util::NBStyledText("Un café crème, voilà.\n"));
    // The insertion point is moved to the end before attaching, so that the file goes in after the
    // text.
    QTextCursor cursor = composer->editorView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    composer->editorView()->setTextCursor(cursor);
    ASSERT_TRUE(composer->attachFiles({path}));
    EXPECT_TRUE(composer->isEdited());
    EXPECT_TRUE(composer->editorView()->hasAttachments());
    auto message = composer->postMessage();
    EXPECT_EQ(message->encoding(), 5u);
    auto op = NBMessagePostOperation::postOperationWithMessage(message);
    // These lines complete the article so that it can be read back. The Message-ID is the one
    // given to the message shown in the view below.
    std::string article =
        "From: Ann Example <ann@example.test>\nSubject: Notes\nMessage-ID: <n@example.test>\n";
    for (const std::string& line : op->headers())
        article += line + "\n";
    // The empty line ends the headers; without it the body would be read as more header lines.
    article += "\n" + op->body();
    auto view = makeView();
    auto read = makeMessage("n@example.test", "Notes");
    view->setCurrentMessage(read);
    auto decoder = view->makeDecoder();
    feedArticle(*decoder, read, article);
    settle();
    EXPECT_NE(view->styledText().utf8().find("Un café crème, voilà."), std::string::npos) << article;
    std::vector<NBFileAttachmentCell*> files;
    // The view's text is walked run by run and the view is asked for the cell of each attachment
    // found. Cells of other kinds fail the cast and are skipped, so the count of one concerns file
    // cells only.
    for (const auto& run : view->styledText().runs())
        if (run.attributes.attachment)
            if (auto* cell = dynamic_cast<NBFileAttachmentCell*>(
                    view->attachmentCell(run.attributes.attachment.get())))
                files.push_back(cell);
    ASSERT_EQ(files.size(), 1u) << article;
    EXPECT_EQ(files[0]->filename(), "notes.bin");
    QFile decoded(QString::fromStdString(files[0]->filePath()));
    ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
    // The decoded file is compared with the bytes in memory, so encoding, article layout and
    // decoding are all checked in one comparison.
    EXPECT_EQ(decoded.readAll(), bytes);
    delete composer;
}

TEST_F(Composer, ATextAttachmentAboveOneMegabyteIsRefusedAndAPictureIsKept) {
    struct Case {
        std::string name;
        size_t size;
        bool kept;
    };
    // The limit is inclusive: a text file of exactly 1048576 bytes is kept, and one of twice that
    // size is refused.
    const Case cases[] = {{"exact.txt", 1048576, true}, {"big.txt", 2 * 1048576, false}};
    for (const Case& c : cases) {
        const std::string path = folder.file(c.name);
        std::ofstream(path, std::ios::binary) << std::string(c.size, 'x');
        auto* composer = NBMessageComposerController::composerControllerWithListItem(
            context(), nullptr, {group}, &node, std::nullopt);
        const std::string before = bodyOf(composer);
        const size_t shown = holder.alerts.shown().size();
        EXPECT_EQ(composer->attachFiles({path}), c.kept) << c.name;
        EXPECT_EQ(composer->editorView()->hasAttachments(), c.kept);
        if (!c.kept) {
            EXPECT_EQ(lastAlert().messageText, QStringLiteral("File too big"));
            // A refused file leaves no trace in the body, neither a placeholder nor an extra
            // newline.
            EXPECT_EQ(bodyOf(composer), before);
        } else {
            EXPECT_EQ(holder.alerts.shown().size(), shown);
        }
        delete composer;
    }
    // A picture of any size is kept.
    QImage picture(1200, 1200, QImage::Format_RGB32);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1200; ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    const std::string picturePath = folder.file("big.bmp");
    ASSERT_TRUE(picture.save(QString::fromStdString(picturePath), "BMP"));
    ASSERT_GT(QFile(QString::fromStdString(picturePath)).size(), 2 * 1048576);
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    EXPECT_TRUE(composer->attachFiles({picturePath}));
    delete composer;
}

TEST_F(Composer, DraftsAreSavedOnceAndOpenInTheirOwnWindow) {
    auto* composer = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                                 &node, std::nullopt);
    composer->subjectField()->setText(QStringLiteral("Half written"));
    composer->editorView()->setBodyText(util::NBStyledText("first words"));
    EXPECT_TRUE(composer->isEdited());
    composer->saveAsDraft();
    EXPECT_FALSE(composer->isEdited());
    composer->editorView()->setBodyText(util::NBStyledText("first words, then more"));
    composer->saveAsDraft();
    // Two saves were made but one draft exists: the second save replaces the stored draft instead
    // of adding another.
    ASSERT_EQ(holder.app.drafts.size(), 1u);
    EXPECT_EQ(holder.app.draftStores, 2);
    auto draft = holder.app.drafts[0];
    EXPECT_TRUE(draft->isDraft());
    EXPECT_EQ(draft->body()->utf8(), "first words, then more");
    // The open window of the draft is found by its uuid.
    EXPECT_EQ(NBMessageComposerController::composerControllerForPostMessage(context(), draft), composer);
    delete composer;
    auto* reopened = NBMessageComposerController::composerControllerForPostMessage(context(), draft);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->subjectField()->text(), QStringLiteral("Half written"));
    EXPECT_EQ(bodyOf(reopened), "first words, then more");
    // The reopened window works on the same message object as the stored draft, so saving it again
    // updates that draft.
    EXPECT_EQ(reopened->postMessage(), draft);
    EXPECT_FALSE(reopened->isEdited());
    // Closing an edited window asks; "Save as draft" stores it and closes.
    reopened->editorView()->setBodyText(util::NBStyledText("changed again"));
    // A false result only means that the window does not close yet. The sheet is now open, and its
    // answer decides what happens next.
    EXPECT_FALSE(reopened->windowShouldClose());
    EXPECT_EQ(lastAlert().messageText, QStringLiteral("Save this message as a draft?"));
    EXPECT_TRUE(holder.alerts.answerSheet(AlertPresenter::DefaultReturn));
    // Closing deletes the window later, through a deferred delete event that needs an explicit
    // push when no event loop is running. From here on the reopened pointer must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(NBMessageComposerController::openComposers().empty());
    EXPECT_EQ(holder.app.drafts[0]->body()->utf8(), "changed again");
}

// A draft saved with attachments shows them again when it is opened in a new
// window (after a restart the draft's files are new objects, known to no
// window): a picture as a picture, any other file with its name and size.
TEST_F(Composer, ADraftOpensWithItsAttachmentsShown) {
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(qRgb(20, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    auto notes = std::make_shared<util::NBFileWrapper>();
    notes->filename = notes->preferredFilename = "notes.txt";
    notes->contents = "hello readme\n";
    auto photo = std::make_shared<util::NBFileWrapper>();
    photo->filename = photo->preferredFilename = "harbour.png";
    photo->contents.assign(png.constData(), static_cast<size_t>(png.size()));
    // Text stands between the two files, so they end up in separate runs and in a known order: the
    // notes first, then the picture.
    util::NBStyledText body("Two files: ");
    body.appendAttachment(notes);
    body.append(" and ");
    body.appendAttachment(photo);
    body.append("\n");
    auto draft = std::make_shared<NBPostMessage>();
    draft->setSubject("With files");
    draft->setNewsgroups("nimbrel.test");
    draft->setBody(body);
    draft->setIsDraft(true);

    auto* composer = NBMessageComposerController::composerControllerForPostMessage(context(), draft);
    ASSERT_NE(composer, nullptr);
    EXPECT_TRUE(composer->editorView()->hasAttachments());
    const util::NBStyledText shown = composer->editorView()->bodyText();
    // The wrappers are taken from the editor's own text, because cells are looked up by the
    // wrapper's address and notes and photo need not be the objects the editor holds. The shown
    // text has to stay alive while these plain pointers are in use.
    std::vector<const util::NBFileWrapper*> files;
    for (const auto& run : shown.runs())
        if (run.attributes.attachment)
            files.push_back(run.attributes.attachment.get());
    ASSERT_EQ(files.size(), 2u);
    auto* fileCell = dynamic_cast<NBFileAttachmentCell*>(composer->editorView()->attachmentCell(files[0]));
    ASSERT_NE(fileCell, nullptr);
    EXPECT_EQ(fileCell->filename(), "notes.txt");
    // The size shown is that of the contents, 13 bytes for "hello readme" and its newline.
    EXPECT_EQ(fileCell->sizeBytes(), notes->contents.size());
    EXPECT_NE(dynamic_cast<NBImageAttachmentCell*>(composer->editorView()->attachmentCell(files[1])),
              nullptr);
    EXPECT_FALSE(composer->isEdited());
    delete composer;
}

TEST_F(Composer, QuittingAsksForEditedWindowsOnly) {
    auto* one = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group},
                                                                            &node, std::nullopt);
    // True means the application may quit at once; an open window without edits does not stand in
    // the way.
    EXPECT_TRUE(NBMessageComposerController::confirmQuit());
    one->editorView()->setBodyText(util::NBStyledText("unsent"));
    EXPECT_FALSE(NBMessageComposerController::confirmQuit());
    EXPECT_EQ(lastAlert().messageText, QStringLiteral("Do you want to post this message before closing?"));
    // The request to quit stays pending while the sheet is open, so that answering it can go on to
    // end the application without a second request.
    EXPECT_TRUE(NBMessageComposerController::wasAskedToQuit());
    EXPECT_TRUE(holder.alerts.answerSheet(AlertPresenter::AlternateReturn));
    EXPECT_EQ(holder.terminations, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(NBMessageComposerController::openComposers().empty());

    // Two edited windows: the review panel first; Cancel keeps everything.
    auto* a = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group}, &node,
                                                                          std::nullopt);
    auto* b = NBMessageComposerController::composerControllerWithListItem(context(), nullptr, {group}, &node,
                                                                          std::nullopt);
    a->editorView()->setBodyText(util::NBStyledText("a"));
    b->editorView()->setBodyText(util::NBStyledText("b"));
    // The review panel is answered inside confirmQuit, so its answer has to be scripted before the
    // call. Sheets, in contrast, stay open until answerSheet is called.
    holder.alerts.scriptAnswers({AlertPresenter::OtherReturn});
    EXPECT_FALSE(NBMessageComposerController::confirmQuit());
    // The panel speaks for all edited windows and is therefore not attached to one of them.
    EXPECT_FALSE(holder.alerts.shown().back().sheet);
    EXPECT_EQ(
        lastAlert().messageText.toStdString(),
        "You have 2 documents with unsaved changes. Do you want to review these changes before quitting?");
    EXPECT_EQ(holder.alerts.openSheetCount(), 0u);
    // Review: one sheet at a time from the last window; Cancel stops the quit.
    holder.alerts.scriptAnswers({AlertPresenter::DefaultReturn});
    EXPECT_FALSE(NBMessageComposerController::confirmQuit());
    EXPECT_EQ(holder.alerts.openSheetCount(), 1u);
    EXPECT_EQ(holder.alerts.shown().back().window, b);
    EXPECT_TRUE(holder.alerts.answerSheet(AlertPresenter::OtherReturn));
    // Cancelling one sheet ends the whole review: no sheet appears for the other window, the
    // pending quit is dropped and the termination count stays at the 1 from the first half.
    EXPECT_FALSE(NBMessageComposerController::wasAskedToQuit());
    EXPECT_EQ(holder.alerts.openSheetCount(), 0u);
    EXPECT_TRUE(a->isVisible() && b->isVisible());
    EXPECT_EQ(holder.terminations, 1);
    // A window that is sending (hidden) does not hold up the quit.
    a->setEdited(false);
    b->hide();
    EXPECT_TRUE(NBMessageComposerController::confirmQuit());
    delete a;
    delete b;
}

// Writes an image for looking at by eye; the test itself checks only that the window opens and the
// file can be saved.
TEST_F(Composer, WritesAPictureOfAFollowUp) {
    Thread t = thread("Which lens for harbour shots at dusk?");
    auto* composer = reply(t.replied, "I tried a 35mm at f/2 and the boats came out soft.\n"
                                      "Would a longer lens help, or is it the light?");
    composer->resize(640, 520);
    // textCursor returns a copy, but inserting through it still changes the document, at the
    // insertion point below the quotation.
    composer->editorView()->textCursor().insertText(
        QStringLiteral("A fast prime and a steady hand. Café au lait "
                       "helps too."));
    const std::string path = std::string(NB_MESSAGE_TEST_OUTPUT_DIR) + "/composer.png";
    // Pending events are handled first so that the new size and text are laid out before the
    // window is grabbed.
    QApplication::processEvents();
    ASSERT_TRUE(composer->grab().save(QString::fromStdString(path)));
    composer->setEdited(false);
    delete composer;
}

} // namespace
