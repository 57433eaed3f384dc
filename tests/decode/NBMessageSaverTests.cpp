// SPDX-License-Identifier: MIT
#include "DecoderTestSupport.h"

#include "NBMessageSaver.h"
#include "NNTPSocket.h"

#include <gtest/gtest.h>

using namespace decodetest;

// Feeds articles line by line to a message saver and checks the text file it leaves, or the error
// it keeps. The saver writes over old contents, puts an empty line between articles, and has all
// text on disk after didFinishReceivingMessages.
TEST(NBMessageSaverTests, WritesArticlesSeparatedByAnEmptyLine) {
    TempDir dir;
    auto path = dir.path() / "saved.txt";
    writeFile(path, asBytes("old contents that must go"));
    auto saver = NBMessageSaver::messageSaverWithPath(path.string());
    feedArticle(*saver, "Subject: one\n\n.leading dot\n\nbody\n", 1);
    feedArticle(*saver, "Subject: two\n\nsecond\n", 1);
    // The text goes to the file and is not collected in memory.
    EXPECT_TRUE(saver->messageData().empty());
    // Whole on disk once the load ends, while the saver still lives.
    saver->didFinishReceivingMessages(0);
    EXPECT_EQ(readFile(path), "Subject: one\n\n.leading dot\n\nbody\n\nSubject: two\n\nsecond\n");
    EXPECT_FALSE(saver->error());
}

TEST(NBMessageSaverTests, AWriteThatFailsWhenTheFileIsClosedIsReported) {
    // On Linux, writes to this device fail with a full disk. A text this short can sit in a buffer
    // until the file is closed.
    NBMessageSaver saver("/dev/full");
    feedArticle(saver, "Subject: one\n\nbody\n", 1);
    saver.didFinishReceivingMessages(0);
    ASSERT_TRUE(saver.error());
    EXPECT_NE(saver.error()->find("/dev/full"), std::string::npos);
}

TEST(NBMessageSaverTests, NoLinesNoFile) {
    TempDir dir;
    auto path = dir.path() / "never.txt";
    {
        NBMessageSaver saver(path.string());
        // An article without lines must not create the file.
        saver.didStartReceivingMessage(nullptr, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(NBMessageSaverTests, AFileThatCannotBeCreatedIsReported) {
    TempDir dir;
    NBMessageSaver saver((dir.path() / "missing" / "x.txt").string());
    NNTPSocket socket;
    saver.didStartReceivingMessage(nullptr, 1);
    saver.didReceiveMessageLine("line", 4, &socket);
    ASSERT_TRUE(saver.error());
    EXPECT_NE(saver.error()->find("missing"), std::string::npos);
    // The failed open also cancels the socket that delivers the lines.
    EXPECT_TRUE(socket.isCancelled());
}
