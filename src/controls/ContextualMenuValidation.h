// SPDX-License-Identifier: MIT
// Turns a menu built once (actions made by ActionItems, separators,
// submenus) into the contextual menu actually shown: each item is validated
// from the responder that would receive it, only enabled items are copied,
// submenus are filtered the same way, separators that would stand first,
// last or doubled are dropped, and nothing (nullptr) comes back when no item
// is left. A submenu marked as filled when it opens is kept as it is unless
// its item is a disabled command. The copies trigger the original actions;
// an item with a view of its own (a QWidgetAction) is shown itself.
// Main thread only; the caller owns the returned menu.
#pragma once

#include <QString>

#include <memory>

class ActionItems;
class QMenu;

namespace controls {

std::unique_ptr<QMenu> validatedContextualMenu(QMenu& menu, ActionItems& items);

// Marks a submenu whose items are made when it opens (its own aboutToShow).
void setFilledWhenOpened(QMenu& submenu, bool filled);
bool isFilledWhenOpened(const QMenu& submenu);

} // namespace controls
