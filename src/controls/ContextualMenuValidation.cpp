// SPDX-License-Identifier: MIT
#include "ContextualMenuValidation.h"

#include "ActionItems.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

namespace controls {

namespace {

// Builds a filtered copy of a menu. validatedContextualMenu walks the actions in order, validates
// them through ActionItems, copies the enabled ones and calls itself for submenus. copyItem ties a
// copy to its original, so choosing it triggers the original action. A property on a submenu marks
// it as filled on opening; such a submenu is shared, since its items cannot be judged yet.
const char* const kFilledWhenOpened = "nbFilledWhenOpened";
const char* const kActionProperty = "nbActionId";

QAction* copyItem(QAction* original, QMenu& into) {
    auto* copy = new QAction(original->icon(), original->text(), &into);
    copy->setShortcut(original->shortcut());
    copy->setCheckable(original->isCheckable());
    copy->setChecked(original->isChecked());
    copy->setEnabled(original->isEnabled());
    copy->setData(original->data());
    copy->setToolTip(original->toolTip());
    copy->setProperty(kActionProperty, original->property(kActionProperty));
    // The guarded pointer makes a copy do nothing when its original was deleted in the meantime.
    QPointer<QAction> source(original);
    QObject::connect(copy, &QAction::triggered, copy, [source] {
        if (source)
            source->trigger();
    });
    into.addAction(copy);
    return copy;
}

bool endsWithSeparator(const QMenu& menu) {
    const auto actions = menu.actions();
    return !actions.isEmpty() && actions.back()->isSeparator();
}

} // namespace

void setFilledWhenOpened(QMenu& submenu, bool filled) {
    submenu.setProperty(kFilledWhenOpened, filled);
}

bool isFilledWhenOpened(const QMenu& submenu) {
    return submenu.property(kFilledWhenOpened).toBool();
}

std::unique_ptr<QMenu> validatedContextualMenu(QMenu& menu, ActionItems& items) {
    auto result = std::make_unique<QMenu>(QString());
    for (QAction* item : menu.actions()) {
        if (QMenu* sub = item->menu()) {
            if (isFilledWhenOpened(*sub)) {
                // An item without an action of its own merely opens its submenu, so it is kept
                // without validation.
                bool command = !ActionItems::actionOf(item).isNull();
                if (command)
                    items.validateItem(item);
                if (command && !item->isEnabled())
                    continue;
                // The open-time filler keeps working on the shared submenu.
                copyItem(item, *result)->setMenu(sub);
                continue;
            }
            std::unique_ptr<QMenu> validSub = validatedContextualMenu(*sub, items);
            if (!validSub || validSub->actions().isEmpty())
                continue;
            validSub->setTitle(sub->title());
            QAction* copy = copyItem(item, *result);
            // The original item was not validated here, so its enabled state says nothing; with
            // entries left below it, it must open.
            copy->setEnabled(true);
            QMenu* owned = validSub.release();
            // The result takes ownership, because QAction::setMenu does not. Passing the flags
            // along matters: setParent alone would clear them, and the submenu would no longer be
            // a popup window.
            owned->setParent(result.get(), owned->windowFlags());
            copy->setMenu(owned);
            continue;
        }
        if (item->isSeparator()) {
            // Separator, disabled Cut, separator, Copy, separator comes out as Copy alone: the
            // first two separators meet an empty result, and the last is removed after the loop.
            if (result->actions().isEmpty() || endsWithSeparator(*result))
                continue;
            result->addSeparator();
            continue;
        }
        items.validateItem(item);
        if (!item->isEnabled())
            continue;
        // An item with a view of its own makes one for each menu it is in.
        if (qobject_cast<QWidgetAction*>(item))
            result->addAction(item);
        else
            copyItem(item, *result);
    }
    if (result->actions().isEmpty())
        return nullptr;
    if (endsWithSeparator(*result))
        result->removeAction(result->actions().back());
    if (result->actions().isEmpty())
        return nullptr;
    if (result->actions().front()->isSeparator())
        result->removeAction(result->actions().front());
    if (result->actions().isEmpty())
        return nullptr;
    return result;
}

} // namespace controls
