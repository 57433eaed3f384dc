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

#include <memory_resource>
#include <unordered_map>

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

    // The device transforms and areas of many layers of one tree at one
    // moment, each layer's worked out once: a host's changed layers are
    // often nested (a row made afresh, its columns and their texts) and share
    // their superlayers. Transforms compose as painting composes them, from
    // the root down. Valid while nothing in the tree changes; main thread.
    class DeviceAreas {
    public:
        explicit DeviceAreas(const QTransform& rootSuperToDevice) : m_root(rootSuperToDevice) {}
        // The presented transform from layer's superlayer into device pixels.
        const QTransform& superToDevice(const Layer& layer);
        // From layer's own space into device pixels.
        const QTransform& deviceTransform(const Layer& layer);
        // subtreeDeviceRect of layer in its place.
        QRectF subtreeRect(const Layer& layer);

    private:
        QTransform m_root;
        // Hundreds of entries a frame, all let go of together.
        std::pmr::monotonic_buffer_resource m_memory;
        std::pmr::unordered_map<const Layer*, QTransform> m_transforms{&m_memory};
        std::pmr::unordered_map<const Layer*, QRectF> m_areas{&m_memory};
    };
};
