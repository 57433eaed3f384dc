// SPDX-License-Identifier: MIT
#include "ZCControlScale.h"

#include "Layer.h"

#include <QGuiApplication>
#include <QScreen>

namespace listview {

// Asks for the primary screen's ratio at each call, unrounded; updateScale() applies it to a layer
// once.
double screenScaleFactor() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void updateScale(Layer& layer) {
    layer.setContentsScale(screenScaleFactor());
}

} // namespace listview
