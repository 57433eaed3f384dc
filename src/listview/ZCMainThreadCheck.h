// SPDX-License-Identifier: MIT
// The check the drawing controls make before they redraw: off the main
// thread it logs "CONDITION FAILED: <function> should only be called on main
// thread"; the caller goes on all the same. Callable from any thread.
#pragma once

namespace listview {

void checkMainThread(const char* function);

} // namespace listview
