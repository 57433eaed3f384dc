// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageData.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <variant>

namespace {

using headerdbtest::LogCapture;

// The status follows the strongest flag: a new message gives 1, a read one 3, and a reply gives 4
// even though the read flag is still set.
TEST(NBListItemTest, MessageStatus) {
    auto m = NBMessage::message();
    EXPECT_EQ(m->status(), 1);
    m->setRead(true);
    EXPECT_EQ(m->status(), 3);
    m->setReplied(true);
    EXPECT_EQ(m->status(), 4);
}

TEST(NBListItemTest, ReferencesOneByOne) {
    auto m = NBMessage::message();
    EXPECT_EQ(m->referenceCount(), 0u);
    EXPECT_FALSE(m->referenceAt(0));
    auto parent = NBMessage::message();
    // A reference is either a Message-ID string or a message object, and one list may mix both in
    // order.
    m->setReferences({std::string("<a@x>"), NBRef<NBListItem>(parent), std::string("<c@x>")});
    ASSERT_EQ(m->referenceCount(), 3u);
    // Each entry as the whole list holds it, and nothing past the end.
    const std::vector<NBMessage::Reference> all = m->references();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::optional<NBMessage::Reference> one = m->referenceAt(i);
        ASSERT_TRUE(one) << i;
        EXPECT_EQ(*one, all[i]) << i;
    }
    EXPECT_EQ(std::get<std::string>(*m->referenceAt(2)), "<c@x>");
    EXPECT_EQ(std::get<NBRef<NBListItem>>(*m->referenceAt(1)).get(), parent.get());
    EXPECT_FALSE(m->referenceAt(3));
    // Copied into one kept entry, from either kind into either kind, in
    // every order: the same entries, and nothing past the end.
    for (size_t first = 0; first < all.size(); ++first) {
        NBMessage::Reference kept = std::string("<left over from before@x>");
        for (size_t step = 0; step < all.size(); ++step) {
            // Starting at each index in turn changes what the kept entry holds before a copy. With
            // first 2 the order is 2, 0, 1, so a string follows a string and then an object
            // replaces a string.
            const size_t i = (first + step) % all.size();
            ASSERT_TRUE(m->copyReferenceAt(i, kept)) << i;
            EXPECT_EQ(kept, all[i]) << first << " " << i;
        }
        // Index 3 equals the size, and the copy reports that by returning false.
        EXPECT_FALSE(m->copyReferenceAt(3, kept));
    }
}

// The same two strings serve all cases, so the copy has to replace their contents. The empty case
// after the long one would fail if old text were kept or appended to.
TEST(NBListItemTest, SubjectAndMessageIDCopiedIntoKeptStrings) {
    struct Case {
        const char* subject;
        const char* messageid;
    };
    const std::vector<Case> cases{
        {"Re: a subject longer than any short string keeps in place", "<long.message.id.1234567890@x>"},
        {"", ""},
        {"short", "<s@x>"},
    };
    // The strings hold the previous case's texts, longer or shorter.
    std::string subject = "left over", messageid = "left over";
    for (const Case& c : cases) {
        auto m = NBMessage::messageWithMessageID(c.messageid);
        m->setSubject(c.subject);
        m->copySubjectAndMessageid(subject, messageid);
        EXPECT_EQ(subject, m->subject());
        EXPECT_EQ(messageid, m->messageid());
    }
}

// copyRowFields must give in one call what the separate getters give: the two texts go into the
// caller's strings, the other values come back in the struct.
TEST(NBListItemTest, RowFieldsAgreeWithTheGetters) {
    auto group = NBNewsgroup::newsgroup();
    auto storedPoster = NBDatabaseObjectID::posterID(17, group);
    // Rowid 0 is a poster without a row yet. The null poster in the second case is a different
    // state, a message with no poster ID at all, and both must agree with posterRowid().
    auto newPoster = NBDatabaseObjectID::posterID(0, group);
    auto other = NBNewsgroup::newsgroup();
    struct Case {
        const char* subject;
        const char* messageid;
        std::optional<double> date;
        NBRef<NBDatabaseObjectID> poster;
        std::vector<NBMessage::Reference> references;
        NBMessage::Crossposts crossposts;
    };
    const std::vector<Case> cases{
        {"Re: a subject longer than any short string keeps in place",
         "<long.message.id.1234567890@x>",
         1.7e9,
         storedPoster,
         {std::string("<a@x>"), NBRef<NBListItem>(NBMessage::message())},
         {{other, 42}}},
        {"", "", std::nullopt, nullptr, {}, {}},
        {"short", "<s@x>", 12.5, newPoster, {std::string("<b@x>")}, {}},
    };
    // The strings hold the previous case's texts, longer or shorter.
    std::string subject = "left over", messageid = "left over";
    for (const Case& c : cases) {
        auto m = NBMessage::messageWithMessageID(c.messageid);
        m->setSubject(c.subject);
        m->setPostDate(c.date);
        m->setPosterid(c.poster);
        m->setReferences(c.references);
        m->setCrossposts(c.crossposts);
        const NBMessage::RowFields fields = m->copyRowFields(subject, messageid);
        EXPECT_EQ(subject, m->subject());
        EXPECT_EQ(messageid, m->messageid());
        EXPECT_EQ(fields.postDate, m->postDate());
        EXPECT_EQ(fields.posterRowid, m->posterRowid());
        EXPECT_EQ(fields.hasReferences, m->hasReferences());
        EXPECT_EQ(fields.hasCrossposts, !m->crossposts().empty());
    }
    // A poster that gets its row after the message was made is read as it is now.
    auto m = NBMessage::message();
    // The message keeps a reference to the shared ID object, not its number, so the change from 0
    // to 23 shows without another call on the message.
    m->setPosterid(newPoster);
    newPoster->setRowid(23);
    EXPECT_EQ(m->copyRowFields(subject, messageid).posterRowid, 23u);
}

TEST(NBListItemTest, ThreadStatusAndRead) {
    struct Case {
        int32_t count, unread, status;
        bool read;
    };
    // Of five messages, all unread gives status 1, some unread 2 and none unread 3. Only the last
    // counts as read.
    for (const Case& c : {Case{5, 5, 1, false}, Case{5, 2, 2, false}, Case{5, 0, 3, true}}) {
        auto t = NBMessageThread::thread();
        t->setCount(c.count);
        t->setUnread(c.unread);
        EXPECT_EQ(t->status(), c.status) << c.unread;
        EXPECT_EQ(t->read(), c.read);
    }
}

// Each channel is averaged over the coloured messages only: red and blue give 255 / 2 = 127, or
// 0x7f, in both channels. Counting the plain message would give 255 / 3 = 85, or 0x55.
TEST(NBListItemTest, ThreadColourAveragesColouredMessages) {
    auto t = NBMessageThread::thread();
    auto red = NBMessage::message(), blue = NBMessage::message(), plain = NBMessage::message();
    red->setColor(0xff0000);
    blue->setColor(0x0000ff);
    t->setMessages({red, blue, plain});
    EXPECT_EQ(t->colorFromMessages(), 0x7f007fu);
    // With no coloured message there is nothing to divide by, and the result is 0.
    t->setMessages({plain});
    EXPECT_EQ(t->colorFromMessages(), 0u);
    red->setRead(true);
    t->setMessages({red, blue, plain});
    // The stored count is brought up to date from the messages' read flags: red is read, which
    // leaves two.
    t->updateUnreadCount();
    EXPECT_EQ(t->unread(), 2);
}

// setMessages keeps both sides in step: messages in the new list take the thread's ID, and those
// that dropped out lose theirs. The thread needs its ID before the list is set in this sequence.
TEST(NBListItemTest, ThreadMembershipFollowsTheList) {
    auto t = NBMessageThread::thread();
    auto tid = NBDatabaseObjectID::threadID(4, nullptr);
    t->setObjectid(tid);
    auto a = NBMessage::message(), b = NBMessage::message();
    t->setMessages({a});
    EXPECT_EQ(a->threadid().get(), tid.get());
    t->setMessages({b});
    EXPECT_FALSE(a->threadid());
    EXPECT_EQ(b->threadid().get(), tid.get());
}

TEST(NBListItemTest, ChildrenAndDepth) {
    auto root = NBMessage::message(), reply = NBMessage::message(), deeper = NBMessage::message();
    root->setObjectid(NBDatabaseObjectID::messageID(1, nullptr));
    reply->setObjectid(NBDatabaseObjectID::messageID(2, nullptr));
    deeper->setObjectid(NBDatabaseObjectID::messageID(3, nullptr));
    root->addThreadChild(reply);
    // Adding the same reply again must not give a second entry.
    root->addThreadChild(reply);
    reply->addThreadChild(deeper);
    EXPECT_EQ(root->children().size(), 1u);
    // The list holds all descendants without the root, and a reply comes before its own replies.
    auto all = root->allChildren();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].get(), reply.get());
    EXPECT_EQ(all[1].get(), deeper.get());
    EXPECT_EQ(root->threadDepth(), 0);
    // Depth counts the steps up to the root: deeper to reply to root is 2.
    EXPECT_EQ(deeper->threadDepth(), 2);
    // A parent that is not loaded still counts once.
    auto orphan = NBMessage::message();
    auto unloaded = NBDatabaseObjectID::messageID(99, nullptr);
    orphan->setParentid(unloaded);
    EXPECT_EQ(orphan->threadDepth(), 1);
    // A reply that is an ancestor is refused: the tree would own itself.
    LogCapture log;
    deeper->addThreadChild(root);
    // A message counts as its own ancestor here, so it cannot become its own child.
    deeper->addThreadChild(deeper);
    EXPECT_TRUE(log.contains("reply is an ancestor"));
    EXPECT_TRUE(deeper->children().empty());
    EXPECT_EQ(root->allChildren().size(), 2u);
    // A null reply has to be tolerated; the test only needs the call to return.
    deeper->addThreadChild(nullptr);
}

// Two separate objects are equal when their IDs name the same kind, row and newsgroup. Row 7 as a
// file is therefore not row 7 as a message. Without IDs, an item equals only itself.
TEST(NBListItemTest, ListItemEquality) {
    auto g = NBNewsgroup::newsgroup();
    g->setName("alt.x");
    auto a = NBMessage::message(), b = NBMessage::message();
    a->setObjectid(NBDatabaseObjectID::messageID(7, g));
    b->setObjectid(NBDatabaseObjectID::messageID(7, g));
    EXPECT_TRUE(a->isEqual(*b));
    auto f = NBFile::file();
    f->setObjectid(NBDatabaseObjectID::fileID(7, g));
    EXPECT_FALSE(a->isEqual(*f));
    auto p1 = NBPoster::poster(), p2 = NBPoster::poster();
    EXPECT_FALSE(p1->isEqual(*p2));
    EXPECT_TRUE(p1->isEqual(*p1));
}

// One message makes a file with a single filled slot, so nothing is missing and it is complete at
// once. The file has no object ID of its own, as it does not stand for a stored row.
TEST(NBListItemTest, FileFromMessageIsComplete) {
    auto m = NBMessage::messageWithMessageID("<a@b>");
    m->setSubject("picture.jpg");
    // This article number is above 2147483647, so it would not survive a signed 32-bit field on
    // the way into the part.
    m->setIndex(3000000000LL);
    m->setSizeBytes(1234);
    auto f = NBFile::fileWithMessage(*m);
    auto parts = f->parts();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_TRUE(parts[0]);
    EXPECT_EQ(parts[0]->messageid(), "<a@b>");
    EXPECT_EQ(parts[0]->index(), 3000000000LL);
    EXPECT_EQ(f->missingPartCount(), 0);
    EXPECT_TRUE(f->isComplete());
    EXPECT_EQ(f->status(), 5);
    EXPECT_EQ(f->name(), "picture.jpg");
    EXPECT_FALSE(f->objectid());
}

// Part numbers count from 1 and part n sits in slot n - 1. The arguments are Message-ID, article
// number, part number and size.
TEST(NBListItemTest, AddingParts) {
    auto f = NBFile::file();
    f->addPart("<1>", 700, 1, 10);
    // Part 3 after part 1 stretches the list to three slots and leaves the middle one empty, which
    // counts as one missing part.
    f->addPart("<3>", 500, 3, 30);
    auto parts = f->parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0] && !parts[1] && parts[2]);
    EXPECT_EQ(f->missingPartCount(), 1);
    EXPECT_TRUE(f->isComplete()); // set by the first part, never cleared
    f->addPart("<x>", 900, 5, 1);
    // The range covers the article numbers 700, 500 and 900, whatever order they arrive in.
    EXPECT_EQ(f->minidx(), 500);
    EXPECT_EQ(f->maxidx(), 900);

    auto g = NBFile::file();
    // Here the number of slots is known from the start, so the file becomes complete only when the
    // last of the three is filled.
    g->setParts(std::vector<NBFile::Slot>(3));
    EXPECT_EQ(g->missingPartCount(), 3);
    g->addPart("<2>", 1, 2, 100);
    EXPECT_EQ(g->missingPartCount(), 2);
    // A second part 2 replaces the first, and its size replaces the old one: the total falls from
    // 100 to 40 instead of rising to 140. Parts 1 and 3 then bring it to 50.
    g->addPart("<2b>", 1, 2, 40);
    EXPECT_EQ(g->missingPartCount(), 2);
    EXPECT_EQ(g->sizeBytes(), 40);
    EXPECT_FALSE(g->isComplete());
    g->addPart("<1>", 2, 1, 5);
    g->addPart("<3>", 3, 3, 5);
    EXPECT_TRUE(g->isComplete());
    EXPECT_EQ(g->sizeBytes(), 50);
    EXPECT_EQ(g->status(), 5);

    LogCapture log;
    // Part number 0 has no slot, and two billion would demand an enormous list. Both are refused
    // with a logged failure and the three slots stay as they were.
    g->addPart("<0>", 1, 0, 5);
    g->addPart("<huge>", 1, 2000000000, 5);
    EXPECT_EQ(g->parts().size(), 3u);
    EXPECT_TRUE(log.contains("CONDITION FAILED"));
}

// Merging keeps the maximum for each newsgroup, so the order of the calls does not matter: 100
// stays against 50, and 5 gives way to 6000000000, which also needs more than 32 bits.
TEST(NBListItemTest, CrosspostsKeepTheLargerNumber) {
    auto g1 = NBNewsgroup::newsgroup(), g2 = NBNewsgroup::newsgroup();
    auto f = NBFile::file();
    f->addCrossposts({{g1, 100}, {g2, 5}});
    f->addCrossposts({{g1, 50}, {g2, 6000000000LL}});
    auto x = f->crossposts();
    EXPECT_EQ(x[g1], 100);
    EXPECT_EQ(x[g2], 6000000000LL);
}

// Sets just the type and the downloaded flag, the two file properties that vary in the group
// status cases.
NBRef<NBFile> typedFile(const std::string& type, bool downloaded) {
    auto f = NBFile::file();
    f->setType(type);
    f->setIsDownloaded(downloaded);
    return f;
}

// Recovery files (par2) are left out of the decision while the group holds other files, and count
// only when there is nothing else. If no file that counts is still to be downloaded the status is
// 9, otherwise it is 13 for a complete group and 14 for an incomplete one. An empty group has
// nothing outstanding and gives 9.
TEST(NBListItemTest, FileGroupStatus) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, bool>> files;
        int32_t whenComplete, whenIncomplete;
    };
    const std::vector<Case> cases{
        {"archives downloaded, recovery not", {{"rar", true}, {"rar", true}, {"par2", false}}, 9, 9},
        {"one archive missing", {{"rar", true}, {"rar", false}, {"par2", true}}, 13, 14},
        {"only recovery, one not downloaded", {{"par2", true}, {"par2", false}}, 13, 14},
        {"only recovery, all downloaded", {{"par2", true}}, 9, 9},
        {"no files", {}, 9, 9},
    };
    for (const Case& c : cases) {
        for (bool complete : {true, false}) {
            auto g = NBFileGroup::fileGroup();
            // The flag is set by hand so that each file list is tried with both values.
            g->setIsComplete(complete);
            for (const auto& [type, downloaded] : c.files)
                g->addFile(typedFile(type, downloaded));
            EXPECT_EQ(g->status(), complete ? c.whenComplete : c.whenIncomplete) << c.what;
        }
    }
}

// The group's totals come from its files: the size is the sum, 10 + 20 + 0 = 30, and the date is
// the latest one. The file with date 300 is added second, so taking the first or the last file
// would fail. The poster comes from the only file that has one.
TEST(NBListItemTest, FileGroupMembershipAndCounts) {
    auto g = NBFileGroup::fileGroup();
    auto a = typedFile("jpg", false), b = typedFile("mp3", false), c = typedFile("avi", false);
    a->setSizeBytes(10);
    b->setSizeBytes(20);
    a->setPostDate(100.0);
    b->setPostDate(300.0);
    c->setPostDate(200.0);
    auto poster = NBDatabaseObjectID::posterID(5, nullptr);
    b->setPosterid(poster);
    g->addFile(a);
    g->addFile(b);
    g->addFile(c);
    EXPECT_EQ(a->group(), g.get());
    EXPECT_EQ(g->imageCount(), 1u);
    EXPECT_EQ(g->musicCount(), 1u);
    EXPECT_EQ(g->movieCount(), 1u);
    EXPECT_EQ(g->sizeBytes(), 30);
    EXPECT_EQ(g->postDate(), std::optional<double>(300.0));
    EXPECT_EQ(g->posterid().get(), poster.get());
    EXPECT_EQ(g->imageFiles().size(), 1u);
    // Replacing the list must also reset group() on the files that drop out, or they would still
    // point to a group that no longer holds them.
    g->setFiles({{c}});
    EXPECT_EQ(a->group(), nullptr);
    EXPECT_EQ(c->group(), g.get());
    // No list at all releases the remaining file in the same way.
    g->setFiles(std::nullopt);
    EXPECT_EQ(c->group(), nullptr);
    EXPECT_EQ(g->sizeBytes(), 0);
}

// The file outlives the group here. Its group() is a plain pointer, so the group has to clear it
// while being destroyed, or it would be left dangling.
TEST(NBListItemTest, DestroyedGroupReleasesItsFiles) {
    LogCapture log;
    auto f = typedFile("rar", false);
    {
        auto g = NBFileGroup::fileGroup();
        g->addFile(f);
    }
    EXPECT_EQ(f->group(), nullptr);
    // This drops the last reference while the log is still being captured, so a complaint from the
    // file's destruction would be seen.
    f = nullptr;
    EXPECT_FALSE(log.contains("group should have been cleared"));
}

TEST(NBListItemTest, BaseStatusIsAProgrammingError) {
    // Plain does not override status(), so the call reaches the base version, which logs a failed
    // condition and returns -1.
    struct Plain : NBListItem {
        static NBRef<Plain> make() { return NBRef<Plain>(new Plain()); }
    };
    LogCapture log;
    EXPECT_EQ(Plain::make()->status(), -1);
    EXPECT_TRUE(log.contains("CONDITION FAILED"));
}

} // namespace

namespace {

TEST(NBFileTrashTest, MovesIntoTheHomeTrashWithAFreeName) {
    headerdbtest::TempFolder folder;
    // XDG_DATA_HOME decides where the home trash lies. Pointing it into the temporary folder
    // before the first move keeps the user's real trash out of the test; the variable is
    // process-wide and is unset at the end.
    const std::string dataHome = folder.file("data");
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const std::filesystem::path trashFiles = std::filesystem::path(dataHome) / "Trash" / "files";
    std::filesystem::create_directories(trashFiles);
    // Both "a.txt" and "a copy.txt" are taken, so the search for a free name has to go on to "a
    // copy 2.txt", with the number before the extension.
    std::ofstream(trashFiles / "a.txt") << "old";
    std::ofstream(trashFiles / "a copy.txt") << "old";
    const std::filesystem::path downloads = folder.path() / "downloads";
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads / "a.txt") << "new";
    std::ofstream(downloads / "README") << "x";

    auto moved = NBFile::moveFileToTrash((downloads / "a.txt").string());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (trashFiles / "a copy 2.txt").string());
    EXPECT_FALSE(std::filesystem::exists(downloads / "a.txt"));
    // The info file carries the name the file got in the trash, not its old one, and its Path line
    // records where the file came from.
    std::ifstream info(std::filesystem::path(dataHome) / "Trash" / "info" / "a copy 2.txt.trashinfo");
    std::string line1, line2;
    std::getline(info, line1);
    std::getline(info, line2);
    EXPECT_EQ(line1, "[Trash Info]");
    EXPECT_EQ(line2, "Path=" + (downloads / "a.txt").string());
    EXPECT_TRUE(std::filesystem::exists(downloads)); // README is still there

    // The last file of a folder takes the folder with it; no extension gives "README copy".
    std::ofstream(trashFiles / "README") << "old";
    auto second = NBFile::moveFileToTrash((downloads / "README").string());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (trashFiles / "README copy").string());
    EXPECT_FALSE(std::filesystem::exists(downloads));

    // The source and its folder are both gone by now, and the failure shows as an empty result.
    EXPECT_FALSE(NBFile::moveFileToTrash((downloads / "missing").string()));
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace

namespace {

// Article data does not exist until the first setter needs it, so until then the getters answer
// with empty values or 0.
TEST(NBListItemTest, MessageForwardsToItsArticleData) {
    auto m = NBMessage::message();
    EXPECT_FALSE(m->messageData());
    EXPECT_TRUE(m->headers().empty());
    EXPECT_EQ(m->encoding(), 0u);
    EXPECT_FALSE(m->headerNamed("subject"));
    m->setHeaders({{"Content-Type", "text/plain"}, {"content-type", "second"}});
    ASSERT_TRUE(m->messageData());
    // Header names are compared without regard to case, and with duplicates the first one wins.
    EXPECT_EQ(m->headerNamed("content-type"), std::optional<std::string>("text/plain"));
    // This holds on to the current data object. The setters that follow must put a changed copy in
    // its place, which carries over the two headers, instead of writing into the shared one.
    auto before = m->messageData();
    m->setFromName("Ann");
    m->setEncoding(4);
    EXPECT_EQ(m->fromName(), "Ann");
    EXPECT_EQ(m->encoding(), 4u);
    EXPECT_EQ(m->headers().size(), 2u);
    EXPECT_TRUE(before->fromName().empty()); // a reader's copy does not change under it
}

} // namespace
