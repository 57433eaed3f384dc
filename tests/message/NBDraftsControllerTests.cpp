// SPDX-License-Identifier: MIT
// The drafts pane: its rows' three lines, following the drafts list, the
// Delete key, and opening a draft in its one compose window.
#include "ComposerTestSupport.h"
#include "Layer.h"
#include "MessageTestSupport.h"
#include "NBDraftsController.h"
#include "NBDraftsListRow.h"
#include "NBPersonalitySettings.h"
#include "NBPostMessage.h"
#include "ZCLayerListView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

using namespace messagetest;
using namespace composertest;

namespace {

// Exercises the drafts pane through the application's draft list. A test builds drafts in memory
// and adds them to holder.app; a pane made from the same holder's context must then show them as
// rows without being told to reload. Deleting goes the other way, from the pane's selection back
// to the list. Row pointers come from rows(), which is called again after the list changes. The
// wording of a row's second line is tested without a pane, straight from spansFor().
struct DraftsPane : MessageFixture {
    ComposerContextHolder holder;

    void TearDown() override {
        // Composers opened by a double click were given the fixture's defaults, so their pending
        // deletions run before the base class tears down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MessageFixture::TearDown();
    }
    // Only builds the draft; it reaches a pane once a test passes it to addDraftMessage.
    std::shared_ptr<NBPostMessage> draft(const std::string& subject, const std::string& groups,
                                         const std::string& from, const std::string& body) {
        auto d = std::make_shared<NBPostMessage>();
        d->setSubject(subject);
        d->setNewsgroups(groups);
        d->setFrom(from);
        d->setBody(util::NBStyledText(body));
        d->setIsDraft(true);
        return d;
    }
    // Replaces the whole list of personalities. They all share one address, so the name alone
    // tells them apart.
    void setPersonalities(std::vector<std::string> names) {
        std::vector<NBPersonality> list;
        for (const auto& name : names) {
            NBPersonality p;
            p.fullName = name;
            p.emailAddress = "x@example.test";
            list.push_back(p);
        }
        NBPersonalitySettings(*defaults).setPersonalities(list);
    }
    // Puts bold spans in brackets so that styling can be compared as plain text: a plain "posting
    // as " followed by a bold "Ann Example" gives "posting as [Ann Example]".
    static std::string line(const std::vector<NBDraftsListRow::Span>& spans) {
        std::string text;
        for (const auto& s : spans)
            text += s.bold ? "[" + s.text + "]" : s.text;
        return text;
    }
    // Rows of other types are skipped. The pointers do not keep the rows alive, so don't hold on
    // to them across a change to the list.
    std::vector<NBDraftsListRow*> rows(NBDraftsController& pane) {
        std::vector<NBDraftsListRow*> out;
        for (const auto& row : pane.listView().allRows())
            if (auto* r = dynamic_cast<NBDraftsListRow*>(row.get()))
                out.push_back(r);
        return out;
    }
};

TEST_F(DraftsPane, TheSecondLineNamesGroupsAndPosterAsThePersonalitiesCall) {
    struct Case {
        std::vector<std::string> personalities;
        std::string groups, from, expected;
    };
    // The poster is named when there are no groups, when there are several personalities, or when
    // the sender differs from the only one. An empty sender is left out even though it differs
    // from "Bob", as the last case shows.
    const Case cases[] = {
        {{"Ann Example"}, "", "Ann Example", "posting as [Ann Example]"},
        {{"Ann Example"}, "alt.test", "Ann Example", "[alt.test]"},
        {{"Ann Example", "Bob"}, "alt.test", "Ann Example", "[alt.test], posting as [Ann Example]"},
        {{"Bob"}, "alt.test,alt.other", "Ann Example", "[alt.test,alt.other], posting as [Ann Example]"},
        {{"Bob"}, "alt.test", "", "[alt.test]"},
    };
    for (const Case& c : cases) {
        setPersonalities(c.personalities);
        auto d = draft("s", c.groups, c.from, "b");
        // Set only when there is exactly one personality. The third case has two, so it stays
        // empty and the poster is named although Ann is among them.
        std::optional<std::string> only;
        if (c.personalities.size() == 1)
            only = c.personalities[0];
        EXPECT_EQ(line(NBDraftsListRow::spansFor(*d, only)), c.expected);
    }
}

TEST_F(DraftsPane, RowsFollowTheDraftsListAndDeleteRemovesTheSelection) {
    setPersonalities({"Ann Example"});
    // The pane is made while the list is empty, so the rows checked below can only come from
    // following later changes.
    NBDraftsController pane(holder.context(*defaults));
    pane.view()->resize(400, 600);
    EXPECT_TRUE(pane.listView().arrangedContents().empty());
    // An empty subject and a line break in the body bring out the placeholder subject and the
    // joining of lines with a space in the preview.
    holder.app.addDraftMessage(draft("", "alt.test", "Ann Example", "line one\nline two"));
    holder.app.addDraftMessage(draft("Second", "alt.test", "Ann Example", "x"));
    holder.app.addDraftMessage(draft("Third", "alt.test", "Ann Example", "y"));
    ASSERT_EQ(pane.listView().arrangedContents().size(), 3u);
    auto shown = rows(pane);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]->subjectText(), QStringLiteral("(no subject)"));
    EXPECT_EQ(shown[0]->previewText(), QStringLiteral("line one line two"));
    // Saved again with a new subject: the row shows it.
    holder.app.drafts[0]->setSubject("Now with a subject");
    // Adding the same draft object again must update its row, not add a second one. The count of
    // one after two deletions below depends on this.
    holder.app.addDraftMessage(holder.app.drafts[0]);
    EXPECT_EQ(rows(pane)[0]->subjectText(), QStringLiteral("Now with a subject"));

    // The first and third drafts are selected, leaving a gap, so deleting a plain range would
    // remove the wrong one.
    pane.listView().setSelectedObjects(
        {pane.listView().arrangedContents()[0], pane.listView().arrangedContents()[2]});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The key goes to the pane's view, not to the list view, and sendEvent returns after it has
    // been handled, so the result can be checked at once.
    QApplication::sendEvent(pane.view(), &del);
    // The drafts must leave the application's list as well as the pane's rows.
    ASSERT_EQ(holder.app.drafts.size(), 1u);
    EXPECT_EQ(holder.app.drafts[0]->subject(), "Second");
    EXPECT_EQ(pane.listView().arrangedContents().size(), 1u);
}

TEST_F(DraftsPane, ADoubleClickOpensTheDraftOnce) {
    NBDraftsController pane(holder.context(*defaults));
    pane.view()->resize(400, 600);
    holder.app.addDraftMessage(draft("Kept for later", "alt.test", "Ann Example", "the text"));
    auto shown = rows(pane);
    ASSERT_EQ(shown.size(), 1u);
    auto* first = pane.draftMessageDoubleClicked(*shown[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->subjectField()->text(), QStringLiteral("Kept for later"));
    // The second call must return the very same window, so a draft never has two editors with
    // differing text.
    EXPECT_EQ(pane.draftMessageDoubleClicked(*shown[0]), first);
    EXPECT_EQ(NBMessageComposerController::openComposers().size(), 1u);
    // The list's own double click reaches the row.
    LayerMouseEvent click{QPointF(), Qt::LeftButton, Qt::NoModifier, 2};
    // The row reports a double click as handled and, below, a single click as not handled. The
    // window count stays at one because this draft is already open.
    EXPECT_TRUE(shown[0]->layerMouseDown(click, QPointF(20, 20)));
    click.clickCount = 1;
    EXPECT_FALSE(shown[0]->layerMouseDown(click, QPointF(20, 20)));
    EXPECT_EQ(NBMessageComposerController::openComposers().size(), 1u);
}

TEST_F(DraftsPane, WritesAPictureOfThePane) {
    // With two personalities each row names its poster, so the picture shows the longer form of
    // the second line.
    setPersonalities({"Ann Example", "Bob Builder"});
    NBDraftsController pane(holder.context(*defaults));
    holder.app.addDraftMessage(
        draft("Which lens for harbour shots at dusk?", "nimbrel.discuss.photography", "Ann Example",
              "I tried a 35mm at f/2 and the boats came out soft.\nWould a longer lens help, "
              "or is it the light? Any advice from those who shoot the old harbour at "
              "dusk is welcome, as is a meet-up on Saturday."));
    holder.app.addDraftMessage(
        draft("", "nimbrel.announce", "Bob Builder", "Meeting moved to the town hall."));
    holder.app.addDraftMessage(draft("Film is not dead", "", "Ann Example", "A small rant, to be finished."));
    pane.view()->resize(420, 320);
    // The middle row is selected so that the picture shows both selected and unselected rows.
    pane.listView().setSelectedObjects({pane.listView().arrangedContents()[1]});
    // Lets pending layout and painting happen before the view is grabbed.
    QApplication::processEvents();
    const std::string path = std::string(NB_MESSAGE_TEST_OUTPUT_DIR) + "/drafts-pane.png";
    ASSERT_TRUE(pane.view()->grab().save(QString::fromStdString(path)));

    // As drawn: each row is a whole row's height, apart from the next, and its subject lies inside it.
    const auto shown = rows(pane);
    ASSERT_EQ(shown.size(), 3u);
    // All frames are converted to this layer's coordinates, so that rows can be compared with one
    // another and with the content's bounds.
    const Layer* content = pane.listView().contentLayer();
    ASSERT_NE(content, nullptr);
    std::vector<QRectF> frames;
    for (auto* row : shown) {
        // The two positions differ while a row is still moving. They must agree, or the frames
        // computed below would not be where the rows are drawn.
        EXPECT_EQ(row->presentedPosition(), row->position()) << row->subjectText().toStdString();
        const QRectF frame = row->convertRectTo(row->bounds(), content);
        EXPECT_DOUBLE_EQ(frame.height(), NBDraftsListRow::kHeight);
        const QRectF subject = row->convertRectTo(row->subjectFrame(), content);
        EXPECT_TRUE(frame.contains(subject)) << row->subjectText().toStdString();
        EXPECT_TRUE(QRectF(content->bounds()).contains(frame)) << row->subjectText().toStdString();
        // Each row is compared only with those before it, which covers the three pairs once each.
        // Rows that merely share an edge do not count as intersecting.
        for (const QRectF& other : frames)
            EXPECT_FALSE(frame.intersects(other)) << row->subjectText().toStdString();
        // Added after the comparison, so a row is never tested against itself.
        frames.push_back(frame);
    }
}

} // namespace
