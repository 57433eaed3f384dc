// SPDX-License-Identifier: MIT
#include "NBMessageData.h"
#include "NBMessageSegment.h"

#include <gtest/gtest.h>

// Checks header lookup on message segments and message data, and who keeps whom alive in a segment
// tree. Lookup ignores case, needs the whole name and returns the first match in list order, or an
// empty result. In the tree a parent holds its children, while a child's link back does not hold
// the parent.
TEST(NBMessageSegmentTests, HeaderNamedMatchesWithoutCaseAndTakesTheFirst) {
    auto segment = NBMessageSegment::segment();
    EXPECT_FALSE(segment->headerNamed("content-type"));
    segment->setHeaders({{"Subject", "x"}, {"Content-Type", "text/plain"}, {"CONTENT-TYPE", "image/png"}});
    EXPECT_EQ(segment->headerNamed("content-type"), "text/plain");
    EXPECT_EQ(segment->headerNamed("SUBJECT"), "x");
    EXPECT_FALSE(segment->headerNamed("Content-Typ"));

    NBMessageData data;
    EXPECT_FALSE(data.headerNamed("From"));
    data.setHeaders({{"from", "a@b"}});
    EXPECT_EQ(data.headerNamed("From"), "a@b");
}

TEST(NBMessageSegmentTests, TreeIsOwnedDownwards) {
    std::weak_ptr<NBMessageSegment> weakParent;
    std::weak_ptr<NBMessageSegment> weakOther;
    std::shared_ptr<NBMessageSegment> kept;
    {
        auto parent = NBMessageSegment::segment();
        auto child = NBMessageSegment::segment();
        auto other = NBMessageSegment::segment();
        parent->addSubsegment(child);
        parent->addSubsegment(other);
        ASSERT_EQ(parent->subsegments().size(), 2U);
        EXPECT_EQ(child->parentSegment(), parent);
        weakParent = parent;
        weakOther = other;
        // When the block ends, this is the one strong reference left from outside, so an owning
        // back link would show up as an unexpired parent.
        kept = child;
    }
    // The parent went away although a child is still held; the other child went with it.
    EXPECT_TRUE(weakParent.expired());
    EXPECT_TRUE(weakOther.expired());
    EXPECT_EQ(kept->parentSegment(), nullptr);
}
