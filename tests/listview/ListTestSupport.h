// SPDX-License-Identifier: MIT
// Model objects, rows and a recording delegate for driving a ZCLayerListView
// in tests, and a fixture that shows a list in a window with a manual clock
// shared by the animations and the main run loop.
#pragma once

#include "AnimationClock.h"
#include "Animator.h"
#include "LayerHostDriver.h"
#include "RunLoop.h"
#include "TextLayer.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace listtest {

// Equal when the names are equal.
class Item : public ZCListObject {
public:
    explicit Item(std::string name, ZCListItems children = {})
        : m_name(std::move(name)), m_children(children) {}
    static ZCListItem make(std::string name, ZCListItems children = {}) {
        return std::make_shared<Item>(std::move(name), std::move(children));
    }
    const std::string& name() const { return m_name; }
    // An object of another class fails the cast and is unequal. Children take no part, so two
    // items with the same name and different sublists are equal.
    bool isEqual(const ZCListObject& other) const override {
        auto* o = dynamic_cast<const Item*>(&other);
        return o && o->m_name == m_name;
    }
    // Hashes the name alone, as isEqual compares it, so equal items get equal hashes.
    size_t hash() const override { return std::hash<std::string>()(m_name); }
    // Answers only for "children". A leaf returns an empty list there, which differs from the
    // nullopt given for a key path it does not know.
    std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const override {
        if (keyPath != "children")
            return std::nullopt;
        return m_children;
    }
    // Stores the new children first and then calls the observers before returning, so each of them
    // already reads the new list. Another key path changes nothing, calls nobody and returns
    // false.
    bool setItemsForKeyPath(std::string_view keyPath, ZCListItems items) override {
        if (keyPath != "children")
            return false;
        m_children = std::move(items);
        // Loop over a copy: a callback may add or drop observers, which would invalidate iterators
        // into the live map. An observer dropped during the round is still called from the copy.
        auto observers = m_observers;
        for (auto& [id, fn] : observers)
            fn();
        return true;
    }
    // Registers the callback under a fresh id and returns a token whose function erases that id.
    // An unknown key path gives an empty token and registers nothing.
    platform::ObserverToken observeKeyPath(std::string_view keyPath, std::function<void()> changed) override {
        if (keyPath != "children")
            return {};
        int id = m_nextId++;
        m_observers[id] = std::move(changed);
        // A token may outlive its item. Once the item is gone the lock fails, and the captured
        // this is not touched.
        std::weak_ptr<bool> alive = m_alive;
        return platform::ObserverToken([this, id, alive] {
            if (alive.lock())
                m_observers.erase(id);
        });
    }
    size_t observerCount() const { return m_observers.size(); }

private:
    std::string m_name;
    ZCListItems m_children;
    std::map<int, std::function<void()>> m_observers;
    // Ids only go up and are not reused, so an old token cannot erase a later observer.
    int m_nextId = 0;
    // The bool is never read; only its lifetime counts. Declared last, it is destroyed first, so a
    // token released while the observers are being destroyed already finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A null item or one of another class gives "?".
inline std::string nameOf(const ZCListItem& item) {
    auto* i = dynamic_cast<Item*>(item.get());
    return i ? i->name() : std::string("?");
}

// A row showing its item's name in a text layer.
class Row : public ZCListRow {
public:
    // The text is inset 2 above and below: a row of height 20 gets a text layer 16 high.
    explicit Row(double height = 20) {
        setBounds(QRectF(0, 0, 200, height));
        m_text = TextLayer::create();
        // With the anchor in the corner, position means the frame's corner, which setIndexPath
        // relies on when it moves the text sideways.
        m_text->setAnchorPoint(QPointF(0, 0));
        m_text->setFrame(QRectF(20, 2, 150, height - 4));
        m_text->setFontSize(12);
        addSublayer(m_text);
    }
    // The count includes calls with a null item, which leave the previous text in place.
    void setItem(ZCListItem item) override {
        ZCListRow::setItem(item);
        ++m_itemSets;
        if (item)
            m_text->setString(QString::fromStdString(nameOf(item)));
    }
    void setIndexPath(const ZCIndexPath& path) override {
        // The base class stores the path first, because the colours refreshed below read
        // indexPath() again.
        ZCListRow::setIndexPath(path);
        // Sublist rows are indented; top-level rows are shaded.
        m_text->setPosition(QPointF(20 + 16 * (static_cast<double>(std::max<uint64_t>(path.length(), 1)) - 1),
                                    m_text->position().y()));
        // The shading depends on the path's length, so a row reused at another depth must be
        // coloured again.
        keyOrSelectionChanged();
    }
    // Text is white only when the row is both selected and key. The background is set only while
    // unselected, so a selected row keeps whatever it was given; sublist rows get an invalid
    // colour, meaning none.
    void keyOrSelectionChanged() override {
        m_text->setForegroundColor(isSelected() && isKey() ? QColor(Qt::white) : QColor(Qt::black));
        if (!isSelected())
            setBackgroundColor(indexPath().length() == 1 ? QColor(232, 236, 242) : QColor());
    }
    void drawInContext(QPainter& painter) override {
        ++m_draws;
        ZCListRow::drawInContext(painter);
    }
    TextLayer& text() { return *m_text; }
    int itemSets() const { return m_itemSets; }
    // How often the row itself was painted.
    int draws() const { return m_draws; }

private:
    std::shared_ptr<TextLayer> m_text;
    int m_itemSets = 0;
    int m_draws = 0;
};

// A row of square objects laid side by side, each selectable.
class GridRow : public Row, public ZCLayerListSubcontentsLayer {
public:
    // The row is 10 taller than a cell, leaving 5 above and below. The default cell of 30 gives
    // 40, the height the delegate reports for grid items.
    GridRow(int count, double cell = 30) : Row(cell + 10), m_count(count), m_cell(cell) {
        text().setHidden(true);
        for (int i = 0; i < count; ++i) {
            LayerPtr l = Layer::create();
            l->setAnchorPoint(QPointF(0, 0));
            l->setFrame(rectOfObjectAtIndex(static_cast<uint64_t>(i)));
            l->setBackgroundColor(QColor::fromHsv((i * 47) % 360, 120, 220));
            // No border until setSelectionIndexes marks the cell.
            l->setBorderWidth(0);
            l->setBorderColor(QColor(40, 90, 200));
            addSublayer(l);
            m_cells.push_back(l);
        }
    }
    ZCLayerListSubcontentsLayer* subcontents() override { return this; }
    uint64_t subcontentsCount() const override { return static_cast<uint64_t>(m_count); }
    ZCListItem contentObjectAtIndex(uint64_t index) const override {
        // Makes a new object on each call; they still compare equal for the same index because
        // equality goes by name.
        return Item::make("object " + std::to_string(index));
    }
    // Cells are 10 apart, starting at 20. With a cell of 30, index 2 starts at 20 + 2 * 40 = 100
    // and ends at 130.
    QRectF rectOfObjectAtIndex(uint64_t index) const override {
        return QRectF(20 + static_cast<double>(index) * (m_cell + 10), 5, m_cell, m_cell);
    }
    // Tests each cell in turn. A point in a gap, such as x = 55 between cells ending at 50 and
    // starting at 60, gives nullopt.
    std::optional<uint64_t> indexAtPoint(QPointF point) const override {
        for (int i = 0; i < m_count; ++i) {
            if (rectOfObjectAtIndex(static_cast<uint64_t>(i)).contains(point))
                return static_cast<uint64_t>(i);
        }
        return std::nullopt;
    }
    ZCIndexSet selectionIndexes() const override { return m_selection; }
    // Replaces the whole selection and resets the border of every cell, so cells no longer
    // selected lose theirs. An index past the last cell is stored but shows nothing.
    void setSelectionIndexes(const ZCIndexSet& indexes) override {
        m_selection = indexes;
        for (int i = 0; i < m_count; ++i)
            m_cells[static_cast<size_t>(i)]->setBorderWidth(m_selection.count(static_cast<uint64_t>(i)) ? 3
                                                                                                        : 0);
    }

private:
    int m_count;
    double m_cell;
    ZCIndexSet m_selection;
    std::vector<LayerPtr> m_cells;
};

// Records what the list asks and tells; vetoes and rewrites on request.
class Delegate : public ZCLayerListViewDelegate {
public:
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item,
                                                         const ZCIndexPath&) override {
        ++made;
        std::string n = nameOf(item);
        // True when the name starts with "grid", so "grid of pictures" gets a GridRow of five
        // cells.
        if (n.rfind("grid", 0) == 0)
            return std::make_shared<GridRow>(5);
        return std::make_shared<Row>(rowHeight);
    }
    // Must agree with the rows made above: 40 is the height of a GridRow with its default cell,
    // and other rows are built with rowHeight.
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView&, const ZCListItem& item) override {
        return nameOf(item).rfind("grid", 0) == 0 ? 40.0 : rowHeight;
    }
    std::optional<ZCListItems> layerListViewContentsAtIndexPath(ZCLayerListView&,
                                                                const ZCIndexPath& path) override {
        if (!contents)
            return std::nullopt;
        return contents(path);
    }
    // Only the exact path is vetoed; rows beneath it stay selectable.
    bool layerListViewShouldSelectRowAtIndexPath(ZCLayerListView&, const ZCIndexPath& path) override {
        return !vetoed.count(path);
    }
    std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView&,
                                                                 const ZCIndexPathSet& proposed) override {
        // Counted whether or not a rewrite is set; without one, nullopt offers no replacement.
        ++validations;
        if (rewrite)
            return rewrite(proposed);
        return std::nullopt;
    }
    bool layerListViewCanEditRow(ZCLayerListView&, ZCListRow&) override { return canEdit; }
    bool layerListViewWillEditRow(ZCLayerListView&, ZCListRow& row, QRectF& rect, QString& text,
                                  std::optional<QFont>& font) override {
        if (!willEdit)
            return false;
        // The same rectangle as the text layer of a top-level row. The output arguments are
        // written only when editing is agreed to.
        rect = QRectF(20, 2, 150, row.bounds().height() - 4);
        text = QString::fromStdString(nameOf(row.item()));
        font = QFont();
        return true;
    }
    void layerListViewSetValue(ZCLayerListView&, const QString& value, ZCListRow& row) override {
        // Pairs the item's present name with the value typed; the item itself is not renamed.
        renamed.emplace_back(nameOf(row.item()), value.toStdString());
    }
    void layerListViewRowWillBecomeVisible(ZCLayerListView&, ZCListRow&) override { ++shown; }
    void layerListViewRowDidBecomeHidden(ZCLayerListView&, ZCListRow&) override { ++hidden; }

    // Also used by the fixture's rowPoint, so clicks follow a changed height, provided the rows
    // are all of this height.
    double rowHeight = 20;
    // Running totals that are never reset here; a test of one step compares the values before and
    // after it.
    int made = 0, shown = 0, hidden = 0, validations = 0;
    std::set<ZCIndexPath> vetoed;
    std::function<ZCIndexPathSet(const ZCIndexPathSet&)> rewrite;
    std::function<ZCListItems(const ZCIndexPath&)> contents;
    bool canEdit = false, willEdit = false;
    std::vector<std::pair<std::string, std::string>> renamed;
};

inline ZCListItems names(std::initializer_list<const char*> list) {
    ZCListItems out;
    for (const char* n : list)
        out.push_back(Item::make(n));
    return out;
}

inline ZCListItems numbered(int count, const std::string& prefix = "row ") {
    ZCListItems out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(Item::make(prefix + std::to_string(i)));
    return out;
}

// Short form for index paths, counted from 0 at each level: P({1, 4}) is the fifth row in the
// sublist of the second row.
inline ZCIndexPath P(std::initializer_list<uint64_t> indexes) {
    return ZCIndexPath(indexes);
}

// Joins levels with dots and paths with spaces, in the set's order: {0}, {0, 1} and {2} give "0
// 0.1 2". An empty set gives an empty string.
inline std::string describe(const ZCIndexPathSet& set) {
    std::string s;
    for (const ZCIndexPath& p : set) {
        s += s.empty() ? "" : " ";
        std::string one;
        for (uint64_t i : p.indexes())
            one += (one.empty() ? "" : ".") + std::to_string(i);
        s += one;
    }
    return s;
}

// Counts the row layers attached under a level, at every depth.
inline int attachedRows(const Layer& layer) {
    int n = 0;
    for (const LayerPtr& l : layer.sublayers()) {
        if (dynamic_cast<ZCListRow*>(l.get()))
            ++n;
        // Goes down only into nested levels; sublayers of a row, such as its text, are not
        // searched.
        if (dynamic_cast<ZCLayerListLayer*>(l.get()))
            n += attachedRows(*l);
    }
    return n;
}

class ListFixture : public testing::Test {
protected:
    // The order matters: the driver needs the view's content view, and the run loop needs the
    // driver's clock. The former main loop is kept for TearDown.
    void SetUp() override {
        view = std::make_unique<ZCLayerListView>();
        view->setDelegate(&delegate);
        view->resize(300, 200);
        view->show();
        driver = std::make_unique<LayerHostDriver>(*view->contentView());
        loop = std::make_unique<platform::RunLoop>(driver->clock());
        previous = platform::RunLoop::setMain(loop.get());
    }
    void TearDown() override {
        // The view goes while the test's loop is still the main one. The former loop is then put
        // back before this one is freed, and the driver goes last because the loop was built on
        // its clock.
        view.reset();
        platform::RunLoop::setMain(previous);
        loop.reset();
        driver.reset();
    }
    // Runs timers and animations for seconds.
    void wait(double seconds) {
        // The loop takes an absolute time on the manual clock, not a duration.
        double end = driver->clock().now() + seconds;
        loop->runUntilTime(end);
        // Adds no time; together with the tick and flush it brings animations and layers up to
        // date with the moment the loop stopped at.
        driver->step(0);
        Animator::tick();
        view->contentView()->flush();
    }
    // The widget point (y down) in the middle of top-level row i at scroll 0.
    QPointF rowPoint(int i, double x = 200) const { return QPointF(x, i * delegate.rowHeight + 10); }
    void click(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier) { driver->click(p, m); }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        // Sent straight to the view, so the test does not depend on the window having focus. Only
        // the press is sent, with no release.
        QApplication::sendEvent(view.get(), &e);
    }
    std::string selection() const { return describe(view->selectionIndexPaths()); }

    // Declared before the view, which is given its address, so it outlives the view.
    Delegate delegate;
    std::unique_ptr<ZCLayerListView> view;
    std::unique_ptr<LayerHostDriver> driver;
    std::unique_ptr<platform::RunLoop> loop;
    platform::RunLoop* previous = nullptr;
};

} // namespace listtest
