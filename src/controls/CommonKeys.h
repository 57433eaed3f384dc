// SPDX-License-Identifier: MIT
// Plain questions about input events that many controllers ask: is Shift
// held, is this key press exactly Home or End. Also the pointing-finger
// cursor shown over links. Main thread, while handling events.
#pragma once

#include <QCursor>

class QInputEvent;
class QKeyEvent;

namespace controls {

bool isShiftDown(const QInputEvent& event);
// Home or End alone: an event that also carries typed characters is neither.
bool isHome(const QKeyEvent& event);
bool isEnd(const QKeyEvent& event);

// The shared pointing-finger cursor ("fingerCursor", hot spot (5, 0)).
const QCursor& handCursor();

} // namespace controls
