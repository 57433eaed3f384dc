// SPDX-License-Identifier: MIT
// The list as assistive programs see it, through Qt's accessibility API:
// a scroll area holding a table of rows, each row's speaking layers (text,
// a button with its press action, a count pill, a progress bar), selection
// states, and hit tests down to rows.
#include "ListTestSupport.h"

#include "ZCAccessibleTextLayer.h"
#include "ZCButtonLayer.h"
#include "ZCListAccessibility.h"
#include "ZCListHeaderView.h"
#include "ZCNumberPillLayer.h"
#include "ZCProgressBarLayer.h"

#include "ObjectWithoutTypeInfo.h"

#include "UserDefaults.h"

#include <QAccessible>

#include <filesystem>

using namespace listtest;

namespace {

// Target for the rows' buttons. It accepts just the rowButton: action and keeps the senders in the
// order they came, so a test can tell how often a button fired and which layer fired it.
class Pressed : public Responder {
public:
    bool implements(Action action) const override { return action == Action::named("rowButton:"); }
    void perform(Action, void* sender) override { senders.push_back(sender); }
    // Held for comparing addresses with the button layers; nothing is called through these
    // pointers.
    std::vector<void*> senders;
};

// A row with a name, a button and a pill inside a plain container layer, and a progress bar.
class RichRow : public ZCListRow {
public:
    // The sublayers go in from left to right: name, box with button and pill, then progress. The
    // tests rely on this order when they take a row's accessible children 0 to 3. Anchor points at
    // (0, 0) make the frames and positions below refer to a layer's corner instead of its middle.
    explicit RichRow(Responder* target) {
        setBounds(QRectF(0, 0, 300, 20));
        name = ZCAccessibleTextLayer::create();
        name->setAnchorPoint(QPointF(0, 0));
        name->setFrame(QRectF(4, 2, 120, 16));
        addSublayer(name);
        // The box has nothing to say for itself, so it must not show up as an element: the row has
        // four children, not five, and the button's accessible parent is the row.
        auto box = Layer::create();
        box->setAnchorPoint(QPointF(0, 0));
        box->setFrame(QRectF(130, 0, 100, 20));
        button = ZCButtonLayer::create();
        button->setAnchorPoint(QPointF(0, 0));
        // These are box coordinates. In the row the button starts at x = 130, so its accessible
        // rect is right only if the box's offset is added.
        button->setFrame(QRectF(0, 2, 16, 16));
        button->setTarget(target);
        button->setAction(Action::named("rowButton:"));
        button->setAccessibilityDescription(QStringLiteral("Get Info"));
        box->addSublayer(button);
        // A count whose short and exact forms differ: it is spoken as "1.5K" in the row's name,
        // while the element's value reads "1520".
        pill = ZCNumberPillLayer::numberPillWithCount(1520);
        pill->setAnchorPoint(QPointF(0, 0));
        pill->setPosition(QPointF(20, 2));
        box->addSublayer(pill);
        addSublayer(box);
        progress = ZCProgressBarLayer::create();
        progress->setAnchorPoint(QPointF(0, 0));
        progress->setFrame(QRectF(240, 6, 50, 8));
        progress->setProgress(0.4f);
        addSublayer(progress);
    }
    void setItem(ZCListItem item) override {
        ZCListRow::setItem(item);
        // Without an item the name layer keeps the text it had.
        if (item)
            name->setString(QString::fromStdString(nameOf(item)));
    }
    // Public so that tests can change a layer directly and compare it with the sender of an action
    // or the element of an event.
    std::shared_ptr<ZCAccessibleTextLayer> name;
    std::shared_ptr<ZCButtonLayer> button;
    std::shared_ptr<ZCNumberPillLayer> pill;
    std::shared_ptr<ZCProgressBarLayer> progress;
};

class RichDelegate : public Delegate {
public:
    // All rows share the one recorder in this delegate. They get its plain address, so the
    // delegate has to be alive whenever a button is pressed.
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem&,
                                                         const ZCIndexPath&) override {
        return std::make_shared<RichRow>(&pressed);
    }
    Pressed pressed;
};

class Accessibility : public ListFixture {
protected:
    // The delegate and the children key path are set before the contents, so the rows are made as
    // RichRow and "folder" has children to expand. With its sublist open the display order is
    // alt.one {0}, folder {1}, inner {1, 0}, alt.three {2}. Table child numbers follow this order,
    // so child 2 is inner, while path {2} is child 3.
    void SetUp() override {
        ListFixture::SetUp();
        view->setDelegate(&rich);
        view->setAllowsMultipleSelection(true);
        view->setChildrenKeyPath("children");
        view->setArrangedContents(
            {Item::make("alt.one"), Item::make("folder", {Item::make("inner")}), Item::make("alt.three")});
        view->expandSublistAtIndexPath(P({1}), false);
        wait(0.5);
    }
    // The table is the first child of the list's own element. Null comes back if the list has no
    // element, which the first test checks separately before it goes on.
    QAccessibleInterface* table() {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
        return list ? list->child(0) : nullptr;
    }
    RichDelegate rich;
};

TEST_F(Accessibility, TheListIsAScrollAreaHoldingATableOfRowsInDisplayOrder) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::Pane);
    QAccessibleInterface* t = table();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->role(), QAccessible::Table);
    EXPECT_EQ(t->text(QAccessible::Name), QStringLiteral("list"));
    EXPECT_EQ(t->parent(), list);
    // indexOfChild must be the inverse of child(), as clients walk the tree in both directions.
    EXPECT_EQ(list->indexOfChild(t), 0);
    // Three top-level rows and the one in the open sublist: nested rows are direct children of the
    // table, not of their parent row.
    ASSERT_EQ(t->childCount(), 4);
    std::vector<QString> names;
    for (int i = 0; i < t->childCount(); ++i) {
        QAccessibleInterface* row = t->child(i);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->role(), QAccessible::Row);
        EXPECT_EQ(row->parent(), t);
        names.push_back(row->text(QAccessible::Name));
    }
    // Rows speak their texts (the pill's count too), in display order.
    EXPECT_EQ(names, (std::vector<QString>{"alt.one 1.5K", "folder 1.5K", "inner 1.5K", "alt.three 1.5K"}));
    // The same element every time it is asked for.
    EXPECT_EQ(t->child(2), t->child(2));
    EXPECT_EQ(table(), t);
}

TEST_F(Accessibility, ARowListsItsSpeakingLayersInOrderAndTheButtonPresses) {
    QAccessibleInterface* row = table()->child(0);
    ASSERT_EQ(row->childCount(), 4);
    // The pill counts as static text although it also carries a number; the progress bar is the
    // one with a role for its value.
    const QAccessible::Role roles[] = {QAccessible::StaticText, QAccessible::Button, QAccessible::StaticText,
                                       QAccessible::ProgressBar};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row->child(i)->role(), roles[i]);
        EXPECT_EQ(row->child(i)->parent(), row);
    }
    EXPECT_EQ(row->child(0)->text(QAccessible::Name), QStringLiteral("alt.one"));
    QAccessibleInterface* button = row->child(1);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Get Info"));
    ASSERT_TRUE(button->actionInterface());
    EXPECT_EQ(button->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // The press runs through the button's target before doAction returns, so the recorder can be
    // read without waiting.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    auto* shown = dynamic_cast<RichRow*>(view->rowAtIndexPath(P({0})).get());
    ASSERT_TRUE(shown);
    ASSERT_EQ(rich.pressed.senders.size(), 1u);
    // The sender is the button layer of the row at path {0}. Since all rows share the recorder,
    // this is what proves that the right row's button was pressed.
    EXPECT_EQ(rich.pressed.senders[0], shown->button.get());
    EXPECT_EQ(row->child(2)->text(QAccessible::Value), QStringLiteral("1520"));
    QAccessibleInterface* progress = row->child(3);
    ASSERT_TRUE(progress->valueInterface());
    // Progress is reported in percent. 0.4f widened to double and multiplied by 100 gives about
    // 40.0000006, which EXPECT_DOUBLE_EQ would refuse, so the element has to report a clean 40.
    EXPECT_DOUBLE_EQ(progress->valueInterface()->currentValue().toDouble(), 40);
    // A button without an action is disabled and offers nothing.
    shown->button->setAction(Action());
    // Asked of the element obtained before the action was taken away: state and action names are
    // read from the layer at each call, not kept from when the element was made.
    EXPECT_TRUE(button->state().disabled);
    EXPECT_TRUE(button->actionInterface()->actionNames().isEmpty());
}

TEST_F(Accessibility, SelectionIsReportedOnRows) {
    QAccessibleInterface* t = table();
    view->setSelectionIndexPaths(ZCIndexPathSet{P({2}), P({0})});
    // The second set replaces the first instead of adding to it, so one row is left selected: path
    // {1, 0}, which is table child 2.
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1, 0})});
    std::vector<bool> selected;
    for (int i = 0; i < t->childCount(); ++i)
        selected.push_back(t->child(i)->state().selected);
    EXPECT_EQ(selected, (std::vector<bool>{false, false, true, false}));
    for (int i = 0; i < t->childCount(); ++i)
        EXPECT_TRUE(t->child(i)->state().selectable);
}

TEST_F(Accessibility, HitTestsFindRowsAndTheLayersInThem) {
    QAccessibleInterface* t = table();
    QAccessibleInterface* third = t->child(2);
    QRect r = third->rect();
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r.height(), 20);
    // Each hit test goes down one level: the list answers with the table, the table with a row and
    // the row with a layer's element. A client repeats the call to get to the button.
    EXPECT_EQ(t->childAt(r.center().x(), r.center().y()), third);
    QAccessibleInterface* button = third->child(1);
    QRect b = button->rect();
    // The size comes from the button's frame in the box, unchanged by the conversion through box,
    // row and view.
    EXPECT_EQ(b.size(), QSize(16, 16));
    EXPECT_TRUE(r.contains(b));
    EXPECT_EQ(third->childAt(b.center().x(), b.center().y()), button);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
    EXPECT_EQ(list->childAt(r.center().x(), r.center().y()), t);
}

TEST_F(Accessibility, TheHeaderIsARowOfColumnElementsThatSortWhenPressed) {
    platform::UserDefaults settings(
        (std::filesystem::path(testing::TempDir()) / "a11y-header.json").string());
    // The header keeps a pointer to the settings, so these are declared first and outlive it. The
    // file lies in the test's temporary folder under a name that the other header test does not
    // use.
    ZCListHeaderView header(nullptr, &settings);
    header.setFrame(QRect(0, 0, 300, 17));
    header.addColumn("Subject", "subject");
    header.addColumn("Date", "date").setWidth(80);
    header.setFlexibleColumn("subject");
    header.positionColumns(false);
    std::vector<ZCListHeaderView::SortDescriptors> sorted;
    // Keeps each set of descriptors the header hands out; the last one is the order in force after
    // the press.
    header.bindSortDescriptors([&](const ZCListHeaderView::SortDescriptors& d) { sorted.push_back(d); });
    view->setHeaderView(&header);
    view->show();
    header.show();
    QAccessibleInterface* t = table();
    // Four rows plus the header. The header's row comes after the list's rows, at index 4, so it
    // does not shift their numbers.
    ASSERT_EQ(t->childCount(), 5);
    QAccessibleInterface* row = t->child(4);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::Row);
    ASSERT_EQ(row->childCount(), 2);
    QAccessibleInterface* subject = row->child(0);
    QAccessibleInterface* date = row->child(1);
    EXPECT_EQ(subject->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(subject->text(QAccessible::Name), QStringLiteral("Subject"));
    EXPECT_EQ(date->text(QAccessible::Name), QStringLiteral("Date"));
    EXPECT_EQ(date->parent(), row);
    EXPECT_EQ(row->indexOfChild(date), 1);
    EXPECT_EQ(date->rect().width(), 80);
    EXPECT_LT(subject->rect().left(), date->rect().left());
    EXPECT_EQ(row->childAt(date->rect().center().x(), date->rect().center().y()), date);
    ASSERT_TRUE(date->actionInterface());
    date->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_FALSE(sorted.empty());
    EXPECT_EQ(sorted.back().front().key, "date");
    // The view belongs to the fixture and outlives the local header, so it must let go of it
    // before the header is destroyed.
    view->setHeaderView(nullptr);
}

// What the list tells listeners: the events it gives Qt's accessibility
// update path.
struct Heard {
    QAccessible::Event type;
    QAccessibleInterface* element;
    // Filled in for ValueChanged; for other event types it stays an invalid QVariant.
    QVariant value;
};

// Records the events the list sends, in order. Tests clear the record just before the change they
// look at, so that earlier events do not count.
class AccessibilityEvents : public Accessibility {
protected:
    void SetUp() override {
        Accessibility::SetUp();
        // Installed after the base set-up, so filling the list leaves no events in the record. The
        // observer is shared by the whole process and captures this fixture, which is why TearDown
        // has to remove it.
        ZCListAccessibility::setEventObserver([this](QAccessibleEvent& event) {
            QVariant value;
            // The cast below is valid for this event type alone. The value is copied out because
            // the event is only lent for the call.
            if (event.type() == QAccessible::ValueChanged)
                value = static_cast<QAccessibleValueChangeEvent&>(event).value();
            heard.push_back({event.type(), event.accessibleInterface(), value});
        });
    }
    void TearDown() override {
        // Removed before the list is torn down, so that no event reaches a fixture that is going
        // away.
        ZCListAccessibility::setEventObserver(nullptr);
        Accessibility::TearDown();
    }
    std::vector<Heard> of(QAccessible::Event type) const {
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.type == type)
                out.push_back(h);
        return out;
    }
    // Takes a top-level index, not a display position: shownRow(2) is alt.three, while table child
    // 2 is inner. A row of another class makes the reference cast throw, which fails the test.
    RichRow& shownRow(uint64_t i) { return dynamic_cast<RichRow&>(*view->rowAtIndexPath(P({i}))); }
    std::vector<Heard> heard;
};

TEST_F(AccessibilityEvents, EverySelectionSetTellsOfTheTableOnce) {
    QAccessibleInterface* t = table();
    heard.clear();
    view->setSelectionIndexPaths(ZCIndexPathSet{P({2}), P({0})});
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1, 0})});
    auto selections = of(QAccessible::SelectionWithin);
    // One event for each call, although the first call selects two rows. The event names the
    // table, and a client then asks the rows for their states.
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].element, t);
    EXPECT_EQ(selections[1].element, t);
    // A click selects through the same path.
    heard.clear();
    click(rowPoint(3, 60));
    // The fourth displayed row is alt.three, whose path is {2}.
    EXPECT_EQ(selection(), "2");
    EXPECT_EQ(of(QAccessible::SelectionWithin).size(), 1u);
}

// Progress, a count and a text that change tell of their new values, once
// a listener holds their element; names that change tell their row too.
TEST_F(AccessibilityEvents, ChangedProgressCountsAndTextsTellTheirNewValues) {
    // Asking for these elements is part of the test: a layer whose element was not handed out
    // sends nothing, as the next test shows.
    QAccessibleInterface* row = table()->child(0);
    QAccessibleInterface* name = row->child(0);
    QAccessibleInterface* pill = row->child(2);
    QAccessibleInterface* progress = row->child(3);
    RichRow& shown = shownRow(0);
    heard.clear();

    shown.progress->setProgress(0.75f);
    auto values = of(QAccessible::ValueChanged);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].element, progress);
    EXPECT_DOUBLE_EQ(values[0].value.toDouble(), 75);
    EXPECT_DOUBLE_EQ(progress->valueInterface()->currentValue().toDouble(), 75);

    heard.clear();
    shown.pill->setLongCount(2048);
    values = of(QAccessible::ValueChanged);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].element, pill);
    EXPECT_DOUBLE_EQ(values[0].value.toDouble(), 2048);
    ASSERT_TRUE(pill->valueInterface());
    EXPECT_DOUBLE_EQ(pill->valueInterface()->currentValue().toDouble(), 2048);
    auto names = of(QAccessible::NameChanged);
    // Two names change, the pill's first and then that of the row, because the row's name is made
    // up of its texts: "alt.one 1.5K" becomes "alt.one 2.0K". Progress is not part of that name.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].element, pill);
    EXPECT_EQ(names[1].element, row);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("alt.one 2.0K"));
    // The same count again says nothing.
    heard.clear();
    shown.pill->setLongCount(2048);
    EXPECT_TRUE(heard.empty());

    shown.name->setString(QStringLiteral("alt.one.renamed"));
    names = of(QAccessible::NameChanged);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].element, name);
    EXPECT_EQ(names[1].element, row);
    EXPECT_EQ(name->text(QAccessible::Name), QStringLiteral("alt.one.renamed"));
    // Text layers are not numbers.
    EXPECT_EQ(name->valueInterface(), nullptr);
}

TEST_F(AccessibilityEvents, LayersNoListenerWasGivenStayQuiet) {
    // Row 2's layers were never handed out.
    RichRow& shown = shownRow(2);
    // The same three kinds of change as in the test before, but without a call to table() or
    // child(), so the record must stay empty.
    heard.clear();
    shown.progress->setProgress(0.9f);
    shown.pill->setLongCount(3);
    shown.name->setString(QStringLiteral("quiet"));
    EXPECT_TRUE(heard.empty());
}

// Qt asks every factory about every object; a web view's objects carry no
// type information. Only the list's own widgets get its elements.
TEST_F(Accessibility, TheFactoryAnswersOnlyForListViewsAndHeadersAndCastsNothingElse) {
    // A dynamic_cast on this object could crash, so getting past the query matters as much as the
    // null answer. It is also destroyed by its own helper instead of a plain delete.
    QObject* foreign = makeObjectWithoutTypeInfo();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(foreign), nullptr);
    destroyObjectWithoutTypeInfo(foreign);

    QWidget plain;
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(&plain);
    // Qt has its own element for a plain widget, so the answer is not null here; it just must not
    // be the list's pane with a table in it.
    ASSERT_TRUE(other);
    EXPECT_NE(other->role(), QAccessible::Pane);
    EXPECT_EQ(other->childCount(), 0);

    platform::UserDefaults settings(
        (std::filesystem::path(testing::TempDir()) / "a11y-foreign.json").string());
    ZCListHeaderView header(nullptr, &settings);
    header.addColumn("Subject", "subject");
    QAccessibleInterface* headerElement = QAccessible::queryAccessibleInterface(&header);
    ASSERT_TRUE(headerElement);
    EXPECT_EQ(headerElement->role(), QAccessible::Row);
    // One column gives one child, even though the header was neither shown nor attached to a list.
    EXPECT_EQ(headerElement->childCount(), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.get())->role(), QAccessible::Pane);
}

} // namespace
