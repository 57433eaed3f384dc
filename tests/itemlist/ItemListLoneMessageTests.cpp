// SPDX-License-Identifier: MIT
// A message alone in the list, selected, gets a reply and the list is read
// again: the message and its reply now show as a closed thread row. The
// message stays selected inside that thread, opened, with the message pane on
// it and its row where it was on screen, in a short list placed at once and
// in a long one placed in parts.
#include "ItemListTestSupport.h"

#include "NBItemListEntry.h"
#include "NBItemListFetcher.h"
#include "NBItemListThreadRow.h"
#include "NBMessage.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace itemlisttest;

namespace {

constexpr double kDay = 86400;

using RowID = std::pair<int32_t, uint32_t>;

struct LoneMessageCase {
    const char* name;
    int posts;
    // The selected posts, by number (post n is row n); the last is kept in view.
    std::vector<int> selected;
    // The post that gets a reply.
    int replied;
    // These posts stand alone as threads of one message instead of messages without a thread.
    bool threadOfOne;
};

std::ostream& operator<<(std::ostream& out, const LoneMessageCase& c) {
    return out << c.name;
}

class ItemListLoneMessageTest : public ItemListFixture, public testing::WithParamInterface<LoneMessageCase> {
protected:
    RowID idAt(const ZCIndexPath& path) {
        const NBItemListEntry* entry = NBItemListEntry::from(controller->listView().itemAtIndexPath(path));
        return entry && entry->id() ? RowID{entry->type(), entry->id()->rowid()} : RowID{};
    }
};

TEST_P(ItemListLoneMessageTest, TheMessageStaysSelectedInsideTheThreadItsReplyMakes) {
    const LoneMessageCase& c = GetParam();
    auto written = writtenGroup("alt.test.lone");
    ASSERT_TRUE(written);
    auto& [group, db, rows, ann, bob] = *written;
    const double base = 1.0e9 - kDay;
    std::vector<int> posts;
    int loneThread = 0;
    db->execQuery("BEGIN;");
    for (int i = 0; i < c.posts; ++i) {
        const bool own = i == c.replied || std::count(c.selected.begin(), c.selected.end(), i) > 0;
        const int thread = own && c.threadOfOne ? rows.thread() : 0;
        posts.push_back(rows.message("post " + std::to_string(i), ann, base + 10 * i, 0, thread));
        if (i == c.replied)
            loneThread = thread;
    }
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    db->execQuery("COMMIT;");
    makeController(900, 420);
    show(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(settleUntil());
    ZCLayerListView& list = controller->listView();
    ASSERT_EQ(top().size(), size_t(c.posts));
    const bool inParts = size_t(c.posts) > NBItemListFetcher::kFirstRows;
    const int lone = posts.at(size_t(c.replied));

    const ZCIndexPath at{uint64_t(c.replied)};
    const RowID before = c.threadOfOne ? RowID{NBDatabaseObjectID::Thread, uint32_t(loneThread)}
                                       : RowID{NBDatabaseObjectID::Message, uint32_t(lone)};
    ASSERT_EQ(idAt(at), before);
    // Chosen as a user does: each row seen first, the last kept in view.
    std::vector<ZCIndexPath> chosen;
    for (int post : c.selected) {
        chosen.push_back(ZCIndexPath{uint64_t(post)});
        list.centerRowAtIndexPathIfHidden(chosen.back(), false);
        ASSERT_TRUE(settleUntil());
    }
    select(chosen);
    ASSERT_TRUE(settleUntil());
    const bool single = chosen.size() == 1;
    if (single) {
        ASSERT_TRUE(message.current);
        ASSERT_EQ(message.current->rowid(), uint32_t(posts.at(size_t(c.selected.back()))));
    }
    const double y = list.rectOfRowAtIndexPath(chosen.back()).y();
    ASSERT_TRUE(y >= 0 && y < list.contentViewHeight()) << y;
    const size_t partials = controller->partialFetchCount();

    // What a header load stores: a reply to the message, which threads both.
    if (!loneThread) {
        loneThread = rows.thread();
        db->execQueryWithFormat("UPDATE messages SET thread = %d WHERE rowid = %d;", loneThread, lone);
    }
    const int reply = rows.message("Re: post " + std::to_string(c.replied), bob, base + 10 * c.replied + 1,
                                   lone, loneThread);
    db->execQuery("UPDATE threads SET count = (SELECT COUNT(*) FROM messages WHERE thread = threads.rowid);");
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    ASSERT_EQ(top().size(), size_t(c.posts));
    if (inParts) {
        ASSERT_GT(controller->partialFetchCount(), partials) << "the first rows were not shown first";
    }
    ASSERT_EQ(idAt(at), (RowID{NBDatabaseObjectID::Thread, uint32_t(loneThread)}));

    // The replied message, when it was selected, inside its thread; the others as they were.
    const bool repliedChosen = std::count(c.selected.begin(), c.selected.end(), c.replied) > 0;
    EXPECT_EQ(list.rowAtIndexPathIsExpanded(at), repliedChosen);
    EXPECT_EQ(list.indexPathsOfExpandedRows().size(), repliedChosen ? 1u : 0u);
    const ZCIndexPath inside = at.indexPathByAddingIndex(0);
    std::vector<ZCIndexPath> expected;
    for (const ZCIndexPath& path : chosen)
        expected.push_back(path == at ? inside : path);
    EXPECT_EQ(list.selectionIndexPaths(), ZCIndexPathSet(expected));
    if (repliedChosen) {
        const auto row = std::dynamic_pointer_cast<NBItemListThreadRow>(list.rowAtIndexPath(at));
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isDisclosed()) << "the thread row's triangle shows it closed";
        EXPECT_EQ(idAt(inside), (RowID{NBDatabaseObjectID::Message, uint32_t(lone)}));
        EXPECT_EQ(idAt(at.indexPathByAddingIndex(1)), (RowID{NBDatabaseObjectID::Message, uint32_t(reply)}));
    }
    if (single) {
        EXPECT_EQ(list.lastSelection(), std::optional<ZCIndexPath>(expected.back()));
        ASSERT_TRUE(message.current) << "the message pane lost the message";
        EXPECT_EQ(message.current->rowid(), uint32_t(posts.at(size_t(c.selected.back()))));
        EXPECT_TRUE(enabled("replyToMessage:"));
    }
    EXPECT_EQ(list.rectOfRowAtIndexPath(expected.back()).y(), y) << "the message moved on screen";
}

INSTANTIATE_TEST_SUITE_P(
    , ItemListLoneMessageTest,
    testing::Values(
        LoneMessageCase{"a message in a short list", 40, {20}, 20, false},
        LoneMessageCase{"a thread of one in a short list", 40, {20}, 20, true},
        LoneMessageCase{"a message among the first rows of a long list", 300, {20}, 20, false},
        LoneMessageCase{"a message beyond the first rows of a long list", 300, {250}, 250, false},
        LoneMessageCase{"a thread of one beyond the first rows of a long list", 300, {250}, 250, true},
        LoneMessageCase{"two messages, one replied to, in a short list", 40, {18, 20}, 20, false},
        LoneMessageCase{"two threads of one, one replied to, in a long list", 300, {20, 250}, 20, true},
        LoneMessageCase{"a message beside the one replied to", 40, {20}, 21, false},
        LoneMessageCase{"a thread of one beside the one replied to", 300, {250}, 251, true}));

} // namespace
