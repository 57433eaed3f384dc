// SPDX-License-Identifier: MIT
#include "CommonKeys.h"

#include "ControlImages.h"

#include <QKeyEvent>
#include <QPixmap>

namespace controls {

namespace {

// A function key produces no printable character; one that does is typing.
bool onlyFunctionKey(const QKeyEvent& event) {
    const QString text = event.text();
    return text.isEmpty() || (text.size() == 1 && !text.at(0).isPrint());
}

} // namespace

bool isShiftDown(const QInputEvent& event) {
    return event.modifiers().testFlag(Qt::ShiftModifier);
}

bool isHome(const QKeyEvent& event) {
    return event.key() == Qt::Key_Home && onlyFunctionKey(event);
}

bool isEnd(const QKeyEvent& event) {
    return event.key() == Qt::Key_End && onlyFunctionKey(event);
}

const QCursor& handCursor() {
    static const QCursor cursor(QPixmap::fromImage(ControlImages::named("fingerCursor")), 5, 0);
    return cursor;
}

} // namespace controls
