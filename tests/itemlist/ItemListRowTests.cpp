// SPDX-License-Identifier: MIT
// Rows of the item list on their own: status icons, thread lines, the
// separator's wording, group totals and pills, and the download button.
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBFileListDownloadButton.h"
#include "NBItemListController.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListMessageRow.h"
#include "NBItemListRow.h"
#include "NBItemListThreadRow.h"
#include "ItemListTestSupport.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBPoster.h"
#include "LayerHostWidget.h"
#include "NBTransferObject.h"
#include "TransactionScope.h"
#include "ZCSegmentedPillButtonLayer.h"

#include <gtest/gtest.h>

namespace {

// Codes 3, 11, 12 and 15 are gaps among the known codes, while 0 and -1 lie below them. Each must
// give a null image, so that a row changing to such a status loses its old icon instead of keeping
// it.
TEST(ItemListRows, StatusCodesWithoutAnIconClearIt) {
    for (int code : {0, 3, 11, 12, 15, -1})
        EXPECT_TRUE(NBItemListRow::iconForStatus(code).isNull()) << code;
    for (int code : {1, 2, 4, 5, 6, 7, 8, 9, 10, 13, 14})
        EXPECT_FALSE(NBItemListRow::iconForStatus(code).isNull()) << code;
    const QImage round = NBItemListRow::iconForStatus(6);
    // The shapes setting is static and so shared by every row in the process. The test turns it
    // off again at the end and checks that the first icon returns, because a setting left on would
    // change the icons of later tests.
    NBItemListRow::setUseShapesForStatus(true);
    EXPECT_NE(NBItemListRow::iconForStatus(6), round);
    NBItemListRow::setUseShapesForStatus(false);
    EXPECT_EQ(NBItemListRow::iconForStatus(6), round);
}

// The input is the depth of each row in display order. With depths 0, 1, 2, 1 the reply at depth 2
// sits between two siblings at depth 1, so rows 1 to 3 all carry a line at position 0 to join
// those siblings past it. The root has no set at all, which is an empty optional and not an empty
// set.
TEST(ItemListRows, ThreadLinePositionsJoinSiblingsAcrossReplies) {
    auto p = NBItemListThreadRow::computeThreadLinePositions({0, 1, 2, 1}, false);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_FALSE(p[0]);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(p[i], std::set<int>({0})) << i;
    // With depths 0, 1, 1 nothing nests below the first level, so no sibling has to be reached
    // past a deeper reply and no row gets lines, the replies included.
    auto flat = NBItemListThreadRow::computeThreadLinePositions({0, 1, 1}, false);
    for (const auto& e : flat)
        EXPECT_FALSE(e);
}

// The table holds the edges of each unit. 1.9 seconds stays "1 second" and 119 seconds stays "1
// minute", yet 3599 seconds, which is 59.98 minutes, reads "60 minutes", so minutes are not simply
// cut down. A day and a half is still "1 day". Times under a second and negative times, as when
// the date lies ahead of the clock, give "1 second".
TEST(ItemListRows, ElapsedTimeInWords) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.5, "1 second"},         {1.9, "1 second"},          {59, "59 seconds"},
        {60, "1 minute"},          {119, "1 minute"},          {150, "2 minutes"},
        {3599, "60 minutes"},      {36 * 3600.0, "1 day"},     {48 * 3600.0, "2 days"},
        {400 * 86400.0, "1 year"}, {800 * 86400.0, "2 years"}, {-5, "1 second"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NBItemListController::stringForSecondsPast(seconds), text) << seconds;
}

TEST(ItemListRows, AnUnknownColumnHasNoCell) {
    NBItemListRow row;
    auto message = NBMessage::message();
    message->setSubject("s");
    row.setListItem(message, 5);
    EXPECT_NE(row.layerForColumn("name"), nullptr);
    // An unknown column id gives null, so a caller with a column the row may not know has to test
    // the result before using it.
    EXPECT_EQ(row.layerForColumn("bogus"), nullptr);
}

TEST(ItemListRows, ASubjectWithEncodedWordMarkersShowsAsPosted) {
    NBItemListMessageRow row;
    auto message = NBMessage::message();
    // The marker text must survive untouched: the row does not decode encoded words when it shows
    // a subject, so what looks like one stays readable as literal text beside the accented letter.
    message->setSubject("Re: =?UTF-8?B?w6k=?= caf\xc3\xa9");
    row.setListItem(message, 5);
    EXPECT_EQ(row.nameText()->string(), QString::fromUtf8("Re: =?UTF-8?B?w6k=?= caf\xc3\xa9"));
}

// Subjects and names are stored one character per received byte and shown
// read again in the group's encoding.
TEST(ItemListRows, SubjectAndPosterAreReadInTheGroupsEncoding) {
    // fromLatin1 makes one character of each byte, so the two UTF-8 bytes of ü become two
    // characters, which is the stored form. The literal is split after \x9F because the following
    // e is a hexadecimal digit and would otherwise be taken into the escape.
    const std::string subject = QString::fromLatin1("Gr\xC3\xBC\xC3\x9F"
                                                    "e aus K\xC3\xB6ln")
                                    .toStdString();
    const std::string name = QString::fromLatin1("J\xC3\xBCrgen").toStdString();
    struct Case {
        uint64_t encoding;
        // Encoding 4 reads the stored characters back as UTF-8 bytes and joins each pair into one
        // letter. Encodings 5 and 0 leave the characters as stored, so the expected text there is
        // the input itself.
        std::string subject, name;
    } cases[] = {{5, subject, name}, {4, "Grüße aus Köln", "Jürgen"}, {0, subject, name}};
    for (const Case& c : cases) {
        auto poster = NBPoster::poster();
        poster->setFullName(name + " <j@example.test>");
        poster->setName(name);
        auto posterid = NBDatabaseObjectID::posterID(1, nullptr);
        // The row reaches the poster through the message's identifier, so the poster has to be
        // attached to it before setListItem fills the From cell.
        posterid->setObject(poster.get());
        auto message = NBMessage::message();
        message->setSubject(subject);
        message->setPosterid(posterid);
        NBItemListMessageRow row;
        row.setListItem(message, c.encoding);
        EXPECT_EQ(row.nameText()->string().toStdString(), c.subject) << c.encoding;
        EXPECT_EQ(row.fromText()->string().toStdString(), c.name) << c.encoding;
        // The identifier was given a raw pointer, so it is cleared while the poster is still
        // alive.
        posterid->setObject(nullptr);
    }
}

// The From column shows the poster's name; a bare address shows as itself.
TEST(ItemListRows, TheFromColumnShowsThePostersName) {
    struct Case {
        const char* fullName;
        const char* name;
        const char* email;
        const char* shown;
    };
    // The cases fix the order of choice: the name if there is one, then the address, and the full
    // name only when both are empty. The third case shows the address without the angle brackets
    // that its full name has.
    const Case cases[] = {
        {"Ann Example <ann@example.test>", "Ann Example", "ann@example.test", "Ann Example"},
        {"ann@example.test (Ann Example)", "Ann Example", "ann@example.test", "Ann Example"},
        {"<bare@example.test>", "", "bare@example.test", "bare@example.test"},
        {"Nobody", "", "", "Nobody"},
    };
    for (const Case& c : cases) {
        auto poster = NBPoster::poster();
        poster->setFullName(c.fullName);
        poster->setName(c.name);
        poster->setEmail(c.email);
        auto posterid = NBDatabaseObjectID::posterID(1, nullptr);
        posterid->setObject(poster.get());
        auto message = NBMessage::message();
        message->setSubject("Hello");
        message->setPosterid(posterid);
        NBItemListMessageRow row;
        row.setListItem(message, 30);
        EXPECT_EQ(row.fromText()->string(), QString::fromUtf8(c.shown)) << c.fullName;
        posterid->setObject(nullptr);
    }
}

// The colour is packed as 0xRRGGBB, so 0x804020 is red 0x80, green 0x40 and blue 0x20. An
// alternating row shows it unchanged. Otherwise red goes from 128/255, about 0.502, to about
// 0.552, with a tolerance of 0.01 for rounding in the colour type.
TEST(ItemListRows, ColouredRowsLightenWhenTheyDoNotAlternate) {
    NBItemListMessageRow row;
    auto message = NBMessage::message();
    message->setColor(0x804020);
    row.setAlternatingBackground(true);
    row.setListItem(message, 5);
    EXPECT_EQ(row.backgroundColor().rgb(), QColor(0x80, 0x40, 0x20).rgb());
    // No setListItem follows, so the background must be worked out from the current setting and
    // not be fixed when the item is set.
    row.setAlternatingBackground(false);
    EXPECT_NEAR(row.backgroundColor().redF(), 0x80 / 255.0 + 0.05, 0.01);
    // A colour of 0 means no colour rather than black: the row goes back to white once the item is
    // set again.
    message->setColor(0);
    row.setListItem(message, 5);
    EXPECT_EQ(row.backgroundColor(), QColor(Qt::white));
}

TEST(ItemListRows, PartlyUnreadShowsTheSelectedHalfDotOnlyWhileSelected) {
    NBItemListThreadRow row;
    auto thread = NBMessageThread::thread();
    auto a = NBMessage::message();
    auto b = NBMessage::message();
    b->setRead(true);
    thread->setMessages({a, b});
    thread->setCount(2);
    // The unread count is derived from the messages, so it is refreshed after they are set and
    // before the row reads the thread. One unread message out of two gives status 2.
    thread->updateUnreadCount();
    row.setListItem(thread, 5);
    ASSERT_EQ(row.status(), 2);
    // The plain picture is kept for comparison both ways: selecting must change the icon, and
    // deselecting must bring back exactly this one.
    const QImage plain = row.statusLayer()->contents();
    row.setIsSelected(true);
    EXPECT_NE(row.statusLayer()->contents(), plain);
    row.setIsSelected(false);
    EXPECT_EQ(row.statusLayer()->contents(), plain);
    EXPECT_NE(row.disclosureTriangle(), nullptr);
}

TEST(ItemListRows, GroupTotalsPillsAndWedges) {
    auto group = NBFileGroup::fileGroup();
    for (const char* name : {"a.mp3", "b.mp3", "c.jpg"}) {
        auto f = NBFile::file();
        f->setName(name);
        // The names have a one-letter stem, so dropping two characters leaves the extension:
        // "a.mp3" gives "mp3".
        f->setType(std::string(name).substr(2));
        group->addFile(f);
    }
    auto m = NBMessage::message();
    group->setDiscussions(std::vector<NBRef<NBMessage>>{m});
    NBItemListFileGroupRow row;
    row.setListItem(group, 5);
    EXPECT_EQ(row.totalsText(), "3 files, 1 message");
    ASSERT_NE(row.mediaSelectorButton(), nullptr);
    // Pills stand for the categories present, one each: the two mp3 files share "music", the jpg
    // gives "images" and the message gives "discussion".
    EXPECT_EQ(row.mediaSelectorButton()->tags(), (std::vector<std::string>{"music", "images", "discussion"}));
    int notified = 0;
    auto token = row.addObserver("visibleCategories", "test", platform::KeyValueObservingOptions::New,
                                 [&](const platform::KeyValueChange&, const std::string&) { ++notified; });
    row.setVisibleCategories(std::vector<std::string>{"music"});
    EXPECT_TRUE(row.wedgeVisible("music"));
    EXPECT_FALSE(row.wedgeVisible("images"));
    // Setting the categories to the value they already have must not notify, so the count stays at
    // 1 after two calls.
    row.setVisibleCategories(std::vector<std::string>{"music"});
    EXPECT_EQ(notified, 1);
    // No value at all means that no category is picked out, and the wedge under "music" goes away.
    row.setVisibleCategories(std::nullopt);
    EXPECT_FALSE(row.wedgeVisible("music"));

    // A group of one file is shown as that file: it takes the file's name and has no totals,
    // triangle or pills, since there is nothing to open or choose between.
    auto single = NBFileGroup::fileGroup();
    auto movie = NBFile::file();
    movie->setName("film.mkv");
    movie->setType("mkv");
    single->addFile(movie);
    NBItemListFileGroupRow one;
    one.setListItem(single, 5);
    EXPECT_EQ(one.nameText()->string(), "film.mkv");
    EXPECT_EQ(one.totalsText(), "");
    EXPECT_EQ(one.disclosureTriangle(), nullptr);
    EXPECT_EQ(one.mediaSelectorButton(), nullptr);
}

TEST(ItemListRows, DownloadButtonFacesFollowProgress) {
    NBFileListDownloadButton button;
    EXPECT_EQ(button.face(), NBFileListDownloadButton::Face::Download);
    auto item = std::make_shared<itemlisttest::FakeTransfer>();
    item->setProgress(0);
    button.setDownloadItem(item);
    EXPECT_EQ(button.face(), NBFileListDownloadButton::Face::Cancel);
    EXPECT_EQ(button.accessibilityDescriptionText(), "Cancel Download");
    button.setProgress(0.5f);
    EXPECT_EQ(button.face(), NBFileListDownloadButton::Face::Pie);
    // The error is put on the item, not on the button, so the button is asked to look again. Retry
    // then wins over the pie although progress is still 0.5.
    item->setError(std::string("broken"));
    button.updateButtonImage();
    EXPECT_EQ(button.face(), NBFileListDownloadButton::Face::Retry);
    // The error is still set here, so this also shows that full progress takes precedence over it.
    button.setProgress(1);
    EXPECT_EQ(button.face(), NBFileListDownloadButton::Face::Show);
}

} // namespace

namespace {

// A row on its own in a host, drawn whole.
QImage pictureOf(const std::shared_ptr<NBItemListRow>& row) {
    LayerHostWidget host;
    host.resize(400, 19);
    TransactionScope quiet(true);
    row->setBounds(QRectF(0, 0, 400, row->preferredHeight()));
    host.rootLayer().addSublayer(row);
    // Placed as the list places cells: the columns side by side.
    double x = 0;
    for (const char* id : {"icon", "name", "from", "date", "size"}) {
        Layer* cell = row->layerForColumn(id);
        // One 40 point icon and four 90 point columns make 400, the full width of the host. The
        // cells start at 0, 40, 130, 220 and 310.
        const double width = std::string(id) == "icon" ? 40 : 90;
        // Only the width and the x position are imposed. Height and y stay as the row laid them
        // out, so differences in its own layout still show in the picture.
        cell->setBounds(QRectF(0, 0, width, cell->bounds().height()));
        cell->setPosition(QPointF(x, cell->position().y()));
        x += width;
    }
    QImage image = host.renderFull();
    // The host ends with this function while the row lives on in the caller, so the row is taken
    // out of the host's layer tree once it is drawn.
    row->removeFromSuperlayer();
    return image;
}

// The size is the same for every message made here, so two rows with equal subjects can be
// compared pixel by pixel.
NBRef<NBMessage> messageWithSubject(const char* subject) {
    auto m = NBMessage::message();
    m->setSubject(subject);
    m->setSizeBytes(2048);
    return m;
}

} // namespace

// A row that leaves the list hands its column layers to the next row built;
// that row must show its own item only, exactly as a row built afresh.
TEST(ItemListRows, ARowBuiltFromAGoneRowsColumnsLooksBuiltAfresh) {
    // The store of spare column sets is static and may hold sets from earlier tests. Emptying it
    // makes sure that the reference row is built afresh and that the counts below start from zero.
    NBItemListRow::dropSpareColumnSets();
    auto fresh = NBItemListMessageRow::row();
    fresh->setListItem(messageWithSubject("New subject"), 5);
    const QImage expected = pictureOf(fresh);

    // The gone row: a reply deep in a thread, coloured, with a poster and a
    // date, placed, selected and deselected.
    auto poster = NBPoster::poster();
    poster->setName("Old Poster");
    auto posterid = NBDatabaseObjectID::posterID(1, nullptr);
    posterid->setObject(poster.get());
    auto old = NBItemListMessageRow::row();
    auto message = NBMessage::message();
    message->setSubject("Old subject that is rather long");
    message->setPosterid(posterid);
    message->setColor(0x804020);
    old->setIndexPath(ZCIndexPath(std::vector<uint64_t>{3, 2}));
    old->setListItem(message, 5);
    old->setDateString("Yesterday");
    old->setThreadDepth(3);
    old->setIsSelected(true);
    old->setIsSelected(false);
    // The row ends up selected, so its columns are given up in the selected look and the next row
    // has to undo that too.
    old->setIsSelected(true);
    const QImage oldPicture = pictureOf(old);
    // Kept only to compare addresses later: it proves that the same layer came back out of the
    // store.
    Layer* oldName = old->nameText();
    old->giveUpColumns();
    EXPECT_EQ(old->nameText(), nullptr);
    EXPECT_EQ(NBItemListRow::spareColumnSets(), 1u);

    auto recycled = NBItemListMessageRow::row();
    recycled->setListItem(messageWithSubject("New subject"), 5);
    EXPECT_EQ(recycled->nameText(), oldName); // the test is about a reused set
    EXPECT_EQ(NBItemListRow::spareColumnSets(), 0u);
    EXPECT_EQ(recycled->nameText()->string(), "New subject");
    // The new message has neither a poster nor a date, so any text here would be left over from
    // the old row.
    EXPECT_EQ(recycled->fromText()->string(), "");
    EXPECT_EQ(recycled->dateText()->string(), "");
    const QImage shown = pictureOf(recycled);
    // Both rows have been placed by pictureOf by now, so their geometry can be compared. Before
    // that call the recycled cells would not have been laid out in the same way.
    EXPECT_EQ(recycled->nameText()->position(), fresh->nameText()->position());
    EXPECT_EQ(recycled->nameText()->bounds(), fresh->nameText()->bounds());
    // Guards the next check: were the two pictures alike, a match with the expected one would
    // prove nothing.
    EXPECT_NE(shown, oldPicture);
    EXPECT_EQ(shown, expected);
    posterid->setObject(nullptr);

    // Rows whose cells hold controls of their own keep them to themselves.
    auto group = NBItemListFileGroupRow::row();
    group->setListItem(NBFileGroup::fileGroup(), 5);
    group->giveUpColumns();
    // giveUpColumns leaves a file group row as it was: its cells remain and nothing is added to
    // the store.
    EXPECT_NE(group->nameText(), nullptr);
    EXPECT_EQ(NBItemListRow::spareColumnSets(), 0u);
}
