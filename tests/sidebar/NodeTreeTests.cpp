// SPDX-License-Identifier: MIT
// The sidebar's node tree: parent links, whole-list changes seen once by
// observers, depth-first walks, identity, and the keyed archive of nodes.
#include "Log.h"
#include "NBSourceListNewsgroupNode.h"

#include <gtest/gtest.h>

namespace {

// Writes a list of one node and reads it back, giving null on failure. The check inside is EXPECT
// because the ASSERT macros return without a value and can't be used in a function that returns
// one. Callers therefore test the result before they use it.
NBSourceListNodePtr roundTrip(const NBSourceListNodePtr& node) {
    platform::Data data = NBSourceListNode::archivedFavorites({node});
    std::string error;
    auto nodes = NBSourceListNode::unarchiveFavorites(data, &error);
    EXPECT_TRUE(nodes) << error;
    return nodes && nodes->size() == 1 ? nodes->front() : nullptr;
}

TEST(NodeTree, AddingToALeafCreatesItsChildrenListAndSetsTheParent) {
    auto leaf = NBSourceListNode::nodeWithTitle("leaf");
    // An absent children list marks a leaf and is different from an empty one. The first addChild
    // creates the list.
    EXPECT_FALSE(leaf->children());
    auto child = NBSourceListNode::node();
    leaf->addChild(child);
    ASSERT_TRUE(leaf->children());
    EXPECT_EQ(leaf->children()->size(), 1u);
    EXPECT_EQ(child->parent(), leaf.get());
    EXPECT_EQ(child->name(), "");
}

TEST(NodeTree, MovingAChildLeavesItWithExactlyTheNewParent) {
    auto a = NBSourceListNode::headerNodeWithTitle("A");
    auto b = NBSourceListNode::headerNodeWithTitle("B");
    auto child = NBSourceListNode::nodeWithTitle("c");
    a->addChild(child);
    // Removing the child clears its parent link, so it belongs to no list before it is put into
    // the next. The old parent keeps an empty list and does not turn back into a leaf.
    a->removeChild(child.get());
    EXPECT_EQ(child->parent(), nullptr);
    // Works on a copy of the list and hands it back whole. Setting the whole list has to set the
    // child's parent link just as addChild does.
    ZCListItems items = *b->itemsForKeyPath("children");
    items.push_back(child);
    EXPECT_TRUE(b->setItemsForKeyPath("children", items));
    EXPECT_EQ(child->parent(), b.get());
    EXPECT_TRUE(a->children()->empty());
    EXPECT_TRUE(a->isHeader());
}

TEST(NodeTree, EveryChangeOfTheListIsToldOnce) {
    auto header = NBSourceListNode::headerNodeWithTitle("NEWSGROUPS");
    int told = 0;
    auto token = header->observeKeyPath("children", [&] { ++told; });
    // Two nodes are added in one call and reported once. With the removal that makes two reports,
    // where one per node would make three.
    header->addChildren({NBSourceListNode::node(), NBSourceListNode::node()});
    header->removeChild(header->children()->front().get());
    EXPECT_EQ(told, 2);
    // "name" is not a key path that can be observed here, and the caller learns this from an
    // inactive token.
    EXPECT_FALSE(header->observeKeyPath("name", [] {}).isActive());
}

TEST(NodeTree, AllChildrenIsDepthFirstPreOrder) {
    auto header = NBSourceListNode::headerNodeWithTitle("NEWSGROUPS");
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("folder");
    auto one = NBSourceListNewsgroupNode::nodeForNewsgroupNamed("alt.one");
    auto two = NBSourceListNewsgroupNode::nodeForNewsgroupNamed("alt.two");
    folder->addChildren({one, two});
    header->addChild(folder);
    // The starting node is not part of its own result. A folder comes before its children, and the
    // children keep their order.
    NBSourceListNodes all = header->allChildren();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], folder);
    EXPECT_EQ(all[1], one);
    EXPECT_EQ(all[2], two);
    EXPECT_TRUE(two->isDescendantOf(header.get()));
    // A node does not count as its own descendant, and the relation runs upward only: the folder
    // is not below its child.
    EXPECT_FALSE(header->isDescendantOf(header.get()));
    EXPECT_FALSE(folder->isDescendantOf(one.get()));
}

TEST(NodeTree, AFolderWhoseChildrenAreAllTemporaryHasNoChildrenEntry) {
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("temp");
    auto temp = NBSourceListNewsgroupNode::nodeForNewsgroupNamed("alt.temp");
    // Temporary nodes are not written to the archive. With its one child skipped, the folder is
    // written without a children entry and comes back with no list at all, while its uuid, name
    // and expanded flag are kept.
    temp->setIsTemporary(true);
    folder->addChild(temp);
    folder->setIsExpanded(true);
    auto back = roundTrip(folder);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->children());
    EXPECT_TRUE(back->isExpanded());
    EXPECT_EQ(back->uuid(), folder->uuid());
    EXPECT_EQ(back->name(), "temp");
    EXPECT_TRUE(back->isNewsgroupNode());
}

TEST(NodeTree, NodesFromTwoArchivesWithTheSameUuidAreNotEqual) {
    auto node = NBSourceListNode::nodeWithTitle("Directory");
    auto first = roundTrip(node);
    auto second = roundTrip(node);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->uuid(), second->uuid());
    // Equality needs more than the same uuid: reading one archive twice gives two separate nodes
    // that must not be taken for each other.
    EXPECT_FALSE(first->isEqual(*second));
    EXPECT_TRUE(first->isEqual(*first));
    EXPECT_FALSE(first->isNewsgroupNode());
}

TEST(NodeTree, ANodeWithoutUuidOrExpandedFlagGetsAFreshOneAndNo) {
    platform::KeyedArchiver archiver;
    // An archive written by hand: one plain node with a name only.
    struct Bare {
        void encodeWithCoder(platform::KeyedArchiver& coder) const { coder.encodeString("bare", "name"); }
    };
    // The archiver accepts any element type that has encodeWithCoder, which lets the test write a
    // node with fields left out.
    std::vector<Bare> bare(1);
    archiver.encodeArrayOfObjects(bare, "root");
    auto nodes = NBSourceListNode::unarchiveFavorites(archiver.encodedData(), nullptr);
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 1u);
    EXPECT_EQ(nodes->front()->name(), "bare");
    // 36 characters is the length of a uuid written as text with hyphens, so a missing uuid was
    // replaced by a new one. A missing expanded flag reads as false.
    EXPECT_EQ(nodes->front()->uuid().size(), 36u);
    EXPECT_FALSE(nodes->front()->isExpanded());
}

TEST(NodeTree, DamagedOrForeignArchivesAreRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(NBSourceListNode::unarchiveFavorites(platform::Data{1, 2, 3, 4}, &error));
    EXPECT_FALSE(error.empty());
    platform::KeyedArchiver archiver;
    archiver.encodeString("not a list", "root");
    // Empties the text left by the first refusal. Otherwise the next check for a reason would pass
    // even if none were written.
    error.clear();
    EXPECT_FALSE(NBSourceListNode::unarchiveFavorites(archiver.encodedData(), &error));
    EXPECT_FALSE(error.empty());
    // A well-formed list whose element names a class that is not a node. The class name is checked
    // as well as the structure.
    struct Alien {
        void encodeWithCoder(platform::KeyedArchiver& coder) const {
            coder.encodeString("NSWindow", "class");
        }
    };
    platform::KeyedArchiver alien;
    std::vector<Alien> one(1);
    alien.encodeArrayOfObjects(one, "root");
    EXPECT_FALSE(NBSourceListNode::unarchiveFavorites(alien.encodedData(), nullptr));
}

TEST(NodeTree, ReleasingAChildStillLinkedIsReportedButAParentClearsItsOwn) {
    std::vector<std::string> lines;
    // The sink writes into the local list by reference, so it is taken out again before that list
    // goes out of scope.
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    {
        // The inner block destroys the parent while its child is still linked and the sink is
        // listening. The parent has to clear the child's link first, or the message searched for
        // below would appear.
        auto parent = NBSourceListNode::headerNodeWithTitle("H");
        parent->addChild(NBSourceListNode::node());
    }
    platform::setLogSink(nullptr);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("parent should have been cleared"), std::string::npos) << line;
}

} // namespace
