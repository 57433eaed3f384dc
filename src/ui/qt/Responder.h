// SPDX-License-Identifier: MIT
// An object in the responder chain: it says which actions it implements,
// validates them (enabled, title, check state) and performs them. The chain
// is walked from the first responder through nextResponder() to the first
// object that implements an action (ResponderChain). Main thread only;
// responders do not own their next responder.
#pragma once

#include "Action.h"

#include <QString>

#include <cstdint>

class Responder;

// What a validation may change about the item that shows an action.
struct ActionValidation {
    enum class State { Off, On, Mixed };
    bool enabled = true;
    QString title;            // preset to the item's current title
    State state = State::Off; // preset to the item's current state
    std::uint64_t tag = 0;    // the item's number, such as a text encoding's
    bool inToolBar = false;   // toolbar items keep some titles that menu items change
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual bool implements(Action action) const = 0;
    // Answers whether the action is enabled; may also set title and state.
    // The default enables every implemented action.
    virtual bool validate(Action action, ActionValidation& item) {
        (void)action;
        (void)item;
        return true;
    }
    // Runs the action; sender is the item or layer that sent it (may be null).
    virtual void perform(Action action, void* sender) = 0;

    Responder* nextResponder() const { return m_next; }
    void setNextResponder(Responder* next) { m_next = next; }

private:
    Responder* m_next = nullptr;
};
