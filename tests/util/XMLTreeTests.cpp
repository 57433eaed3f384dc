// SPDX-License-Identifier: MIT
#include "XMLTree.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using util::XMLTree;

// Exercises the XML tree from parsing to navigation: sample data, text content, malformed input,
// entities and encodings. A parse gives a document node, from which childNamed and childAtIndex
// lead down to elements, text, comments and references. Failed parses and lookups that find
// nothing test as false. Parse errors come back through a string that starts with the line number,
// so several tests check that text as well as the failure.
TEST(XMLTree, ReadsASampleNZB) {
    std::string error;
    auto doc = XMLTree::treeWithData(testsupport::readFile(testsupport::dataDir() / "sample.nzb"), &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->type(), XMLTree::DocumentNode);
    auto nzb = doc->childNamed("nzb");
    ASSERT_TRUE(nzb);
    EXPECT_EQ(nzb->type(), XMLTree::ElementNode);
    EXPECT_EQ(nzb->attributes()->at("xmlns"), "http://www.newzbin.com/DTD/2003/nzb");
    ASSERT_EQ(nzb->count(), 3); // a comment and two files; whitespace is not counted
    EXPECT_EQ(nzb->childAtIndex(0)->type(), XMLTree::CommentNode);
    auto file = nzb->childNamed("file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->attributes()->at("subject"), "Holiday \"pics\" [1/2] - caf\xc3\xa9.jpg (1/2)");
    EXPECT_EQ(file->attributes()->at("poster"), "Joe <joe@example.com>");
    auto segments = file->childNamed("segments");
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->count(), 2);
    auto segment = segments->childAtIndex(1);
    EXPECT_EQ(segment->name(), "segment");
    EXPECT_EQ(segment->attributes()->at("number"), "2");
    EXPECT_EQ(segment->description(), "part2of2.abc@news.example.com");
    EXPECT_EQ(file->childNamed("groups")->childAtIndex(0)->description(), "alt.binaries.pictures");
    // An index past the end or below zero gives an empty result rather than an error.
    EXPECT_FALSE(nzb->childAtIndex(5));
    EXPECT_FALSE(nzb->childAtIndex(-1));
    EXPECT_EQ(segment->childAtIndex(0)->type(), XMLTree::TextNode);
    EXPECT_FALSE(segment->childAtIndex(0)->attributes());
    // Names are matched with regard to case.
    EXPECT_FALSE(nzb->childNamed("FILE"));
}

TEST(XMLTree, TextContentResolvesReferences) {
    auto doc = XMLTree::treeWithData(
        "<r><e>a &amp; b &#65;&#x42;&#9;</e><f><![CDATA[<raw>]]> and <g>more</g></f></r>");
    ASSERT_TRUE(doc);
    auto root = doc->childNamed("r");
    EXPECT_EQ(root->childNamed("e")->description(), "a & b AB\t");
    EXPECT_EQ(root->childNamed("f")->description(), "<raw> and more");
    // An element's description joins the text of all its descendants in document order, with no
    // separator. CDATA counts as plain text, so "<raw>" is not parsed as a tag.
    EXPECT_EQ(root->description(), "a & b AB\t<raw> and more");
}

TEST(XMLTree, EmptyViewAndMalformedInput) {
    XMLTree none;
    // -1 tells a view without a node apart from a node without children, whose count would be 0.
    EXPECT_EQ(none.count(), -1);
    EXPECT_EQ(none.name(), std::nullopt);
    EXPECT_EQ(none.type(), XMLTree::NoNode);
    EXPECT_FALSE(none.childAtIndex(0));

    const char* bad[] = {"<nzb><file></nzb>", "", "<a>\n<b>\n</a>", "not xml", "<a>&undefined;</a>"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(XMLTree::treeWithData(text, &error)) << text;
        // rfind with position 0 matches at the start only, so this tests for a prefix. Even empty
        // input has to report a line.
        EXPECT_EQ(error.rfind("Line ", 0), 0u) << error;
    }
    std::string error;
    XMLTree::treeWithData("<a>\n<b>\n</a>", &error);
    EXPECT_EQ(error, "Line 3: mismatched tag");
}

TEST(XMLTree, NeverReadsExternalEntitiesOrDTDs) {
    testsupport::TempDir dir;
    const auto secret = dir.path() / "secret.txt";
    testsupport::writeFile(secret, "TOP-SECRET");
    const auto dtd = dir.path() / "evil.dtd";
    // If the DTD were read, &leak; would bring the contents of secret.txt into the tree.
    testsupport::writeFile(dtd, "<!ENTITY leak SYSTEM \"file://" + secret.string() + "\">");

    // An external entity declared in the document is refused outright.
    std::string error;
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [\n<!ENTITY xxe SYSTEM \"file://" +
                                 secret.string() + "\">\n]>\n<nzb>&xxe;</nzb>";
    EXPECT_FALSE(XMLTree::treeWithData(external, &error));
    EXPECT_EQ(error, "Line 3: entity declarations are not allowed");

    // A DTD reference is never read: its entity stays an unresolved reference.
    const std::string withDTD =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb SYSTEM \"file://" + dtd.string() + "\">\n<nzb>x&leak;y</nzb>";
    auto doc = XMLTree::treeWithData(withDTD, &error);
    ASSERT_TRUE(doc) << error;
    auto nzb = doc->childNamed("nzb");
    // The unresolved reference adds nothing to the text, but it still counts as a child between
    // "x" and "y".
    EXPECT_EQ(nzb->description(), "xy");
    ASSERT_EQ(nzb->count(), 3);
    EXPECT_EQ(nzb->childAtIndex(1)->type(), XMLTree::EntityReferenceNode);
    EXPECT_EQ(nzb->childAtIndex(1)->name(), "leak");

    // Parameter entities pulling in the DTD are refused too.
    const std::string parameter =
        "<!DOCTYPE nzb [<!ENTITY % p SYSTEM \"file://" + dtd.string() + "\"> %p;]><nzb>&leak;</nzb>";
    EXPECT_FALSE(XMLTree::treeWithData(parameter, &error));

    // Exponential internal entities never expand.
    const std::string laughs =
        "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<l>&b;</l>";
    // Refused at the first declaration, before the seven references in b could expand to 70
    // characters.
    EXPECT_FALSE(XMLTree::treeWithData(laughs, &error));
    EXPECT_EQ(error, "Line 1: entity declarations are not allowed");
}

TEST(XMLTree, EncodingsAndDepth) {
    auto latin1 = XMLTree::treeWithData("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>caf\xe9</a>");
    ASSERT_TRUE(latin1);
    // The result is UTF-8 whatever the declared encoding: the byte E9 comes back as C3 A9.
    EXPECT_EQ(latin1->childNamed("a")->description(), "caf\xc3\xa9");
    // Byte 80 is the euro sign in windows-1252 but a control character in Latin-1, so this shows
    // that the two are kept apart.
    auto cp1252 = XMLTree::treeWithData("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 5</a>");
    ASSERT_TRUE(cp1252);
    EXPECT_EQ(cp1252->childNamed("a")->description(), "\xe2\x82\xac 5");

    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<d>";
    std::string error;
    EXPECT_FALSE(XMLTree::treeWithData(deep, &error));
    EXPECT_EQ(error.rfind("Line 1: ", 0), 0u);
}
