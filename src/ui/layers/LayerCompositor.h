// SPDX-License-Identifier: MIT
// Paints a layer tree with QPainter in device pixels: backgrounds, contents,
// own drawing, sublayers, borders, and, through an offscreen image, group
// opacity, masks and shadows. Records for every layer the device area its
// subtree covered, which the host uses to repaint only what changed.
// Main thread only; holds no state between calls.
#pragma once

#include <QRect>
#include <QRectF>
#include <QTransform>

class Layer;
class QPainter;

class LayerCompositor {
public:
    // deviceTransform maps the layer's superlayer space into device pixels;
    // clip (device pixels) only skips work, it does not change any pixel.
    // record: remember the covered areas (the host's own repaints do).
    // recordsFresh: the areas remembered by the last call still hold (nothing
    // changed since), so subtrees away from clip are skipped.
    static void paint(Layer& layer, QPainter& painter, const QTransform& deviceTransform, const QRect& clip,
                      bool record = true, bool recordsFresh = false);
    // The device area the subtree covers now (presented values), with a margin
    // for antialiasing and shadows.
    static QRectF subtreeDeviceRect(const Layer& layer, const QTransform& deviceTransform);
    // The presented transform from layer into device pixels given the root's.
    static QTransform presentedDeviceTransform(const Layer& layer, const QTransform& rootSuperToDevice);
};
