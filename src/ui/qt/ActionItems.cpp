// SPDX-License-Identifier: MIT
#include "ActionItems.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

namespace {
// Keeps QActions in step with the responder chain. An item carries its Action's id as a dynamic
// property; validateItem reads it back, asks the chain about it and copies the answer onto the
// item. Menus, toolbars, key presses and the trigger itself lead to that one method, so an item is
// checked again right before its action is sent. QPointer guards let items, menus and toolbars be
// destroyed independently of this object.
const char* const kActionProperty = "nbActionId";
const char* const kAttachedProperty = "nbActionItemsAttached";
} // namespace

ActionItems::ActionItems(ResponderChain& chain, QObject* parent) : QObject(parent), m_chain(chain) {
    // The shortcut map is asked after the focus object saw the override event.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool ActionItems::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Drops destroyed items first, since the loop below dereferences each pointer.
    std::erase_if(m_shortcutItems, [](const QPointer<QAction>& item) { return !item; });
    for (const QPointer<QAction>& item : m_shortcutItems) {
        // Any shortcut on the key: the map matches shifted variants too.
        const QKeySequence shortcut = item->shortcut();
        if (!shortcut.isEmpty() && shortcut[0].key() == key)
            validateItem(item);
    }
    // The event is not consumed: the focus object still has to get its chance to claim the key.
    return false;
}

QAction* ActionItems::makeAction(Action action, const QString& title, QObject* parent,
                                 const QKeySequence& shortcut, bool checkable) {
    auto* item = new QAction(title, parent);
    setActionOf(item, action);
    item->setShortcut(shortcut);
    item->setCheckable(checkable);
    if (!shortcut.isEmpty())
        m_shortcutItems.emplace_back(item);
    QPointer<QAction> guard(item);
    connect(item, &QAction::triggered, this, [this, action, guard] {
        // Validate again: a shortcut can fire while the item shows stale state.
        if (!guard)
            return;
        validateItem(guard);
        if (guard->isEnabled())
            m_chain.sendAction(action, nullptr, guard.data());
    });
    return item;
}

Action ActionItems::actionOf(const QAction* item) {
    if (!item)
        return Action();
    QVariant v = item->property(kActionProperty);
    if (!v.isValid())
        return Action();
    return Action::fromId(v.toUInt());
}

void ActionItems::setActionOf(QAction* item, Action action) {
    item->setProperty(kActionProperty, QVariant::fromValue<uint>(action.id()));
}

void ActionItems::validateItem(QAction* item) {
    Action action = actionOf(item);
    if (action.isNull())
        return;
    ActionValidation v;
    // The item's present title and state go in as defaults, so a field that validate leaves alone
    // comes back unchanged.
    v.title = item->text();
    v.state = item->isChecked() ? ActionValidation::State::On : ActionValidation::State::Off;
    // An item without data gives tag 0.
    v.tag = item->data().toULongLong();
    v.inToolBar = qobject_cast<QToolBar*>(item->parent()) != nullptr;
    m_chain.validate(action, v);
    item->setEnabled(v.enabled);
    if (!v.title.isEmpty() && v.title != item->text())
        item->setText(v.title);
    // A state other than off shows a check mark (mixed too: Qt has no dash).
    bool checked = v.state != ActionValidation::State::Off;
    // Only a checkable QAction can be checked. It stays checkable afterwards, so a later Off
    // removes the mark through setChecked.
    if (checked && !item->isCheckable())
        item->setCheckable(true);
    if (item->isCheckable())
        item->setChecked(checked);
}

void ActionItems::attachMenu(QMenu* menu) {
    if (!menu || menu->property(kAttachedProperty).toBool())
        return;
    // The mark keeps a menu from being connected twice, as validateMenu attaches each submenu
    // again every time it runs.
    menu->setProperty(kAttachedProperty, true);
    QPointer<QMenu> guard(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, guard] {
        if (guard)
            validateMenu(guard);
    });
}

void ActionItems::validateMenu(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        // A submenu's items wait until the submenu itself is about to show.
        if (QMenu* sub = item->menu())
            attachMenu(sub);
        else
            validateItem(item);
    }
}

void ActionItems::attachToolBar(QToolBar* toolBar, int intervalMs) {
    // The toolbar owns the timer, so the polling ends with it; the direct call below spares the
    // items a wait of one interval.
    auto* timer = new QTimer(toolBar);
    QPointer<QToolBar> guard(toolBar);
    connect(timer, &QTimer::timeout, this, [this, guard] {
        if (guard)
            validateToolBar(guard);
    });
    timer->start(intervalMs);
    validateToolBar(toolBar);
}

void ActionItems::validateToolBar(QToolBar* toolBar) {
    for (QAction* item : toolBar->actions())
        validateItem(item);
}
