// SPDX-License-Identifier: MIT
// A group opened, then loaded a second time from a private INN: the posts
// that arrived since it was opened sit on one side of the last-opened
// separator, the older ones on the other. Writes item-list-inn-second-load.png:
// the list filled from the server with a thread open, the file groups with
// their pills and download buttons, and the separator.
#include "ItemListINNFixture.h"

#include "NBFileListDownloadButton.h"
#include "NBItemListEntry.h"
#include "NBItemListFileGroupRow.h"
#include "NBItemListLastLoadedRow.h"
#include "ZCLayerListView.h"

#include <QImage>

#include <algorithm>

using namespace itemlisttest;

namespace {

// The group was last opened three hours ago.
const double kOpened = platform::Clock::wall().now() - 3 * 3600;

class ItemListSecondLoadINN : public ItemListINNFixture {
protected:
    static bool post(const std::string& id, const std::string& subject, const std::string& time,
                     const std::string& references = {}) {
        std::string headers =
            "From: Tester <tester@example.test>\r\nNewsgroups: " + std::string(nntptest::INNServer::kGroup) +
            "\r\nSubject: " + subject + "\r\nDate: Mon, 14 Dec 2026 " + time + " +0000\r\n";
        if (!references.empty())
            headers += "References: " + references + "\r\n";
        return s_inn->postArticleWithHeaders(id, headers, "Body of " + id + "\n");
    }

    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        bool ok =
            post("root@second.test", "Which lens for harbour shots?", "06:00:00") &&
            post("r1@second.test", "Re: Which lens for harbour shots?", "06:05:00", "<root@second.test>") &&
            post("lone@second.test", "Test post, please ignore", "06:10:00");
        // A RAR set of two volumes of two parts each with its PAR 2.0 index,
        // and a picture album of three one-part files.
        for (int volume = 1; volume <= 2 && ok; ++volume)
            for (int part = 1; part <= 2 && ok; ++part)
                ok = post("rar" + std::to_string(volume) + "." + std::to_string(part) + "@second.test",
                          "Holiday set [" + std::to_string(volume) + "/3] - \"holiday.part" +
                              std::to_string(volume) + ".rar\" yEnc (" + std::to_string(part) + "/2)",
                          "06:20:00");
        ok = ok && post("par@second.test", "Holiday set [3/3] - \"holiday.par2\" yEnc (1/1)", "06:20:00");
        for (int i = 1; i <= 3 && ok; ++i)
            ok = post("pic" + std::to_string(i) + "@second.test",
                      "Harbour at dusk - \"harbour-0" + std::to_string(i) + ".jpg\" yEnc (1/1)", "06:30:00");
        if (!ok)
            s_skip = "posting the first corpus to INN failed";
    }

    size_t separatorCount(const ZCListItems& items) {
        size_t n = 0;
        for (const auto& i : items)
            n += NBItemListEntry::from(i)->kind() == NBItemListEntry::Kind::Separator;
        return n;
    }
};

TEST_F(ItemListSecondLoadINN, PostsArrivedSinceTheGroupWasOpenedSitOnTheirOwnSideOfTheSeparator) {
    loadHeaders(test);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{test});
    ASSERT_TRUE(waitForFetch());
    ASSERT_FALSE(controller->items().empty());
    // Never opened before: no separator.
    EXPECT_EQ(separatorCount(controller->items()), 0u);

    // Opened now, as the get-new-headers command records it; then new posts
    // arrive and the second load's end reloads the list by itself.
    test->setLastOpened(kOpened);
    ASSERT_TRUE(
        post("r2@second.test", "Re: Which lens for harbour shots?", "08:00:00", "<root@second.test>") &&
        post("q@second.test", "Second day question", "08:05:00") &&
        post("qr@second.test", "Re: Second day question", "08:10:00", "<q@second.test>") &&
        post("late@second.test", "Late single post", "08:15:00"));
    const size_t fetchesBefore = controller->appliedFetchCount();
    loadHeaders(test);
    ASSERT_TRUE(pumpUntil(
        [&] { return controller->appliedFetchCount() > fetchesBefore && !controller->isFetchingItems(); }));
    settle();

    ZCListItems items = loadedTop();
    ASSERT_EQ(separatorCount(items), 1u);
    uint64_t separator = 0;
    while (NBItemListEntry::from(items[separator])->kind() != NBItemListEntry::Kind::Separator)
        ++separator;
    // Never first or last, and it carries the date the group was opened.
    ASSERT_GT(separator, 0u);
    ASSERT_LT(separator + 1, items.size());
    EXPECT_EQ(NBItemListEntry::from(items[separator])->date(), kOpened);
    // The status line counts the posts and files, not the separator between them.
    EXPECT_EQ(controller->status().rfind(std::to_string(items.size() - 1) + " items (in ", 0), 0u)
        << controller->status();

    auto side = [&](const std::string& name, int32_t type) -> std::optional<bool> {
        auto at = find(items, name, type);
        if (!at)
            return std::nullopt;
        return *at < separator;
    };
    const std::optional<bool> question = side("Second day question", 0);
    const std::optional<bool> late = side("Late single post", 0);
    ASSERT_TRUE(question && late);
    EXPECT_EQ(*question, *late);
    // The older posts, and the thread that only gained a reply, lie across it.
    for (const auto& [name, type] :
         std::vector<std::pair<std::string, int32_t>>{{"Test post, please ignore", 0},
                                                      {"holiday", NBDatabaseObjectID::FileGroup},
                                                      {"harbour", NBDatabaseObjectID::FileGroup}}) {
        const std::optional<bool> old = side(name, type);
        ASSERT_TRUE(old) << name;
        EXPECT_NE(*old, *question) << name;
    }
    // Opening the old thread reads its messages afresh: the new reply joined the old
    // thread instead of starting one.
    auto lens = find(items, "Which lens", NBDatabaseObjectID::Thread);
    ASSERT_TRUE(lens);
    auto thread = refCast<NBMessageThread>(NBItemListEntry::from(items[*lens])->object());
    ASSERT_TRUE(thread);
    ZCLayerListView& list = controller->listView();
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{*lens}, false));
    const auto threadOpen = [&] { return sublistShown(list, ZCIndexPath{*lens}); };
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    const std::vector<NBRef<NBMessage>> messages = thread->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const NBRef<NBMessage>& m) {
        return m->postDate() == 1797235200.0; // 14 Dec 2026, 08:00: the new reply
    }));

    // A picture: that thread open, a download under way on the RAR set.
    ListWindow window(*controller, 960, 600);
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    list.setScrollOffset(0);
    controller->refreshVisibleRows(false);
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    // Three hours ago by the calendar, whatever the run loop's clock says.
    auto separatorRow =
        std::dynamic_pointer_cast<NBItemListLastLoadedRow>(list.rowAtIndexPath(ZCIndexPath{separator}));
    ASSERT_TRUE(separatorRow);
    EXPECT_EQ(separatorRow->text().toStdString(), "Last opened 3 hours ago");
    auto holiday = find(controller->items(), "holiday", NBDatabaseObjectID::FileGroup);
    ASSERT_TRUE(holiday);
    auto holidayRow =
        std::dynamic_pointer_cast<NBItemListFileGroupRow>(list.rowAtIndexPath(ZCIndexPath{*holiday}));
    ASSERT_TRUE(holidayRow);
    EXPECT_EQ(holidayRow->totalsText(), "3 files");
    auto transfer = std::make_shared<FakeTransfer>();
    transfer->setProgress(0.4f);
    holidayRow->setDownloadItem(transfer);
    holidayRow->downloadButton()->setProgress(0.4f);
    ASSERT_TRUE(settleList(loop, nullptr, *controller, threadOpen));
    QImage image = window.grab();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(
        image.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/item-list-inn-second-load.png"), "PNG"));
}

} // namespace
