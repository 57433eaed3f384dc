// SPDX-License-Identifier: MIT
#include "ZCMainThreadCheck.h"

#include "Log.h"

namespace listview {

// Builds the message only off the main thread; a call on it costs just the test.
void checkMainThread(const char* function) {
    if (!platform::isMainThread())
        platform::conditionFailed(
            platform::formatString("%s should only be called on main thread", function));
}

} // namespace listview
