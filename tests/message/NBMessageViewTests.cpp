// SPDX-License-Identifier: MIT
// The message view as the article decoder's client: articles go through a
// real decoder line by line, and the shown text, its styles, the header
// block, pictures, attachments and the read notification are checked.
#include "MessageTestSupport.h"

#include "NBAttachmentCell.h"
#include "NBFileAttachmentCell.h"
#include "NBImageAttachmentCell.h"
#include "NBMessageContent.h"
#include "NBMessageTempFolder.h"

#include "StringEncoding.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTcpServer>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

using namespace messagetest;

namespace {

// Adds to the common fixture the two ways in which these tests drive a view: a whole article in
// one go, or a load left open so that a second one can cross it.
struct MessageView : MessageFixture {
    // A view showing the first of two articles, whose load has started.
    struct TwoArticles {
        // Declared first and so destroyed last, after the decoder that was made from it.
        std::unique_ptr<NBMessageView> view;
        NBRef<NBMessage> first = makeMessage("first@example.test");
        NBRef<NBMessage> second = makeMessage("second@example.test");
        std::shared_ptr<NBMessageConsumer> firstDecoder;
    };
    // The order is that of a real load: current message, then decoder, then the start. The view
    // lives on the heap, so returning the struct doesn't move the object itself.
    TwoArticles startFirstOfTwo() {
        TwoArticles t;
        t.view = makeView();
        t.view->setCurrentMessage(t.first);
        t.firstDecoder = t.view->makeDecoder();
        t.firstDecoder->didStartReceivingMessage(shared(t.first), 1);
        return t;
    }
    // Shows the article through a real decoder, as the pane does, and lets the text settle.
    void showArticle(NBMessageView& view, const NBRef<NBMessage>& message, const std::string& article,
                     int32_t result = 0) {
        // The message has to be current before the decoder is made for it. A result other than 0
        // stands for a failed load.
        view.setCurrentMessage(message);
        auto decoder = view.makeDecoder();
        feedArticle(*decoder, message, article, result);
        settle();
    }
};

std::string shownText(const NBMessageView& view) {
    return view.styledText().utf8();
}

// Turns a byte offset in the UTF-8 text into an index of the styled text by measuring the text
// before the match. In "é: x" the x is at byte 4 but at index 3. Only the first match counts, and
// npos comes back when there is none, so callers need text that is surely there.
size_t find(const NBMessageView& view, const std::string& needle) {
    std::string text = shownText(view);
    size_t byte = text.find(needle);
    if (byte == std::string::npos)
        return std::string::npos;
    return util::NBStyledText(text.substr(0, byte)).length();
}

// Returns the cells of one kind in the order of the text; other attachments fail the cast and are
// left out. The pointers are borrowed from the view and should be fetched again once the text has
// changed.
template <typename Cell> std::vector<Cell*> cellsOf(const NBMessageView& view) {
    std::vector<Cell*> out;
    for (const auto& run : view.styledText().runs())
        if (run.attributes.attachment)
            if (auto* cell = dynamic_cast<Cell*>(view.attachmentCell(run.attributes.attachment.get())))
                out.push_back(cell);
    return out;
}

TEST_F(MessageView, QuotedPrintableLatin1IsShownWithTheRightCharacters) {
    auto view = makeView();
    auto message = makeMessage("qp@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    feedArticle(*decoder, message,
                headers("Caf=E9", "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
                                  "Content-Transfer-Encoding: quoted-printable\n") +
                    "Un caf=E9 cr=E8me, s'il vous pla=EEt.\n");
    settle();
    // The bytes E9, E8 and EE are é, è and î in ISO-8859-1, and a quoted-printable "=" must not
    // survive in the text.
    EXPECT_NE(shownText(*view).find("Un café crème, s'il vous plaît."), std::string::npos)
        << shownText(*view);
    ASSERT_EQ(readObjects.size(), 1u);
    EXPECT_EQ(readObjects[0], message.get());
}

TEST_F(MessageView, FormatFlowedJoinsSoftBrokenLines) {
    for (bool delsp : {false, true}) {
        auto view = makeView();
        auto message = makeMessage("flowed@example.test");
        view->setCurrentMessage(message);
        auto decoder = view->makeDecoder();
        std::string type = std::string("Content-Type: text/plain; charset=UTF-8; format=flowed") +
                           (delsp ? "; delsp=yes" : "") + "\n";
        feedArticle(*decoder, message, headers("Flowed", type) + "one paragraph \nthat goes on\nnext line\n");
        settle();
        // With delsp=yes the blank that marks the soft break is removed along with it, giving
        // "paragraphthat". Without it the blank stays between the words. "that goes on" has no
        // blank at its end, so its break is kept either way.
        std::string expected =
            delsp ? "one paragraphthat goes on\nnext line" : "one paragraph that goes on\nnext line";
        EXPECT_NE(shownText(*view).find(expected), std::string::npos) << delsp << ": " << shownText(*view);
    }
}

TEST_F(MessageView, QuoteLevelsSignatureAndLinksAreStyled) {
    auto view = makeView();
    auto message = makeMessage("quote@example.test");
    showArticle(*view, message,
                headers("Levels") +
                    ">> twice\n> once\nnot quoted, see http://example.com/page.\n-- \nAlice\n> q\n");
    const auto& text = view->styledText();
    // Two markers make two levels of 12 points each, hence 24.
    EXPECT_EQ(text.attributesAt(find(*view, "twice")).headIndent, 24.0);
    EXPECT_EQ(text.attributesAt(find(*view, "once")).headIndent, 12.0);
    EXPECT_EQ(text.attributesAt(find(*view, "not quoted")).headIndent.value_or(0), 0.0);
    // The full stop ends the sentence and is not part of the link.
    EXPECT_EQ(text.attributesAt(find(*view, "example.com")).link, "http://example.com/page");
    // The signature is grey except its quoted line.
    const util::NBTextColor grey{0.5, 0.5, 0.5, 1};
    // The name also occurs in the header block, after a tab. Searching with the newline in front
    // finds the signature, and + 1 steps over that newline.
    EXPECT_EQ(text.attributesAt(find(*view, "\nAlice") + 1).foregroundColor, grey);
    EXPECT_EQ(text.attributesAt(find(*view, "q\n")).foregroundColor,
              QuotingTypingAttributes::colorForQuoteLevel(1));
    EXPECT_EQ(readObjects.size(), 1u);
}

TEST_F(MessageView, HeaderDetailsChooseTheHeaderBlock) {
    auto view = makeView();
    auto message = makeMessage("headers@example.test");
    // The subject is an encoded word, to be shown decoded as "été".
    showArticle(*view, message, headers("=?UTF-8?B?w6l0w6k=?=") + "body\n");
    std::string text = shownText(*view);
    EXPECT_NE(text.find("From:"), std::string::npos);
    EXPECT_NE(text.find("Subject:\tété"), std::string::npos) << text;
    EXPECT_EQ(text.find("Message-ID"), std::string::npos);
    EXPECT_EQ(text.find("References"), std::string::npos);
    EXPECT_GT(view->headersLength(), 0);
    EXPECT_EQ(view->styledText().attributesAt(find(*view, "été")).font->bold, true);
    // The header block's length is also the index at which the body starts, so it includes
    // everything drawn between the two.
    EXPECT_EQ(find(*view, "body"), static_cast<size_t>(view->headersLength()));

    view->setShowFullHeaders(true);
    EXPECT_NE(shownText(*view).find("Message-ID:\t<x@example.test>"), std::string::npos);
    view->setShowFullHeaders(false);

    // The view follows the setting while the article is shown. At 0 the header block goes
    // altogether and the body starts at index 0.
    defaults->setInteger(0, "NBHeaderDetails");
    settle();
    EXPECT_EQ(view->headersLength(), 0);
    EXPECT_EQ(shownText(*view).rfind("body", 0), 0u) << shownText(*view);

    // Raw text has a blank after "Message-ID:" where the formatted block has a tab, so this match
    // can't come from the header block. It appears although the header details are still at 0.
    view->setShowRawText(true);
    EXPECT_NE(shownText(*view).find("Message-ID: <x@example.test>"), std::string::npos);
    EXPECT_EQ(view->styledText().attributesAt(0).font->family, "Courier");
}

TEST_F(MessageView, AWrappedSubjectGoesOnUnderTheOtherHeaderValues) {
    auto view = makeView(420, 400);
    auto message = makeMessage("wrapped@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    const std::string subject = "A rather long subject line about harbour photography at dusk that "
                                "cannot fit on one line of this narrow pane";
    feedArticle(*decoder, message, headers(subject) + "body\n");
    settle();
    view->show();
    settle();
    // The caret's rectangle in front of the character at a model index, in viewport coordinates.
    // The index is first turned into a document position, as the two need not agree.
    auto leftOf = [&](size_t index) {
        QTextCursor cursor(view->document());
        cursor.setPosition(view->documentPosition(index));
        return view->cursorRect(cursor);
    };
    const size_t from = find(*view, "Alice");
    const size_t start = find(*view, "A rather");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(start, std::string::npos);
    const QRect first = leftOf(start);
    EXPECT_NEAR(first.left(), leftOf(from).left(), 1);
    // The first character of the subject's second line.
    std::optional<QRect> wrapped;
    // Goes along the subject until a caret sits more than 2 pixels below the first one, which is
    // the start of the second line. The subject is ASCII, so its byte count is also its number of
    // characters.
    for (size_t i = start; i < start + subject.size() && !wrapped; ++i)
        if (leftOf(i).top() > first.top() + 2)
            wrapped = leftOf(i);
    ASSERT_TRUE(wrapped) << "the subject did not wrap";
    // A second line that began at the pane's edge, under "Subject:", would be far outside this one
    // pixel.
    EXPECT_NEAR(wrapped->left(), first.left(), 1);
    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(NB_MESSAGE_TEST_OUTPUT_DIR "/wrapped-subject.png"), "PNG"));
    view->hide();
}

TEST_F(MessageView, AUTF8CharacterCutAcrossChunksIsHeldBack) {
    // Starts at a value that can't be right, so a count that was never written shows up.
    size_t held = 9;
    const std::string euro = "price 5\xE2\x82\xAC";
    // "price 5" takes 7 bytes and the euro sign 3. Two bytes less leaves 8, of which the last is
    // the first byte of the sign: it is held back, and 7 are returned as text.
    auto text = NBMessageContent::completeString(reinterpret_cast<const uint8_t*>(euro.data()),
                                                 euro.size() - 2, platform::UTF8StringEncoding, &held);
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(text, "price 5");
    held = 9;
    text = NBMessageContent::completeString(reinterpret_cast<const uint8_t*>(euro.data()), euro.size(),
                                            platform::UTF8StringEncoding, &held);
    // With all 10 bytes there, nothing is held back.
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(text, euro);

    // Through a base64 part whose chunks cut the character.
    auto view = makeView();
    auto message = makeMessage("utf8@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    QByteArray body = QByteArray("Grüße aus Köln, 5€ – très bien.\n").repeated(3);
    feedArticle(*decoder, message,
                headers("UTF-8", "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                                 "Content-Transfer-Encoding: base64\n") +
                    base64Lines(body));
    settle();
    EXPECT_NE(shownText(*view).find(body.toStdString()), std::string::npos) << shownText(*view);
}

TEST_F(MessageView, AFailedLoadKeepsItsLinesAddsTheAlertAndIsNotMarkedRead) {
    auto view = makeView();
    auto message = makeMessage("fail@example.test");
    showArticle(*view, message, headers("Fails") + "first line arrived\n", 430);
    std::string text = shownText(*view);
    EXPECT_NE(text.find("first line arrived"), std::string::npos);
    // The line itself is 18 characters long, so anything more than 25 past its start can only be
    // text added after it.
    EXPECT_GT(text.size(), text.find("first line arrived") + 25);
    EXPECT_TRUE(readObjects.empty());
    // The alert below the lines: centred, grey, the message bold italic.
    size_t alert = find(*view, "first line arrived") + 20;
    ASSERT_LT(alert, view->styledText().length());
    const util::NBTextAttributes& a = view->styledText().attributesAt(alert);
    EXPECT_TRUE(a.centered);
    ASSERT_TRUE(a.foregroundColor);
    EXPECT_DOUBLE_EQ(a.foregroundColor->red, 0.5);
    ASSERT_TRUE(a.font);
    EXPECT_TRUE(a.font->bold && a.font->italic);
    EXPECT_FALSE(view->styledText().attributesAt(find(*view, "first line arrived")).centered);
    QTextBlock last = view->document()->lastBlock();
    // Empty paragraphs at the end are passed over, to reach the last one that holds words of the
    // alert.
    while (last.isValid() && last.text().isEmpty())
        last = last.previous();
    ASSERT_TRUE(last.isValid());
    // The model's centred flag has to arrive in the document's paragraph as well. The mask drops
    // the vertical bits, which would spoil the comparison.
    EXPECT_EQ(last.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextBlock body = view->document()->findBlock(view->documentPosition(find(*view, "first line arrived")));
    // The article's own line must not be centred along with the alert.
    EXPECT_NE(body.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(MessageView, AHeaderSentAsRaw8BitBytesIsDecodedOnceInTheGroupsEncoding) {
    struct Case {
        uint64_t encoding;
        std::string subject;
    } cases[] = {{5, QString::fromLatin1("Gr\xC3\xBC\xC3\x9F"
                                         "e aus K\xC3\xB6ln")
                         .toStdString()},
                 {4, "Grüße aus Köln"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        auto view = makeView();
        view->setEncoding(c.encoding);
        auto message = makeMessage("raw@example.test");
        // The subject's literal is broken after \x9F because the e that follows is a hex digit and
        // would be read as part of the escape.
        showArticle(*view, message,
                    headers("Gr\xC3\xBC\xC3\x9F"
                            "e aus K\xC3\xB6ln") +
                        "body\n");
        // The same bytes C3 BC come out as the two characters Ã and ¼ in the first case and as the
        // single ü in the second. A second decoding would garble either result.
        EXPECT_NE(shownText(*view).find("Subject:\t" + c.subject + "\n"), std::string::npos)
            << shownText(*view);
    }
}

TEST_F(MessageView, TheGroupsEncodingForcesNothingOnTheNextArticle) {
    // The pane hands on the group's encoding whenever a group is selected;
    // the next article is still read in its own charset.
    struct Case {
        const char* name;
        uint64_t before, group;
    } cases[] = {{"same encoding again", 5, 5}, {"another encoding", 4, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView();
        view->setEncoding(c.before);
        auto shown = makeMessage("shown@example.test");
        view->setCurrentMessage(shown);
        // Given while an article is on show, as when the user selects a group. This must set a
        // default and not a choice for the article.
        view->setEncoding(c.group);
        // The pane's state between two articles: nothing is selected.
        view->setCurrentMessage(nullptr);
        auto next = makeMessage("next@example.test");
        view->setCurrentMessage(next);
        auto decoder = view->makeDecoder();
        feedArticle(*decoder, next,
                    headers("QP", "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                                  "Content-Transfer-Encoding: quoted-printable\n") +
                        "=C3=BCmlauts\n");
        settle();
        // =C3=BC is ü in the declared UTF-8. Had the group's encoding been forced, two wrong
        // characters would stand in its place.
        EXPECT_NE(shownText(*view).find("ümlauts"), std::string::npos) << shownText(*view);
    }
    // Chosen for the article shown, an encoding does apply to it.
    auto view = makeView();
    auto shown = makeMessage("forced@example.test");
    view->setCurrentMessage(shown);
    // Given after the message is set and before its decoder is made, so it applies to this
    // article's load.
    view->forceEncoding(5);
    auto decoder = view->makeDecoder();
    feedArticle(*decoder, shown,
                headers("QP", "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                              "Content-Transfer-Encoding: quoted-printable\n") +
                    "=C3=BCmlauts\n");
    settle();
    // These four bytes are "Ã¼" in UTF-8: the two bytes of ü, each read as a character of its own.
    // The forced encoding has overruled the declared one.
    EXPECT_NE(shownText(*view).find("\xC3\x83\xC2\xBCmlauts"), std::string::npos) << shownText(*view);
}

// One undecodable part must not take the rest of the article with it. A note naming the file
// stands in its place, and the parts before and after it are shown in order.
TEST_F(MessageView, APartThatIsNotBase64IsMarkedDamagedAndTheOtherPartsShow) {
    auto view = makeView();
    auto message = makeMessage("broken@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    feedArticle(*decoder, message,
                headers("Broken", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n") +
                    "--b1\nContent-Type: text/plain\n\nFirst part.\n"
                    "--b1\nContent-Type: application/octet-stream; name=\"trip.zip\"\n"
                    "Content-Transfer-Encoding: base64\n\n!!!!not base64 at all====\n"
                    "--b1\nContent-Type: text/plain\n\nLast part.\n--b1--\n");
    settle();
    const std::string text = shownText(*view);
    EXPECT_NE(text.find("First part."), std::string::npos) << text;
    EXPECT_NE(text.find("Damaged part"), std::string::npos) << text;
    EXPECT_NE(text.find("trip.zip"), std::string::npos) << text;
    // The text part after the broken one shows too, after the mark.
    EXPECT_NE(text.find("Last part."), std::string::npos) << text;
    EXPECT_GT(text.find("Last part."), text.find("Damaged part")) << text;
    // ...on a line of its own, not run on after the explanation.
    EXPECT_GT(text.rfind('\n', text.find("Last part.")), text.find("is left out")) << text;
    // Nothing of it is offered as a file.
    EXPECT_TRUE(cellsOf<NBFileAttachmentCell>(*view).empty());
}

TEST_F(MessageView, ASecondArticleSelectedDuringALoadShowsOnlyItselfAndOnlyItIsRead) {
    auto [view, first, second, firstDecoder] = startFirstOfTwo();
    // Headers and a first line but no end, so the first article is partly on screen when the
    // second is selected.
    feedLines(*firstDecoder, headers("First") + "first body line\n");
    settle();
    // The user selects another article: the pane sets it and starts its load.
    view->setCurrentMessage(second);
    auto secondDecoder = view->makeDecoder();
    // The old decoder goes on as if its load hadn't noticed the change: one more line, then an
    // ordinary successful end. None of it may reach the view or mark the first article read.
    feedLines(*firstDecoder, "late line of the first\n");
    firstDecoder->didFinishReceivingMessage(shared(first), 0);
    firstDecoder->didFinishReceivingMessages(0);
    settle();
    feedArticle(*secondDecoder, second, headers("Second") + "second body\n");
    settle();
    std::string text = shownText(*view);
    EXPECT_NE(text.find("second body"), std::string::npos);
    // Its earlier line had already been shown, so the change of article must clear the text as
    // well as stop later lines.
    EXPECT_EQ(text.find("first body"), std::string::npos) << text;
    EXPECT_EQ(text.find("late line"), std::string::npos) << text;
    ASSERT_EQ(readObjects.size(), 1u);
    EXPECT_EQ(readObjects[0], second.get());
}

TEST_F(MessageView, TheEndOfACancelledLoadDoesNotEndTheNextOne) {
    auto view = makeView();
    auto first = makeMessage("a@example.test");
    auto second = makeMessage("b@example.test");
    view->setCurrentMessage(second);
    auto oldDecoder = view->makeDecoder();
    // Both decoders are made for the same current message, so the message can't tell their loads
    // apart. The view has to go by the decoder, and the newer one counts.
    auto newDecoder = view->makeDecoder();
    newDecoder->didStartReceivingMessage(shared(second), 1);
    feedLines(*newDecoder, headers("B") + "b line one\n");
    // The superseded load reports its end (cancelled) in the middle.
    oldDecoder->didFinishReceivingMessages(2);
    settle();
    // The view still waits for the newer load, although an end has been reported.
    EXPECT_TRUE(view->isUpdating());
    feedLines(*newDecoder, "b line two\n");
    newDecoder->didFinishReceivingMessage(shared(second), 0);
    newDecoder->didFinishReceivingMessages(0);
    settle();
    // The two lines must follow each other directly, with neither a restart nor an alert between
    // them.
    EXPECT_NE(shownText(*view).find("b line one\nb line two"), std::string::npos);
    ASSERT_EQ(readObjects.size(), 1u);
    EXPECT_EQ(readObjects[0], second.get());
}

// The next article's load runs on a worker: it may start before the end of
// the previous one reaches the main thread, while that end moves the last
// lines to the screen, or after it. Whichever it is, the article shown last
// ends with its own header block and body, and only it is marked read.
TEST_F(MessageView, TheNextArticleShowsWholeWhenItsLoadStartsAroundTheEndOfThePreviousOne) {
    enum class Start { BeforeTheEndIsHandled, WhileTheEndMovesText, AfterTheEnd };
    for (Start start : {Start::BeforeTheEndIsHandled, Start::WhileTheEndMovesText, Start::AfterTheEnd}) {
        SCOPED_TRACE(static_cast<int>(start));
        // The fixture's list outlives each round, so it is emptied before the next.
        readObjects.clear();
        auto [view, first, second, firstDecoder] = startFirstOfTwo();
        // A short turn of the loop, in which the first load's start can be handled before its
        // lines arrive.
        settle(0.01);
        // Its lines arrive and it ends before the flush takes them.
        feedArticleLines(*firstDecoder, first, headers("First") + "first body\n");
        // In this case the first article is finished and shown before the user moves on; in the
        // other two its end is still waiting.
        if (start == Start::AfterTheEnd)
            settle();
        // The user moves on: the pane sets the next article and makes its decoder.
        view->setCurrentMessage(second);
        auto secondDecoder = view->makeDecoder();
        // Empty in two of the three cases, where disconnecting it further down has no effect.
        QMetaObject::Connection hook;
        if (start == Start::BeforeTheEndIsHandled)
            secondDecoder->didStartReceivingMessage(shared(second), 1);
        else if (start == Start::WhileTheEndMovesText)
            hook = QObject::connect(view->document(), &QTextDocument::contentsChanged, [&] {
                // Removed before the start is sent, because the start may change the document and
                // would otherwise call this again.
                QObject::disconnect(hook);
                secondDecoder->didStartReceivingMessage(shared(second), 1);
            });
        // The end of the first load is handled here, and in the middle case the document change it
        // causes sends the second load's start from within.
        settle();
        QObject::disconnect(hook);
        if (start == Start::AfterTheEnd)
            secondDecoder->didStartReceivingMessage(shared(second), 1);
        feedArticleLines(*secondDecoder, second, headers("Second") + "second body\n");
        settle();
        const std::string text = shownText(*view);
        EXPECT_NE(text.find("Second"), std::string::npos) << text;
        EXPECT_NE(text.find("second body"), std::string::npos) << text;
        EXPECT_EQ(text.find("first body"), std::string::npos) << text;
        ASSERT_FALSE(readObjects.empty());
        // The first article may rightly be in the list too, if it was finished before the change.
        // So only the last entry and the second article's own count are checked.
        EXPECT_EQ(readObjects.back(), second.get());
        EXPECT_EQ(std::count(readObjects.begin(), readObjects.end(), second.get()), 1);
    }
}

TEST_F(MessageView, AlternativeHTMLShowsItsCidPictureAndFetchesNothingElse) {
    // Plays the remote host of the tracking picture. A connection to it would show that opening
    // the article had given the reader away.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const std::string remote = "http://127.0.0.1:" + std::to_string(listener.serverPort()) + "/track.png";
    // Four references that must be treated differently: a picture in the message, one on the
    // network, one on the local disk, and a script link.
    const std::string html = "<html><body><p>Hello <b>HTML</b> reader</p><img src=\"cid:pic1@example.test\">"
                             "<img src=\"" +
                             remote +
                             "\"><img src=\"file:///usr/share/pixmaps/debian-logo.png\">"
                             "<a href=\"javascript:alert(1)\">bad link</a></body></html>";
    const std::string article =
        headers("HTML", "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"ALT\"\n") +
        "--ALT\nContent-Type: text/plain; charset=us-ascii\n\nHello plain reader\n"
        "--ALT\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"REL\"\n\n"
        "--REL\nContent-Type: text/html; charset=us-ascii\n\n" +
        html +
        "\n"
        "--REL\nContent-Type: image/jpeg\nContent-Transfer-Encoding: base64\nContent-ID: "
        "<pic1@example.test>\n\n" +
        base64Lines(testJPEG()) + "--REL--\n--ALT--\n";
    auto view = makeView();
    auto message = makeMessage("html@example.test");
    showArticle(*view, message, article);
    view->show();
    // Painting and one round of events come first, so that a fetch begun only while drawing would
    // also show up below.
    view->viewport()->grab();
    QCoreApplication::processEvents();
    std::string text = shownText(*view);
    EXPECT_NE(text.find("Hello HTML reader"), std::string::npos) << text;
    EXPECT_EQ(text.find("Hello plain reader"), std::string::npos);
    auto pictures = cellsOf<NBImageAttachmentCell>(*view);
    // Only the cid picture gets a cell; the network and the disk picture get none.
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->pixelSize(), QSize(120, 80));
    EXPECT_FALSE(listener.hasPendingConnections());
    // Looks at the socket itself without waiting, in case a connection has come in that the event
    // loop hasn't reported.
    EXPECT_FALSE(listener.waitForNewConnection(0));
    EXPECT_FALSE(view->openLink("javascript:alert(1)"));
}

TEST_F(MessageView, AYEncPictureIsShownInlineAndAnArchiveBecomesAnAttachment) {
    auto view = makeView();
    auto message = makeMessage("yenc@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    QByteArray zip("PK\x03\x04 not really an archive, but named like one");
    // Both files are yEnc data within the body text, with no MIME part to announce them.
    feedArticle(*decoder, message,
                headers("Picture") + "Here it is:\n" + yEncode(testJPEG(), "holiday.jpg") +
                    yEncode(zip, "notes.zip"));
    settle();
    auto pictures = cellsOf<NBImageAttachmentCell>(*view);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->pixelSize(), QSize(120, 80));
    // A picture shown inline is written to a file too, which saving and dragging depend on.
    EXPECT_FALSE(pictures[0]->filePath().empty());
    auto files = cellsOf<NBFileAttachmentCell>(*view);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->filename(), "notes.zip");
    // The decoded size, not the length of the encoded lines.
    EXPECT_EQ(files[0]->sizeBytes(), static_cast<uint64_t>(zip.size()));
    // Written into the view's private folder.
    struct stat st {};
    std::string folder = std::filesystem::path(files[0]->filePath()).parent_path().string();
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may list or open the folder, so other users of the machine can't read what an
    // article brought along.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(shownText(*view).find("Here it is:"), std::string::npos);
}

TEST_F(MessageView, HostileAttachmentNamesAreSavedInsideTheChosenFolder) {
    auto view = makeView();
    auto message = makeMessage("hostile@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    std::string article =
        headers("Hostile", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n") +
        "--B\nContent-Type: text/plain\n\nfiles\n";
    // A path that climbs out, an absolute path, the parent folder itself, and a control character:
    // each arrives as the file name in a part's header.
    const std::vector<std::string> names = {"../../x", "/abs", "..", "tab\x01name.txt"};
    for (const auto& name : names)
        article +=
            "--B\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" +
            name + "\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(QByteArray("data"));
    article += "--B--\n";
    feedArticle(*decoder, message, article);
    settle();
    ASSERT_TRUE(view->hasAttachments());
    const std::string target = folder.file("saved");
    std::filesystem::create_directories(target);
    std::vector<std::string> asked;
    // Returning false means the existing file is not to be replaced.
    auto written = view->saveMessageAttachmentsAtPath(target, [&](const std::string& p) {
        asked.push_back(p);
        return false;
    });
    // A bad name is changed, not dropped: all four files must arrive.
    ASSERT_EQ(written.size(), names.size());
    for (const auto& path : written) {
        auto parent = std::filesystem::path(path).parent_path();
        // Both sides are resolved to real folders, so a path with ".." or a link in it can't pass
        // by its looks.
        EXPECT_EQ(std::filesystem::canonical(parent), std::filesystem::canonical(target)) << path;
        std::string name = std::filesystem::path(path).filename().string();
        EXPECT_NE(name, "..");
        // No leading dot, so a saved file is never hidden from the user.
        EXPECT_NE(name.front(), '.');
        for (char c : name)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/x"));
    // Saving again asks before replacing and, when told not to, keeps both.
    auto again = view->saveMessageAttachmentsAtPath(target, [&](const std::string& p) {
        asked.push_back(p);
        return false;
    });
    // The list holds the questions of both rounds. Four in all means the first round, into an
    // empty folder, asked none and the second asked once for each file.
    EXPECT_EQ(asked.size(), names.size());
    // Each file of the second round has a new path, so those of the first were not overwritten.
    for (const auto& path : again)
        EXPECT_EQ(std::count(written.begin(), written.end(), path), 0) << path;
}

TEST_F(MessageView, AnHTMLLineBreakEndingABlockAddsNoLine) {
    // As browsers show it: an empty block holding a line break is one empty
    // line, and a line break that ends a block adds none.
    auto view = makeView();
    auto message = makeMessage("divs@example.test");
    showArticle(*view, message,
                headers("Divs", "MIME-Version: 1.0\nContent-Type: text/html; charset=us-ascii\n") +
                    "<div>first</div><div><br></div><div>second<br></div><div>third<br><br></div>"
                    "<div>fourth</div>\n");
    // "second" ends in one break and is followed directly by "third". "third" ends in two, of
    // which the first ends its line and the second leaves one empty line.
    EXPECT_NE(shownText(*view).find("first\n\nsecond\nthird\n\nfourth"), std::string::npos)
        << shownText(*view);
}

TEST_F(MessageView, ReplyTextQuotesTheBodyOnceMoreWithoutSignatureOrPictures) {
    auto view = makeView();
    auto message = makeMessage("reply@example.test");
    showArticle(*view, message,
                headers("Reply") + "> earlier words\nmy answer\n" + yEncode(testJPEG(40, 30), "p.jpg") +
                    "\n\n-- \nsig line\n");
    util::NBStyledText reply = view->replyText();
    std::string text = reply.utf8();
    EXPECT_EQ(text.find("sig line"), std::string::npos) << text;
    // The picture is replaced by a word, as the reply is plain text.
    EXPECT_NE(text.find("<image>"), std::string::npos) << text;
    // The reply ends in two unquoted line ends, which leave room for the answer below the
    // quotation.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    // One level is added to what the article had: "earlier words" goes from 1 to 2 and "my answer"
    // from 0 to 1, that is 24 and 12 points.
    EXPECT_EQ(reply.attributesAt(0).headIndent, 24.0);
    // The reply is ASCII here, so the byte offset can be used directly as an index.
    EXPECT_EQ(reply.attributesAt(text.find("my answer")).headIndent, 12.0);
    EXPECT_EQ(reply.attributesAt(reply.length() - 1).headIndent.value_or(0), 0.0);
}

TEST_F(MessageView, ReplyTextQuotesEveryLineAfterABlankOne) {
    auto view = makeView();
    auto message = makeMessage("blank@example.test");
    showArticle(*view, message, headers("Blank") + "> the first post.\n\nAnd a reply.\n\nLast words.\n");
    util::NBStyledText reply = view->replyText();
    const std::string text = reply.utf8();
    // The blank lines split the body into three paragraphs at levels 1, 0 and 0. Quoted once more
    // they are at 24, 12 and 12, and none may lose its level because an empty line comes before
    // it.
    EXPECT_EQ(reply.attributesAt(text.find("the first")).headIndent, 24.0) << text;
    EXPECT_EQ(reply.attributesAt(text.find("And a reply")).headIndent, 12.0) << text;
    EXPECT_EQ(reply.attributesAt(text.find("Last words")).headIndent, 12.0) << text;
}

TEST_F(MessageView, ForwardEscapesTheBodySoItCannotAddFields) {
    auto view = makeView();
    auto message = makeMessage("fwd@example.test", "Fwd: already");
    showArticle(*view, message, headers("Fwd: already") + "fish & chips&cc=evil@example.test\n");
    auto url = view->forwardEmailMessage();
    ASSERT_TRUE(url);
    // Matching at position 0 means the link begins this way. The subject has its "Fwd:" already
    // and doesn't get a second one.
    EXPECT_EQ(url->rfind("mailto:?subject=Fwd%3A%20already&body=", 0), 0u) << *url;
    EXPECT_EQ(url->find("&cc="), std::string::npos) << *url;
    // In a mailto link a bare & starts a new field. Written as %26 and %3D, the article's "&cc="
    // stays part of the body and adds no recipient.
    EXPECT_NE(url->find("%26cc%3D"), std::string::npos) << *url;
}

TEST_F(MessageView, Rot13TwiceRestoresTheBody) {
    auto view = makeView();
    auto message = makeMessage("rot@example.test");
    showArticle(*view, message, headers("Rot") + "Hello, World\n");
    view->unscrambleText();
    // Each letter moves 13 places, H to U and W to J, while the comma and the blank stay. Moving
    // 13 again completes the 26, which restores the text.
    EXPECT_NE(shownText(*view).find("Uryyb, Jbeyq"), std::string::npos);
    view->unscrambleText();
    EXPECT_NE(shownText(*view).find("Hello, World"), std::string::npos);
}

// A point inside the character at a model index, in viewport coordinates.
QPoint pointOf(const NBMessageView& view, size_t index) {
    QTextCursor cursor(view.document());
    cursor.setPosition(view.documentPosition(index));
    QRect before = view.cursorRect(cursor);
    cursor.setPosition(view.documentPosition(index + 1));
    QRect after = view.cursorRect(cursor);
    // Normally halfway between the carets on either side of the character: 40 and 50 give 45. If
    // the next caret is on another line its left edge means nothing here, so a width of 6 is
    // assumed and 40 gives 43.
    int right = after.top() == before.top() ? after.left() : before.left() + 6;
    return QPoint((before.left() + right) / 2, before.center().y());
}

// button is the one that changed and buttons are those still held afterwards, so a move has no
// button but a held one, and a release the reverse. The event goes to the viewport, which receives
// the mouse in a scrolling view.
void sendMouse(NBMessageView& view, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// Presses at a point and moves the mouse 20 points with the button held.
void dragFrom(NBMessageView& view, QPoint at) {
    sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // 20 points is more than Qt's usual distance of 10 for telling a drag from an unsteady click.
    sendMouse(view, QEvent::MouseMove, at + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, at + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
}

TEST_F(MessageView, DraggingAttachmentsAndLinksHandsOutTheirFilesAndURLs) {
    // Tall enough for the link, picture and file to be in sight together, since the mouse points
    // are taken in viewport coordinates.
    auto view = makeView(640, 1200);
    view->show();
    auto message = makeMessage("drag@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    QByteArray zip("PK\x03\x04 dragged out");
    feedArticle(*decoder, message,
                headers("Drag") + "Read https://example.com/page for more.\n" +
                    yEncode(testJPEG(), "holiday.jpg") + yEncode(zip, "notes.zip"));
    settle();
    std::vector<std::unique_ptr<QMimeData>> drags;
    // Catches the data that would be dragged. A real drag would run a loop of its own and hold up
    // the test.
    view->setDragStarter([&](std::unique_ptr<QMimeData> data) { drags.push_back(std::move(data)); });
    std::vector<std::string> opened;
    view->setURLOpener([&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    });

    // The link: its URL and text; the drag is no click, so nothing opens.
    dragFrom(*view, pointOf(*view, find(*view, "example.com/page")));
    ASSERT_EQ(drags.size(), 1u);
    ASSERT_EQ(drags[0]->urls().size(), 1);
    EXPECT_EQ(drags[0]->urls()[0].toString(), "https://example.com/page");
    EXPECT_EQ(drags[0]->text(), "https://example.com/page");
    EXPECT_TRUE(opened.empty());

    // The picture and the file: their files in the view's private folder.
    auto pictures = cellsOf<NBImageAttachmentCell>(*view);
    auto files = cellsOf<NBFileAttachmentCell>(*view);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(files.size(), 1u);
    std::vector<size_t> attachments;
    // Not every attachment is a file: the divider under the headers has none to hand out. Two are
    // left after this test.
    for (const auto& run : view->styledText().runs())
        if (run.attributes.attachment && !view->draggedFileAt(run.location).empty())
            attachments.push_back(run.location);
    ASSERT_EQ(attachments.size(), 2u);
    // The runs come in text order, so the picture is dragged first and the archive second, as
    // drags 1 and 2.
    for (size_t index : attachments)
        dragFrom(*view, pointOf(*view, index));
    ASSERT_EQ(drags.size(), 3u);
    ASSERT_EQ(drags[1]->urls().size(), 1);
    ASSERT_EQ(drags[2]->urls().size(), 1);
    EXPECT_EQ(drags[1]->urls()[0], QUrl::fromLocalFile(QString::fromStdString(pictures[0]->filePath())));
    EXPECT_EQ(drags[2]->urls()[0], QUrl::fromLocalFile(QString::fromStdString(files[0]->filePath())));
    EXPECT_TRUE(std::filesystem::exists(files[0]->filePath()));

    // Plain text and the divider start no drag; a click on the link still opens it.
    dragFrom(*view, pointOf(*view, find(*view, "Read")));
    // Two places before the start of the body sits the divider, followed by the line end.
    dragFrom(*view, pointOf(*view, view->headersLength() - 2));
    EXPECT_EQ(drags.size(), 3u);
    QPoint link = pointOf(*view, find(*view, "example.com/page"));
    // Press and release at the same point make a click. The opener has then been called once in
    // all, as the earlier drag of the same link opened nothing.
    sendMouse(*view, QEvent::MouseButtonPress, link, Qt::LeftButton, Qt::LeftButton);
    sendMouse(*view, QEvent::MouseButtonRelease, link, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/page"});
}

TEST_F(MessageView, PrintingALongArticleWritesEveryLineOnSeveralPages) {
    auto view = makeView();
    auto message = makeMessage("print@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    std::string body;
    for (int i = 1; i <= 150; ++i)
        body += (i % 10 == 0 ? "> quoted line " : "printed line ") + std::to_string(i) + "\n";
    feedArticle(*decoder, message, headers("Printed") + body);
    settle();

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(folder.file("article.pdf")));
    view->print(printer);
    // The margins run left, top, right, bottom. print sets these itself, 9 points above and below
    // and none at the sides.
    EXPECT_EQ(printer.pageLayout().margins(QPageLayout::Point), QMarginsF(0, 9, 0, 9));
    PrintedPDF pdf = readPDF(folder.file("article.pdf"));
    ASSERT_TRUE(pdf.exists);
    EXPECT_GE(pdf.pages, 2);
    // The text can't always be read back from the PDF; the number of pages is then the only check.
    if (pdf.text) {
        EXPECT_NE(pdf.text->find("printed line 1\n"), std::string::npos) << *pdf.text;
        EXPECT_NE(pdf.text->find("quoted line 150"), std::string::npos);
        EXPECT_NE(pdf.text->find("Printed"), std::string::npos);
    }
}

TEST_F(MessageView, OnlySafeLinksReachTheOpener) {
    auto view = makeView();
    std::vector<std::string> opened;
    view->setURLOpener([&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    });
    // Refused links return false and never reach the opener; the list at the end holds just the
    // web and the news link, in order.
    EXPECT_FALSE(view->openLink("file:///etc/passwd"));
    EXPECT_FALSE(view->openLink("javascript:alert(1)"));
    EXPECT_FALSE(view->openLink("data:text/html,x"));
    EXPECT_TRUE(view->openLink("https://example.com/a"));
    EXPECT_TRUE(view->openLink("news:alt.test"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "news:alt.test"}));
}

TEST_F(MessageView, PendingTextReachesTheScreenOnlyWithTheFlush) {
    auto view = makeView();
    auto message = makeMessage("flush@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    decoder->didStartReceivingMessage(shared(message), 1);
    // Lets the start be handled first, so that only the lines are waiting afterwards.
    settle(0.01);
    feedLines(*decoder, headers("Flush") + "arrives\n");
    // The loop hasn't run since the lines were fed, so they are decoded but not yet on screen.
    EXPECT_EQ(shownText(*view).find("arrives"), std::string::npos);
    // Just over one refresh interval, enough for the timed flush to move them.
    settle(NBMessageView::kRefreshInterval + 0.01);
    EXPECT_NE(shownText(*view).find("arrives"), std::string::npos);
}

} // namespace

namespace {

TEST_F(MessageView, ALargePictureShowsItsFirstRowsBeforeItsLastPartArrives) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    // A fixed seed gives the same picture on each run. The noise hardly compresses, which is what
    // makes the file large enough.
    uint32_t seed = 7;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Unsigned arithmetic wraps at 32 bits by definition, and the random sequence relies
            // on that.
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(
                x, y,
                qRgb(static_cast<int>(seed >> 24), (x + y) & 0xFF, static_cast<int>(seed >> 16) & 0xFF));
        }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG", 95));
    // A smaller file could be complete before the check in the middle and prove nothing.
    ASSERT_GT(jpeg.size(), 1'000'000);

    auto view = makeView();
    auto message = makeMessage("big@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    decoder->didStartReceivingMessage(shared(message), 1);
    std::string lines = base64Lines(jpeg);
    feedLines(*decoder, headers("Big picture", "MIME-Version: 1.0\nContent-Type: image/jpeg\n"
                                               "Content-Transfer-Encoding: base64\n"));
    // Three parts, the network taking a while between them.
    const size_t third = lines.size() / 3 / 77 * 77;
    feedLines(*decoder, lines.substr(0, third));
    settle(0.3);
    feedLines(*decoder, lines.substr(third, third));
    settle(0.3);
    auto pictures = cellsOf<NBImageAttachmentCell>(*view);
    // Two thirds of the data have arrived and no end has been reported, yet the picture already
    // has its cell.
    ASSERT_EQ(pictures.size(), 1u) << "nothing shown before the last part";
    // The full size is known from the start of the JPEG, so the layout needn't jump when the
    // remaining rows come in.
    EXPECT_EQ(pictures[0]->pixelSize(), QSize(1600, 1200));
    EXPECT_FALSE(pictures[0]->currentImage().isNull());
    // Takes everything from there on, including the lines left over by the rounding.
    feedLines(*decoder, lines.substr(2 * third));
    decoder->didFinishReceivingMessage(shared(message), 0);
    decoder->didFinishReceivingMessages(0);
    settle();
    // The finished picture takes the place of the partial one instead of adding a second cell, and
    // it now has its file.
    ASSERT_EQ(cellsOf<NBImageAttachmentCell>(*view).size(), 1u);
    EXPECT_FALSE(cellsOf<NBImageAttachmentCell>(*view)[0]->filePath().empty());
}

} // namespace
