// SPDX-License-Identifier: MIT
#include "ZCListAccessibility.h"

#include "ZCAccessibility.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListLayer.h"
#include "ZCLayerListView.h"
#include "ZCListHeaderView.h"
#include "ZCListRow.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <unordered_map>

namespace {

// One interface per object, kept in Qt's cache.
std::unordered_map<const void*, QAccessible::Id>& ids() {
    // Built on first use and keyed by bare address. The value is Qt's id and not a pointer,
    // because Qt owns a registered interface: an id whose interface has gone looks up as null,
    // where a kept pointer would dangle.
    static std::unordered_map<const void*, QAccessible::Id> map;
    return map;
}

// Looks an element up and never makes one. An entry counts only while its element says it is
// valid, because addresses are reused: when a new row lands where a dead one was, the old
// element's weak pointer has expired, so the entry is dropped here and the caller makes a fresh
// element.
QAccessibleInterface* cached(const void* key) {
    auto it = ids().find(key);
    if (it == ids().end())
        return nullptr;
    QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second);
    if (iface && iface->isValid())
        return iface;
    // Deleting destroys the element and frees its id. An id Qt no longer knows needs no deletion,
    // but its entry is erased all the same, so that no dead id stays under this key.
    if (iface)
        QAccessible::deleteAccessibleInterface(it->second);
    ids().erase(it);
    return nullptr;
}

// Hands iface over to Qt, which owns it from then on. Call this only after cached() has returned
// nullptr for the same key: writing over a live entry would lose the old id, and a client could
// hold one element while later lookups gave another.
QAccessibleInterface* remember(const void* key, QAccessibleInterface* iface) {
    ids()[key] = QAccessible::registerAccessibleInterface(iface);
    return iface;
}

// Returns a reference so that setEventObserver() can assign through it. An empty function means
// nobody is watching.
ZCListAccessibility::EventObserver& eventObserver() {
    static ZCListAccessibility::EventObserver observer;
    return observer;
}

// The events are locals of the callers, so an observer may read one during the call but must not
// keep its address.
void post(QAccessibleEvent& event) {
    if (eventObserver())
        eventObserver()(event);
    QAccessible::updateAccessibility(&event);
}

// A layer's rectangle on the screen.
QRect globalRect(ZCLayerListView& view, const Layer& layer) {
    ZCLayerListContentView& content = *view.contentView();
    QRectF r = layer.convertRectTo(layer.bounds(), &content.rootLayer());
    // With y pointing up, the edge with the larger y is the upper one, and QRectF calls it
    // bottom(). A layer at y 20 that is 30 high passes 50 here, and widgetPoint() turns that into
    // the top left corner that Qt's y-down rectangle starts from.
    QPointF topLeft = content.widgetPoint(QPointF(r.x(), r.bottom()));
    return QRect(content.mapToGlobal(topLeft.toPoint()), r.size().toSize());
}

// The layers under layer that adopt ZCAccessibility, depth first, not
// looking inside an adopting layer.
void accessibleLayers(const Layer& layer, std::vector<LayerPtr>& out) {
    // The starting layer itself is not tested, so a row does not list itself. A hidden sublayer
    // takes everything below it out as well. The order found here is the child index that
    // RowElement gives out, so showing or hiding a layer renumbers those after it.
    for (const LayerPtr& sub : layer.sublayers()) {
        if (!sub || sub->isHidden())
            continue;
        if (dynamic_cast<ZCAccessibility*>(sub.get()))
            out.push_back(sub);
        else if (!sub->sublayers().empty())
            accessibleLayers(*sub, out);
    }
}

// windowHandle() is null until the widget's window has a native window, so callers must accept
// nullptr even for a living view.
QWindow* windowOf(const ZCLayerListView* view) {
    return view && view->window() ? view->window()->windowHandle() : nullptr;
}

// Elements here have few children: they are found by asking each in turn.
QAccessibleInterface* childContaining(const QAccessibleInterface& parent, int x, int y) {
    // Goes down one level only; a client that wants the innermost element asks childAt() again on
    // the result. Where rectangles overlap, the child with the lowest index wins.
    for (int i = 0; i < parent.childCount(); ++i)
        if (QAccessibleInterface* c = parent.child(i); c && c->rect().contains(x, y))
            return c;
    return nullptr;
}

// Comparing pointers works because child() returns the same interface for the same object as long
// as its cache entry lives. The search may make elements for the children it passes, and for a
// table or a row each step builds the child list again.
int indexAmongChildren(const QAccessibleInterface& parent, const QAccessibleInterface* wanted) {
    for (int i = 0; i < parent.childCount(); ++i)
        if (parent.child(i) == wanted)
            return i;
    return -1;
}

// Base of the elements that have no QObject: the table, rows and layers.
class Element : public QAccessibleInterface {
public:
    explicit Element(ZCLayerListView& view) : m_view(&view) {}
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(m_view); }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessibleInterface* childAt(int x, int y) const override { return childContaining(*this, x, y); }
    int indexOfChild(const QAccessibleInterface* wanted) const override {
        return indexAmongChildren(*this, wanted);
    }

protected:
    // Interfaces stay in Qt's cache after the view has been destroyed. The pointer turns null
    // then, which is why it is tested before use.
    QPointer<ZCLayerListView> m_view;
};

class TableElement : public Element {
public:
    using Element::Element;
    bool isValid() const override { return !m_view.isNull(); }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    // Asked anew on each call and not kept, so a child index holds only until rows are added,
    // removed, expanded or collapsed.
    std::vector<std::shared_ptr<ZCListRow>> rows() const {
        return m_view ? m_view->allExpandedRows() : decltype(rows()){};
    }
    QWidget* header() const {
        return m_view && m_view->headerView() && m_view->headerView()->isVisible() ? m_view->headerView()
                                                                                   : nullptr;
    }
    // Rows come first and a visible header last, so that row indexes do not shift when the header
    // comes or goes. With 3 rows and a header the count is 4 and the header is child 3. child()
    // has to keep to the same order.
    int childCount() const override { return static_cast<int>(rows().size()) + (header() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (!m_view || index < 0)
            return nullptr;
        auto all = rows();
        if (static_cast<size_t>(index) < all.size())
            return ZCListAccessibility::elementFor(*m_view, all[static_cast<size_t>(index)]);
        if (static_cast<size_t>(index) == all.size() && header())
            return QAccessible::queryAccessibleInterface(header());
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name || t == QAccessible::Description ? QStringLiteral("list") : QString();
    }
    QRect rect() const override {
        if (!m_view)
            return {};
        QWidget* content = m_view->contentView();
        return QRect(content->mapToGlobal(QPoint(0, 0)), content->size());
    }
    QAccessible::Role role() const override { return QAccessible::Table; }
    // Keyboard focus belongs to the list view's widget and is reported here; rows report selection
    // but no focus.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.focusable = true;
        s.multiSelectable = m_view && m_view->allowsMultipleSelection();
        s.focused = m_view && m_view->hasFocus();
        return s;
    }
};

// Holds its row weakly, so an element a client still has does not keep a removed row alive. The
// expired pointer is also what makes isValid() false and lets cached() discard the element.
class RowElement : public Element {
public:
    RowElement(ZCLayerListView& view, const std::shared_ptr<ZCListRow>& row) : Element(view), m_row(row) {}
    bool isValid() const override { return m_view && !m_row.expired(); }
    QAccessibleInterface* parent() const override {
        return m_view ? ZCListAccessibility::tableFor(*m_view) : nullptr;
    }
    std::vector<LayerPtr> layers() const {
        std::vector<LayerPtr> out;
        if (auto row = m_row.lock())
            accessibleLayers(*row, out);
        return out;
    }
    int childCount() const override { return static_cast<int>(layers().size()); }
    QAccessibleInterface* child(int index) const override {
        auto all = layers();
        if (!m_view || index < 0 || static_cast<size_t>(index) >= all.size())
            return nullptr;
        return ZCListAccessibility::elementFor(*m_view, all[static_cast<size_t>(index)]);
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return {};
        // A row has no name of its own: it is put together from the static texts inside it, in
        // child order. Texts "Inbox" and "Today" give "Inbox Today". Empty names are left out, so
        // they add no stray spaces.
        QStringList parts;
        for (const LayerPtr& layer : layers())
            if (auto* a = dynamic_cast<ZCAccessibility*>(layer.get());
                a && a->accessibleRole() == QAccessible::StaticText && !a->accessibleName().isEmpty())
                parts << a->accessibleName();
        return parts.join(QLatin1Char(' '));
    }
    QRect rect() const override {
        auto row = m_row.lock();
        return row && m_view ? globalRect(*m_view, *row) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Row; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        if (auto row = m_row.lock())
            s.selected = row->isSelected();
        return s;
    }

private:
    std::weak_ptr<ZCListRow> m_row;
};

class LayerElement : public Element, public QAccessibleActionInterface, public QAccessibleValueInterface {
public:
    LayerElement(ZCLayerListView& view, const LayerPtr& layer) : Element(view), m_layer(layer) {}
    bool isValid() const override { return m_view && !m_layer.expired(); }
    // The lock lasts only for the cast, so the pointer returned relies on the layer's other
    // owners. Ask for it again in each method and do not store it; it is nullptr once the layer
    // has gone.
    ZCAccessibility* adopted() const { return dynamic_cast<ZCAccessibility*>(m_layer.lock().get()); }
    QAccessibleInterface* parent() const override {
        auto layer = m_layer.lock();
        // The element's parent is the nearest row above, however many plain layers lie between,
        // which matches accessibleLayers() looking through such layers on the way down. A layer
        // outside any row, or one already gone, falls back to the table.
        for (Layer* l = layer ? layer->superlayer() : nullptr; l && m_view; l = l->superlayer())
            if (dynamic_cast<ZCListRow*>(l))
                return ZCListAccessibility::elementFor(*m_view, l->shared_from_this());
        return m_view ? ZCListAccessibility::tableFor(*m_view) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        ZCAccessibility* a = adopted();
        if (!a)
            return {};
        if (t == QAccessible::Name)
            return a->accessibleName();
        if (t == QAccessible::Value)
            return a->accessibleValue();
        return {};
    }
    QRect rect() const override {
        auto layer = m_layer.lock();
        return layer && m_view ? globalRect(*m_view, *layer) : QRect();
    }
    QAccessible::Role role() const override {
        ZCAccessibility* a = adopted();
        return a ? a->accessibleRole() : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        ZCAccessibility* a = adopted();
        s.disabled = a && !a->accessibleEnabled();
        return s;
    }
    bool isButton() const { return role() == QAccessible::Button || role() == QAccessible::PushButton; }
    // Progress, and counts such as a pill's, are read as numbers.
    bool hasNumber() const {
        // Decided by the text of the value at this moment: "42" is a number, while "42%" and an
        // empty text are not. A layer can therefore gain or lose its value interface as its text
        // changes.
        ZCAccessibility* a = adopted();
        bool number = false;
        if (a)
            a->accessibleValue().toDouble(&number);
        return number;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The casts are needed because the result is a void pointer: the action and value bases
        // lie at other addresses than the start of the object, and Qt reads the pointer as exactly
        // the interface it asked for.
        if (type == QAccessible::ActionInterface && isButton())
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface && hasNumber())
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    // Actions: press, for buttons.
    QStringList actionNames() const override {
        // A disabled button still offers the action interface but lists no action in it.
        return isButton() && state().disabled == 0 ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            if (ZCAccessibility* a = adopted())
                a->accessiblePress();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Values: progress in percent, or a count.
    QVariant currentValue() const override {
        // Text that does not parse gives 0, so hasNumber() is the test for whether this number
        // means something. A layer that has gone gives an invalid QVariant.
        ZCAccessibility* a = adopted();
        return a ? QVariant(a->accessibleValue().toDouble()) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        // Progress runs from 0 to 100. A count has no fixed upper end, so its present value
        // serves: a count of 7 is reported as 7 in a range from 0 to 7.
        return role() == QAccessible::ProgressBar ? QVariant(100.0) : currentValue();
    }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    std::weak_ptr<Layer> m_layer;
};

// Replaces the child handling of QAccessibleWidget, which would go by child widgets, with the
// table and the scroller. The table is no widget and could not be found that way.
class ListViewElement : public QAccessibleWidget {
public:
    explicit ListViewElement(ZCLayerListView* view) : QAccessibleWidget(view, QAccessible::Pane) {}
    ZCLayerListView* list() const { return static_cast<ZCLayerListView*>(widget()); }
    QScrollBar* scroller() const {
        QScrollBar* bar = list()->scroller();
        // A hidden scroller is no child at all. The table stays at index 0 either way, so only
        // index 1 comes and goes.
        return bar && bar->isVisible() ? bar : nullptr;
    }
    int childCount() const override { return scroller() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return ZCListAccessibility::tableFor(*list());
        if (index == 1 && scroller())
            return QAccessible::queryAccessibleInterface(scroller());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* wanted) const override {
        return indexAmongChildren(*this, wanted);
    }
    QAccessibleInterface* childAt(int x, int y) const override { return childContaining(*this, x, y); }
};

// One column of a list's header: its title, its place, and a press that
// sorts by it as a click on it does.
class ColumnElement : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ColumnElement(ZCListHeaderView& header, ZCListColumn& column) : m_header(&header), m_column(&column) {}
    // The stored pointer is only compared with the header's present columns and is not followed
    // until it is found among them. A column that was removed or destroyed thus yields nullptr,
    // and the element becomes invalid instead of reading freed memory.
    ZCListColumn* column() const {
        if (!m_header)
            return nullptr;
        for (ZCListColumn* c : m_header->columns())
            if (c == m_column)
                return c;
        return nullptr;
    }
    bool isValid() const override { return column() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_header && m_header->window() ? m_header->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_header ? QAccessible::queryAccessibleInterface(m_header.data()) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        ZCListColumn* c = column();
        return c && t == QAccessible::Name ? c->title() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        ZCListColumn* c = column();
        if (!c)
            return {};
        const QRectF frame = c->frame();
        // Only the horizontal extent comes from the column; the vertical one is the whole header
        // widget. Fractions are cut off: a column at 120.7 that is 80.5 wide is reported at 120
        // with width 80.
        return QRect(m_header->mapToGlobal(QPoint(static_cast<int>(frame.x()), 0)),
                     QSize(static_cast<int>(frame.width()), m_header->height()));
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // column() is non-null only while m_header is alive, so the header needs no test of its
        // own here.
        if (ZCListColumn* c = column(); c && name == pressAction())
            m_header->headerColumnClicked(*c);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ZCListHeaderView> m_header;
    ZCListColumn* m_column;
};

// The column header: a row of column elements in their shown order.
class HeaderElement : public QAccessibleWidget {
public:
    explicit HeaderElement(ZCListHeaderView* header) : QAccessibleWidget(header, QAccessible::Row) {}
    ZCListHeaderView* header() const { return static_cast<ZCListHeaderView*>(widget()); }
    int childCount() const override { return static_cast<int>(header()->columns().size()); }
    QAccessibleInterface* child(int index) const override {
        auto all = header()->columns();
        if (index < 0 || static_cast<size_t>(index) >= all.size())
            return nullptr;
        ZCListColumn* column = all[static_cast<size_t>(index)];
        // Columns share the map with rows and layers, keyed by the column's address. Going through
        // the cache keeps a column's element the same when columns are reordered; only its index
        // changes.
        if (QAccessibleInterface* iface = cached(column))
            return iface;
        return remember(column, new ColumnElement(*header(), *column));
    }
    int indexOfChild(const QAccessibleInterface* wanted) const override {
        return indexAmongChildren(*this, wanted);
    }
    QAccessibleInterface* childAt(int x, int y) const override { return childContaining(*this, x, y); }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("header") : QString();
    }
};

// The list views and headers alive, by address. Qt offers the factory every
// object it is asked about, some from code built without type information
// (the web engine's), where a dynamic_cast crashes: the factory answers only
// for these, found by address, and casts nothing.
struct Served {
    ZCLayerListView* view = nullptr;
    ZCListHeaderView* header = nullptr;
};

// An entry must be removed before its widget's address can be used by another object, or the
// factory would take that object for a list view or header.
std::unordered_map<const QObject*, Served>& served() {
    static std::unordered_map<const QObject*, Served> map;
    return map;
}

// The list view and its header have no meta-object of their own: they are
// asked for as QWidgets.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    (void)className;
    auto it = served().find(object);
    if (it == served().end())
        return nullptr;
    // Exactly one of the two pointers is set in each entry, so an entry without a view is a
    // header.
    if (it->second.view)
        return new ListViewElement(it->second.view);
    return new HeaderElement(it->second.header);
}

} // namespace

void ZCListAccessibility::install() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(factory);
    }
}

void ZCListAccessibility::viewCreated(ZCLayerListView& view) {
    install();
    served()[static_cast<const QObject*>(&view)] = Served{&view, nullptr};
}

void ZCListAccessibility::headerCreated(ZCListHeaderView& header) {
    install();
    served()[static_cast<const QObject*>(&header)] = Served{nullptr, &header};
}

// Uses the address alone, so it can be called while the widget is being destroyed. Table and row
// elements are not removed here: they turn invalid by themselves, and cached() drops each when its
// address is next looked up.
void ZCListAccessibility::widgetGone(const QObject& widget) {
    served().erase(&widget);
}

QAccessibleInterface* ZCListAccessibility::tableFor(ZCLayerListView& view) {
    // The table has no layer of its own, so it is filed under the address of the view's root
    // layer.
    const void* key = view.rootLayer();
    if (QAccessibleInterface* iface = cached(key))
        return iface;
    return remember(key, new TableElement(view));
}

QAccessibleInterface* ZCListAccessibility::elementFor(ZCLayerListView& view,
                                                      const std::shared_ptr<Layer>& layer) {
    if (!layer)
        return nullptr;
    // The key is the address as a Layer pointer, the same form valueChanged() and nameChanged()
    // look up. A pointer to a derived or second base class may hold a different address and would
    // miss the entry.
    if (QAccessibleInterface* iface = cached(layer.get()))
        return iface;
    // Rows are tested first, so a row that also adopts ZCAccessibility still becomes a row element
    // with children.
    if (auto row = std::dynamic_pointer_cast<ZCListRow>(layer))
        return remember(layer.get(), new RowElement(view, row));
    if (dynamic_cast<ZCAccessibility*>(layer.get()))
        return remember(layer.get(), new LayerElement(view, layer));
    return nullptr;
}

void ZCListAccessibility::valueChanged(Layer& layer) {
    // Only elements a client has already been given are worth telling about.
    QAccessibleInterface* iface = cached(&layer);
    if (!iface)
        return;
    // The event carries a number, as currentValue() does: a value of "45" is sent as 45.0, and a
    // layer that speaks no value sends an invalid QVariant.
    auto* adopted = dynamic_cast<ZCAccessibility*>(&layer);
    QAccessibleValueChangeEvent event(iface,
                                      adopted ? QVariant(adopted->accessibleValue().toDouble()) : QVariant());
    post(event);
}

void ZCListAccessibility::nameChanged(Layer& layer) {
    if (QAccessibleInterface* iface = cached(&layer)) {
        QAccessibleEvent event(iface, QAccessible::NameChanged);
        post(event);
    }
    // The row's name is built from the texts inside it, so a changed text changes the row's name
    // too. The climb ends at the nearest row even if no client has its element; rows further up do
    // not include this text through it.
    for (Layer* l = layer.superlayer(); l; l = l->superlayer()) {
        if (!dynamic_cast<ZCListRow*>(l))
            continue;
        if (QAccessibleInterface* row = cached(l)) {
            QAccessibleEvent event(row, QAccessible::NameChanged);
            post(event);
        }
        break;
    }
}

// Unlike the two methods above, this makes the table element if none exists yet, so the event has
// an interface to refer to.
void ZCListAccessibility::selectionChanged(ZCLayerListView& view) {
    // Listeners may be a bridge (active) or an installed update handler.
    QAccessibleEvent event(tableFor(view), QAccessible::SelectionWithin);
    post(event);
}

void ZCListAccessibility::setEventObserver(EventObserver observer) {
    eventObserver() = std::move(observer);
}
