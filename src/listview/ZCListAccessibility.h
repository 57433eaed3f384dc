// SPDX-License-Identifier: MIT
// The layer list as assistive programs see it (QAccessibleInterface): the
// list view is a scroll area holding a table element and its scroller; the
// table's children are one row element per exposed row (display order,
// expanded sublists after their parent) and, with two or more columns, the
// column header; a row element's children are the layers inside the row
// that adopt ZCAccessibility (depth first, not looking inside an adopting
// layer). Rows report selection, buttons offer the press action, pills and
// progress report values, and tell of their changes. With two or more
// columns the header is a row of column header elements (their titles; a
// press sorts as a click does). Hit tests go down to rows and their layers.
//
// install() registers the factory once; it answers only for the list views
// and headers that told of their making (viewCreated, headerCreated) and
// not yet of their end (widgetGone). Interfaces of
// rows and layers are kept per object in Qt's accessibility cache and made
// again when their layer has gone. Main thread only.
#pragma once

#include <QAccessible>

#include <functional>
#include <memory>

class Layer;
class ZCLayerListView;
class ZCListHeaderView;

class ZCListAccessibility {
public:
    static void install();
    static void viewCreated(ZCLayerListView& view);
    static void headerCreated(ZCListHeaderView& header);
    static void widgetGone(const QObject& widget);
    // The table element of a list view (made on first use).
    static QAccessibleInterface* tableFor(ZCLayerListView& view);
    // The element of a layer in the list (a row, or a layer adopting
    // ZCAccessibility); nullptr for other layers.
    static QAccessibleInterface* elementFor(ZCLayerListView& view, const std::shared_ptr<Layer>& layer);
    // Tells listeners that the value a layer speaks (a progress) changed;
    // only for a layer whose element was already handed out.
    static void valueChanged(Layer& layer);
    // Tells listeners that the name a layer speaks changed, and with it the
    // text of its row; only for elements already handed out.
    static void nameChanged(Layer& layer);
    // Tells listeners that the selection of the list changed.
    static void selectionChanged(ZCLayerListView& view);
    // Sees every event the list posts, just before Qt is given it (Qt
    // drops them while no assistive bridge is on, as in tests).
    using EventObserver = std::function<void(QAccessibleEvent&)>;
    static void setEventObserver(EventObserver observer);
};
