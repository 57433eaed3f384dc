// SPDX-License-Identifier: MIT
// Finds who answers an action: an explicit target, else the first object
// from the first responder along nextResponder() that implements it, else
// the application-level responder. Sends actions and validates the items
// (menu items, toolbar buttons, layer buttons) that show them.
// Main thread only; holds responders it does not own.
#pragma once

#include "Responder.h"

#include <functional>

class ResponderChain {
public:
    using FirstResponderProvider = std::function<Responder*()>;

    ResponderChain() = default;
    explicit ResponderChain(FirstResponderProvider provider) : m_provider(std::move(provider)) {}

    void setFirstResponderProvider(FirstResponderProvider provider) { m_provider = std::move(provider); }
    // Asked last, after the chain (the application delegate's place).
    void setApplicationResponder(Responder* responder) { m_application = responder; }
    Responder* firstResponder() const;

    // The responder that would receive the action; nullptr when none.
    Responder* targetForAction(Action action, Responder* target = nullptr) const;
    // Sends the action; answers whether a responder received it.
    bool sendAction(Action action, Responder* target, void* sender) const;
    // Fills item from the receiving responder; disabled when nobody implements it.
    bool validate(Action action, ActionValidation& item, Responder* target = nullptr) const;

private:
    FirstResponderProvider m_provider;
    Responder* m_application = nullptr;
};
