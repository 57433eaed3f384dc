// SPDX-License-Identifier: MIT
#include "ChangeMarks.h"

namespace platform {

// Replacing the listener and calling it share one mutex, so tellListener() cannot meet a
// half-replaced function.
void ChangeMarks::setListener(Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void ChangeMarks::tellListener() {
    std::lock_guard lock(m_mutex);
    if (m_listener)
        m_listener();
}

} // namespace platform
