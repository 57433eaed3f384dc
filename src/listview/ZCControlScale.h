// SPDX-License-Identifier: MIT
// The screen scale that row, column and control layers take as their
// contents scale when they are made: the primary screen's device pixel
// ratio, or 1 where there is no screen. Main thread only.
#pragma once

class Layer;

namespace listview {

double screenScaleFactor();
// Sets the layer's contents scale to the screen scale factor.
void updateScale(Layer& layer);

} // namespace listview
