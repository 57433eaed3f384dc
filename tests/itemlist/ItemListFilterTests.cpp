// SPDX-License-Identifier: MIT
// Searching the item list: the search text split into terms, the filter bar
// shown while a search is active with its scopes (subjects, posters, cached
// article contents) and file kinds, terms with quotes and SQL wildcard
// characters matching literally, the highlight of a row whose sublist holds
// the selection, and a picture of the list with the filter bar and a
// colour-labelled selection (item-list-filter.png).
#include "ItemListTestSupport.h"

#include "NBItemListConstants.h"
#include "NBItemListEntry.h"
#include "NBItemListFilterView.h"
#include "NBItemListRow.h"
#include "NBItemListThreadRow.h"
#include "NBMessageCacheManager.h"
#include "ZCLayerListView.h"

#include <QAbstractButton>
#include <QImage>

using namespace itemlisttest;

namespace {

// Pairs one search text with the exact terms expected for it. Empty strings and the quote
// characters themselves count as part of the expected result.
struct TermsCase {
    const char* text;
    std::vector<std::string> terms;
};

// Splitting only cuts the text and leaves quotes, minus signs, percent signs and underscores in
// the terms. Empty terms stay in the list: two spaces in "one  two" give an empty term between the
// words, and a quoted phrase next to another word is set off by one too. A quote that is never
// closed starts no phrase, so its text splits at the space like any other.
TEST(ItemListSearchTerms, TheTextSplitsAtSingleSpacesAndKeepsQuotedPhrasesWhole) {
    const std::vector<TermsCase> cases = {
        {"foo \"big bar\" baz", {"foo", "", "\"big bar\"", "", "baz"}},
        {"\"abc def", {"\"abc", "def"}},
        {"one  two", {"one", "", "two"}},
        {"-x \"a b\"", {"-x", "", "\"a b\""}},
        {"\"quoted\"", {"\"quoted\""}},
        {"100% a_b", {"100%", "a_b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NBItemListController::termsForSearchString(c.text), c.terms) << c.text;
}

// Searches run through the real controller over the rows written by fill, and come back as sorted
// names, so the expectations do not depend on the list's order.
class ItemListFilterTest : public ItemListFixture {
protected:
    // Writes seven posts, each in a thread of its own, and two file groups, which makes nine
    // top-level rows. The subjects come in near-identical pairs, so that a term read too loosely
    // finds the wrong partner as well. Call it before the controller is given the group.
    void fill(const std::shared_ptr<NBNewsgroup>& group) {
        auto db = open(group);
        HeaderRows rows(*db);
        const int ann = rows.poster("Ann Example");
        const int bob = rows.poster("Bob Builder");
        const double base = 1.0e9 - 86400;
        int n = 0;
        for (const char* subject : {"100% done", "100 done", "a_b test", "axb test", "x-ray pictures",
                                    "xray pictures", "Question about knots"}) {
            ++n;
            const int t = rows.thread();
            // Even-numbered posts are Bob's; the last carries a colour label.
            rows.message(subject, n % 2 ? ann : bob, base + 10 * n, 0, t, false, 0, n == 7 ? 0xF7B5B0u : 0u);
        }
        // Two files share this group, so they show as one row under the group's name and not under
        // their own.
        const int g = rows.group("holiday pictures", ann, base + 200, "jpg");
        for (const char* name : {"beach.jpg", "harbour.jpg"})
            rows.file(name, "jpg", ann, base + 200, g, 250000, 2);
        rows.file("song.mp3", "mp3", bob, base + 210, rows.group("song.mp3", bob, base + 210, "mp3"), 4000000,
                  5);
    }
    // Entries may hold only their ids, so their objects are loaded first. A thread is named by its
    // first message, which needs its children loaded too; a thread left without messages shows as
    // "?". The sort is by byte value, so capitals come before small letters.
    std::vector<std::string> names() {
        ZCListItems items = top();
        controller->loadUnloadedItemIDs(idsOf(items));
        std::vector<std::string> out;
        for (const auto& i : items) {
            auto object = NBItemListEntry::from(i)->object();
            if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
                controller->loadItemChildren(object);
                out.push_back(thread->messages().empty() ? "?" : thread->messages().front()->subject());
            } else if (auto* item = dynamic_cast<NBListItem*>(object.get())) {
                out.push_back(item->name());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Uses EXPECT because ASSERT cannot return from a function that yields a value. After a
    // timeout the test goes on and compares whatever rows are there.
    std::vector<std::string> search(const std::string& text) {
        controller->setSearch(text);
        EXPECT_TRUE(waitForFetch());
        return names();
    }
    using Names = std::vector<std::string>;
};

TEST_F(ItemListFilterTest, TermsWithQuotesPercentUnderscoreAndMinusFindExactlyTheirRows) {
    auto group = makeGroup("alt.test.filter");
    fill(group);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    EXPECT_FALSE(controller->isFilterViewVisible());
    // Read as an SQL wildcard, the percent sign would let "100 done" match as well.
    EXPECT_EQ(search("100%"), (Names{"100% done"}));
    EXPECT_TRUE(controller->isFilterViewVisible());
    // As a wildcard the underscore stands for any one character and would also find "axb test".
    EXPECT_EQ(search("a_b"), (Names{"a_b test"}));
    // A minus inside a word is ordinary text; only a leading one excludes, as in "-axb" below.
    EXPECT_EQ(search("x-ray"), (Names{"x-ray pictures"}));
    // The phrase must match with its space, so "100% done" stays out.
    EXPECT_EQ(search("\"100 done\""), (Names{"100 done"}));
    EXPECT_EQ(search("test -axb"), (Names{"a_b test"}));
    // The same text again fetches nothing; the empty text hides the bar and shows all.
    const size_t pass = controller->fetcher().currentPass();
    controller->setSearch("test -axb");
    EXPECT_FALSE(controller->isFetchingItems());
    EXPECT_EQ(controller->fetcher().currentPass(), pass);
    controller->setSearch("");
    EXPECT_FALSE(controller->isFilterViewVisible());
    EXPECT_EQ(controller->searchTerms(), nullptr);
    ASSERT_TRUE(waitForFetch());
    // Seven threads and two file groups, everything that fill wrote.
    EXPECT_EQ(top().size(), 9u);
}

TEST_F(ItemListFilterTest, TheBarsScopesAndKindsChooseWhatIsSearched) {
    auto group = makeGroup("alt.test.scopes");
    fill(group);
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(search("pictures"), (Names{"holiday pictures", "x-ray pictures", "xray pictures"}));
    NBItemListFilterView& bar = controller->filterView();
    // Only picture files: the messages go.
    const size_t before = controller->fetcher().currentPass();
    // The click alone must start the fetch. The pass number, taken beforehand, may rise by exactly
    // one, while the text "pictures" stays in force.
    bar.filterTypePicturesButton()->click();
    EXPECT_EQ(bar.filterType(), std::optional<std::string>(NBSearchFileTypePictures));
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(controller->fetcher().currentPass(), before + 1);
    EXPECT_EQ(names(), (Names{"holiday pictures"}));
    // The kind has to be reset here, or the poster search below would still be limited to
    // pictures.
    bar.filterTypeAnyButton()->click();
    ASSERT_TRUE(waitForFetch());
    // Posters.
    bar.filterScopeSenderButton()->click();
    EXPECT_EQ(bar.filterScope(), NBSearchScopePoster);
    // Bob wrote posts 2, 4 and 6 and the song, and none of these names contains "Bob", so only the
    // poster can have matched.
    EXPECT_EQ(search("Bob"), (Names{"100 done", "axb test", "song.mp3", "xray pictures"}));
    bar.filterScopeFilenameButton()->click();
    EXPECT_EQ(bar.filterScope(), NBSearchScopeSubject);
    ASSERT_TRUE(waitForFetch());
    // The text is still "Bob", now looked for in subjects, where it does not occur.
    EXPECT_TRUE(names().empty());
}

TEST_F(ItemListFilterTest, AContentsSearchMatchesCachedArticlesOnlyAsSingleMessages) {
    auto group = makeGroup("alt.test.contents");
    std::vector<std::string> ids;
    {
        auto db = open(group);
        HeaderRows rows(*db);
        const int p = rows.poster("Ann Example");
        const int t = rows.thread();
        const int root = rows.message("first", p, 1.0e9 - 300, 0, t);
        rows.message("Re: first", p, 1.0e9 - 200, root, t);
        rows.message("second", p, 1.0e9 - 100, 0, rows.thread());
        rows.message("not cached", p, 1.0e9 - 50, 0, rows.thread());
        // These ids must equal those of the four messages above, in the order they were written,
        // since the cached articles are tied to their rows by id. The fourth gets no article.
        for (int i = 1; i <= 4; ++i)
            ids.push_back("<m" + std::to_string(i) + "@example.test>");
    }
    auto cache = NBMessageCacheManager::cacheForNewsgroup(group);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->addFile("Subject: first\r\n\r\nalpha and the big bar\r\n", ids[0]));
    ASSERT_TRUE(cache->addFile("Subject: Re: first\r\n\r\nalpha beta big bar\r\n", ids[1]));
    ASSERT_TRUE(cache->addFile("Subject: second\r\n\r\nalpha, big, bar\r\n", ids[2]));
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    controller->filterView().filterScopeContentsButton()->click();
    // The second article falls out through "beta", and the third because commas break up the
    // phrase "big bar".
    EXPECT_EQ(search("alpha -beta \"big bar\""), (Names{"first"}));
    // The first post and its reply share a thread, yet a hit must appear as a message entry and
    // not as that thread.
    for (const auto& item : top())
        EXPECT_EQ(NBItemListEntry::from(item)->type(), NBDatabaseObjectID::Message);
    EXPECT_EQ(search("alpha"), (Names{"Re: first", "first", "second"}));
    // A lone minus excludes every article; an uncached article never matches.
    EXPECT_TRUE(search("alpha -").empty());
    // The word stands in the subject of the fourth post, so falling back to subjects would show up
    // here.
    EXPECT_TRUE(search("cached").empty());
}

TEST_F(ItemListFilterTest, ARowWhoseSublistHoldsTheSelectionIsHighlighted) {
    auto group = makeGroup("alt.test.highlight");
    {
        auto db = open(group);
        HeaderRows rows(*db);
        const int p = rows.poster("Ann Example");
        const int t = rows.thread();
        const int root = rows.message("Question", p, 1.0e9 - 300, 0, t);
        rows.message("Re: Question", p, 1.0e9 - 200, root, t);
        rows.message("Other", p, 1.0e9 - 100, 0, rows.thread());
    }
    makeController();
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    settle();
    ZCLayerListView& list = controller->listView();
    const uint64_t threadIndex = 0; // oldest first: the thread, then the lone post
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{threadIndex}, false));
    settle();
    // The same row object is kept for both checks, so the second one shows that the highlight is
    // taken away again.
    auto threadRow =
        std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(ZCIndexPath{threadIndex}));
    ASSERT_TRUE(threadRow);
    // The path names the second message inside the open thread, the reply; the thread's own row is
    // not selected.
    list.selectRowAtIndexPath(ZCIndexPath{threadIndex, 1}, false);
    settle();
    EXPECT_TRUE(threadRow->isHighlighted());
    EXPECT_EQ(threadRow->backgroundColor(), NBItemListRow::highlightColor());
    list.selectRowAtIndexPath(ZCIndexPath{1}, false);
    settle();
    EXPECT_FALSE(threadRow->isHighlighted());
}

TEST_F(ItemListFilterTest, PictureOfTheListWithTheFilterBarAndAColourLabelledSelection) {
    auto group = makeGroup("alt.test.picture");
    fill(group);
    makeController(900, 380);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    // The letter occurs in the labelled post's subject, so that post stays in the list while the
    // search brings up the filter bar.
    search("e");
    ASSERT_TRUE(controller->isFilterViewVisible());
    ListWindow window(*controller, 900, 400);
    settle();
    // The labelled post ("Question about knots") and the next row selected.
    std::optional<uint64_t> labelled;
    controller->loadUnloadedItemIDs(idsOf(top()));
    for (uint64_t i = 0; i < top().size(); ++i)
        if (auto* thread = dynamic_cast<NBMessageThread*>(NBItemListEntry::from(top()[i])->object().get())) {
            // The colour belongs to the message, not the thread, so the children must be loaded
            // before it can be read.
            controller->loadItemChildren(NBItemListEntry::from(top()[i])->object());
            if (!thread->messages().empty() && thread->messages().front()->color() != 0)
                labelled = i;
        }
    ASSERT_TRUE(labelled);
    // The row above the labelled one is selected, so both show.
    ASSERT_GT(*labelled, 0u);
    // The index is unsigned, so subtracting from 0 would wrap around; the check above rules that
    // out.
    controller->listView().selectRowAtIndexPath(ZCIndexPath{*labelled - 1}, false);
    // Goes back to the top in case selecting the row has scrolled the list.
    controller->listView().setScrollOffset(0);
    controller->refreshVisibleRows(false);
    settle();
    QImage image = window.grab();
    // The output directory macro must be a string literal, as it is joined to the file name at
    // compile time. Only the saving is checked, not the pixels.
    ASSERT_TRUE(image.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/item-list-filter.png"), "PNG"));
}

} // namespace
