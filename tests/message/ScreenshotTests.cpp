// SPDX-License-Identifier: MIT
// Screenshots of the message view for a person to look at: an article with
// a quoted reply, a link, an inline picture, a file attachment and a
// signature, in the standard header detail and with all headers.
#include "MessageTestSupport.h"

#include <QImage>

using namespace messagetest;

namespace {

using MessageScreenshot = MessageFixture;

// Renders one multipart article through the message view and saves two pictures of the result. The
// article built here puts quoted text and a link first, then a JPEG, a PDF made of filler bytes,
// and a closing text part with a signature after the "-- " line. The test feeds it through the
// view's own decoder, lets the view settle, and checks the text before each picture is written.
std::string sampleArticle() {
    std::string article =
        headers("Re: Night photos from the ridge",
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"MIX\"\nUser-Agent: Test\n") +
        "--MIX\nContent-Type: text/plain; charset=UTF-8\n\n"
        "Bob Builder wrote:\n"
        "> Did anyone get a clear shot of the ridge last night?\n"
        ">> I only had my phone with me, sadly.\n"
        "\n"
        "Yes! The sky cleared around midnight. The full set is at\n"
        "https://photos.example.com/ridge and a preview is below.\n"
        "--MIX\nContent-Type: image/jpeg; name=\"ridge.jpg\"\nContent-Transfer-Encoding: base64\n\n" +
        base64Lines(testJPEG(360, 140)) +
        "--MIX\nContent-Type: application/pdf; name=\"exposure-notes.pdf\"\nContent-Transfer-Encoding: "
        "base64\n\n" +
        base64Lines(QByteArray(2400, 'x')) +
        "--MIX\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n"
        "Settings are in the notes above.\n"
        "-- \n"
        "Alice Example | night sky enthusiast\n"
        "--MIX--\n";
    return article;
}

void save(QWidget& widget, const char* name) {
    widget.show();
    QImage image = widget.grab().toImage();
    // An ASSERT here ends only this helper, so a failed first picture is reported but the test
    // still goes on to the second.
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QString(NB_MESSAGE_TEST_OUTPUT_DIR "/") + name));
}

TEST_F(MessageScreenshot, ArticleWithQuotesLinkPictureAttachmentAndSignature) {
    auto view = makeView(640, 600);
    auto message = makeMessage("shot@example.test");
    view->setCurrentMessage(message);
    auto decoder = view->makeDecoder();
    feedArticle(*decoder, message, sampleArticle());
    // The text is read and the picture taken only after pending work has had its chance to run.
    settle();
    std::string text = view->styledText().utf8();
    // This sentence comes from the last text part, so finding it shows that decoding got past both
    // attachments.
    EXPECT_NE(text.find("Settings are in the notes"), std::string::npos) << text;
    EXPECT_NE(text.find("https://photos.example.com/ridge"), std::string::npos);
    save(*view, "message-view.png");

    // The article is not fed again: the view has to rebuild its text from what it already has, now
    // with User-Agent among the headers.
    view->setShowFullHeaders(true);
    EXPECT_NE(view->styledText().utf8().find("User-Agent"), std::string::npos);
    save(*view, "message-view-full-headers.png");
}

} // namespace
