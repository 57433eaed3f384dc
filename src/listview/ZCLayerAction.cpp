// SPDX-License-Identifier: MIT
#include "ZCLayerAction.h"

#include "Responder.h"
#include "ResponderChain.h"

namespace listview {

// Hands the action to the chain if there is one; without it, performs the action directly, but
// only on a target that implements it.
bool sendLayerAction(ResponderChain* chain, Action action, Responder* target, void* sender) {
    if (action.isNull())
        return false;
    if (chain)
        return chain->sendAction(action, target, sender);
    if (!target || !target->implements(action))
        return false;
    target->perform(action, sender);
    return true;
}

} // namespace listview
