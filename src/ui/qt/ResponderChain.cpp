// SPDX-License-Identifier: MIT
#include "ResponderChain.h"

// Finds the object that acts for an action and has it validate or perform it. Both sendAction()
// and validate() go through targetForAction(), so the same search decides who enables an item and
// who runs it. The application object comes last, after the chain.
Responder* ResponderChain::firstResponder() const {
    return m_provider ? m_provider() : nullptr;
}

Responder* ResponderChain::targetForAction(Action action, Responder* target) const {
    if (action.isNull())
        return nullptr;
    // An explicit target is asked alone, with no fallback to the chain.
    if (target)
        return target->implements(action) ? target : nullptr;
    int guard = 0; // a mistaken cycle in the chain must not hang the menu
    for (Responder* r = firstResponder(); r && guard < 1000; r = r->nextResponder(), ++guard) {
        if (r->implements(action))
            return r;
    }
    if (m_application && m_application->implements(action))
        return m_application;
    return nullptr;
}

bool ResponderChain::sendAction(Action action, Responder* target, void* sender) const {
    Responder* r = targetForAction(action, target);
    if (!r)
        return false;
    r->perform(action, sender);
    return true;
}

bool ResponderChain::validate(Action action, ActionValidation& item, Responder* target) const {
    Responder* r = targetForAction(action, target);
    // Without a target the item is disabled and its title and state stay as preset.
    item.enabled = r ? r->validate(action, item) : false;
    return item.enabled;
}
