// SPDX-License-Identifier: MIT
// Sends the action of a layer control the way a click does: to the target
// when one is given, else along the responder chain (first responder, its
// next responders, then the application responder), with the layer as the
// sender. Answers whether a responder received the action: a control whose
// action reaches no one leaves the click to the row below. Main thread only.
#pragma once

#include "Action.h"

class Responder;
class ResponderChain;

namespace listview {

// chain may be null: then only an explicit target can receive the action.
bool sendLayerAction(ResponderChain* chain, Action action, Responder* target, void* sender);

} // namespace listview
