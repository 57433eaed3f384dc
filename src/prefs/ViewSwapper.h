// SPDX-License-Identifier: MIT
// Puts one view in place of another inside the same parent and resizes the
// window by the difference in height, keeping the window's top edge where it
// is. The swap is immediate: the incoming view takes the outgoing view's
// place and the outgoing view is hidden (kept, to be brought back later).
//
// Main thread only; owns nothing.
#pragma once

class QWidget;

class ViewSwapper {
public:
    // Editing inside `out` ends, `in` takes its place (same parent, same
    // origin) and the window (when asked) grows or shrinks by in's height
    // minus out's height.
    void swapView(QWidget* out, QWidget* in, bool resizeWindow);
    // When the keyboard focus lies inside `view`, the focus leaves it so a
    // field being typed in hands its text over first.
    static void resignKeyInViewIfNeeded(QWidget* view);
    bool isSwapping() const { return m_isSwapping; }

private:
    bool m_isSwapping = false;
};
