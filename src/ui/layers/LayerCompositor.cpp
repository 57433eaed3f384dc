// SPDX-License-Identifier: MIT
#include "LayerCompositor.h"

#include "Layer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace {

// True while the areas recorded for this paint are current and the painter
// paints in device space, so that subtrees away from the clip can be skipped
// whole (not inside group images, which have their own space).
bool g_recordsValid = false;

// Content is drawn upright with y down from the top-left of the bounds,
// whatever the geometry: undo a flip the layer-to-device transform lacks.
QTransform contentTransform(const QRectF& b, const QTransform& m) {
    bool deviceFlipsY = m.determinant() < 0;
    QTransform f = deviceFlipsY ? QTransform(1, 0, 0, -1, b.x(), b.y() + b.height())
                                : QTransform::fromTranslate(b.x(), b.y());
    return f * m;
}

QPainterPath shapeOf(const QRectF& b, double radius) {
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(b, radius, radius);
    else
        path.addRect(b);
    return path;
}

double ownMargin(const Layer& layer) {
    double margin = 2.0; // antialiased edges
    if (layer.presentedShadowOpacity() > 0) {
        QPointF o = layer.shadowOffset();
        margin += layer.shadowRadius() * 2 + std::max(std::fabs(o.x()), std::fabs(o.y()));
    }
    return margin;
}

bool needsOffscreen(const Layer& layer, double opacity) {
    if (layer.mask() || layer.presentedShadowOpacity() > 0)
        return true;
    if (opacity < 1.0) {
        for (const LayerPtr& s : layer.sublayers()) {
            if (!s->isHidden())
                return true;
        }
    }
    return false;
}

// A box blur of the alpha channel, three passes: close to a Gaussian of the radius.
void blurAlpha(QImage& img, int radius) {
    if (radius <= 0)
        return;
    int w = img.width(), h = img.height();
    std::vector<int> line(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto px = [&](int i) -> QRgb& {
                int x = horizontal ? i : o, y = horizontal ? o : i;
                return reinterpret_cast<QRgb*>(img.scanLine(y))[x];
            };
            for (int i = 0; i < inner; ++i)
                line[static_cast<size_t>(i)] = qAlpha(px(i));
            int sum = 0, span = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[static_cast<size_t>(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                int a = sum / span;
                px(i) = qRgba(0, 0, 0, a);
                int add = i + radius + 1, drop = i - radius;
                sum += (add < inner ? line[static_cast<size_t>(add)] : 0) -
                       (drop >= 0 ? line[static_cast<size_t>(drop)] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

void paintLayer(Layer& layer, QPainter& painter, const QTransform& superToDevice, const QRect& clip,
                bool asGroup);

void paintContentAndSublayers(Layer& layer, QPainter& painter, const QTransform& m, const QRect& clip) {
    QRectF b = layer.presentedBounds();
    QRectF deviceRect = m.mapRect(b);
    bool visible = deviceRect.intersects(clip);
    double radius = layer.presentedCornerRadius();
    if (visible) {
        QColor bg = layer.presentedBackgroundColor();
        if (bg.isValid() && bg.alpha() > 0) {
            painter.setTransform(m);
            // A rounding under half a device pixel cannot be seen, and building
            // the rounded path costs more than filling it (the small bars of
            // running spinners, many of them animating at once).
            if (radius * std::sqrt(std::fabs(m.determinant())) >= 0.5) {
                painter.fillPath(shapeOf(b, radius), bg);
            } else if (m.type() <= QTransform::TxScale) {
                // An upright rectangle cut at whole device pixels covers the
                // pixels it keeps exactly as the whole one does, so only the
                // part inside the area is filled (a wide row behind a small
                // change).
                QRectF kept = deviceRect.intersected(QRectF(clip));
                painter.setTransform(QTransform());
                painter.fillRect(kept, bg);
                painter.setTransform(m);
            } else {
                painter.fillRect(b, bg);
            }
        }
        QTransform c = contentTransform(b, m);
        if (!layer.contents().isNull()) {
            painter.setTransform(c);
            painter.drawImage(QRectF(0, 0, b.width(), b.height()), layer.contents());
        }
        painter.setTransform(c);
        layer.setContentFlipped(m.determinant() < 0);
        layer.drawInContext(painter);
    }
    std::vector<Layer*> subs = layer.sublayersInPaintOrder();
    if (!subs.empty()) {
        bool clipped = layer.masksToBounds();
        if (clipped) {
            painter.save();
            painter.setTransform(m);
            painter.setClipPath(shapeOf(b, radius), Qt::IntersectClip);
        }
        for (Layer* sub : subs)
            paintLayer(*sub, painter, m, clip, false);
        if (clipped)
            painter.restore();
    }
    double bw = layer.presentedBorderWidth();
    if (visible && bw > 0) {
        // Borders lie inside the bounds, above the sublayers.
        painter.setTransform(m);
        QPen pen(layer.presentedBorderColor(), bw);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QRectF inner = b.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
        if (radius > 0)
            painter.drawRoundedRect(inner, std::max(0.0, radius - bw / 2), std::max(0.0, radius - bw / 2));
        else
            painter.drawRect(inner);
        painter.setPen(Qt::NoPen);
    }
}

// Stores the device area of every subtree, bottom-up in one walk.
QRectF recordPainted(Layer& layer, const QTransform& superToDevice) {
    Layer::HostState& st = layer.hostState();
    st.painted = true;
    if (layer.isHidden()) {
        st.paintedRect = QRectF();
        return st.paintedRect;
    }
    QTransform m = layer.presentedTransformToSuperlayer() * superToDevice;
    st.paintedBounds = layer.presentedBounds();
    st.paintedPlace = Layer::DevicePlace::of(m);
    double margin = ownMargin(layer);
    QRectF all = m.mapRect(st.paintedBounds).adjusted(-margin, -margin, margin, margin);
    QRectF own = all;
    for (const LayerPtr& sub : layer.sublayers())
        all |= recordPainted(*sub, m);
    st.paintedRect = layer.masksToBounds() ? own : all;
    return st.paintedRect;
}

void paintLayer(Layer& layer, QPainter& painter, const QTransform& superToDevice, const QRect& clip,
                bool asGroup) {
    if (layer.isHidden())
        return;
    if (g_recordsValid && layer.hostState().painted &&
        !layer.hostState().paintedRect.intersects(QRectF(clip)))
        return;
    double opacity = layer.presentedOpacity();
    if (opacity <= 0)
        return;
    QTransform m = layer.presentedTransformToSuperlayer() * superToDevice;
    if (asGroup || !needsOffscreen(layer, opacity)) {
        if (!asGroup && !layer.groupImage().image.isNull())
            layer.groupImage() = Layer::GroupImage(); // no longer faded: free the image
        double saved = painter.opacity();
        if (!asGroup)
            painter.setOpacity(saved * opacity);
        paintContentAndSublayers(layer, painter, m, clip);
        painter.setOpacity(saved);
        return;
    }
    // Group: draw the whole subtree once into an image (never cut by the
    // clip, so a partial repaint gives the same pixels), then composite.
    QRect area = LayerCompositor::subtreeDeviceRect(layer, superToDevice).toAlignedRect();
    QRect deviceArea =
        painter.device() ? QRect(0, 0, painter.device()->width(), painter.device()->height()) : area;
    area &= deviceArea.adjusted(-64, -64, 64, 64);
    if (area.isEmpty())
        return;
    // A faded subtree whose picture has not changed is composited from its
    // kept image (a fading row is drawn once, then only faded).
    Layer::GroupImage& kept = layer.groupImage();
    if (kept.image.isNull() || kept.version != layer.subtreeVersion() ||
        kept.deviceTransform != superToDevice || kept.image.size() != area.size()) {
        QImage group(area.size(), QImage::Format_ARGB32_Premultiplied);
        group.fill(Qt::transparent);
        QPainter p(&group);
        p.setRenderHints(painter.renderHints());
        QTransform shift = QTransform::fromTranslate(-area.x(), -area.y());
        bool recordsValid = std::exchange(g_recordsValid, false);
        paintLayer(layer, p, superToDevice * shift, QRect(QPoint(0, 0), area.size()), true);
        if (const LayerPtr& mask = layer.mask()) {
            QImage maskImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            maskImage.fill(Qt::transparent);
            QPainter mp(&maskImage);
            mp.setRenderHints(painter.renderHints());
            paintLayer(*mask, mp, m * shift, QRect(QPoint(0, 0), area.size()), false);
            mp.end();
            p.resetTransform();
            p.setOpacity(1.0);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(0, 0, maskImage);
        }
        p.end();
        g_recordsValid = recordsValid;
        kept.image = std::move(group);
        kept.version = layer.subtreeVersion();
        kept.deviceTransform = superToDevice;
    }
    const QImage& group = kept.image;
    painter.save();
    painter.resetTransform();
    double shadowOpacity = layer.presentedShadowOpacity();
    if (shadowOpacity > 0) {
        QImage shadow = group.convertToFormat(QImage::Format_ARGB32);
        blurAlpha(shadow, static_cast<int>(std::lround(
                              layer.shadowRadius() *
                              std::sqrt(m.determinant() < 0 ? -m.determinant() : m.determinant()) / 2)));
        QImage tinted(shadow.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(layer.shadowColor());
        QPainter tp(&tinted);
        tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tp.drawImage(0, 0, shadow);
        tp.end();
        // The offset is in layer space (y up): map it as a vector.
        QPointF origin = m.map(QPointF(0, 0));
        QPointF offset = m.map(layer.shadowOffset()) - origin;
        double saved = painter.opacity();
        painter.setOpacity(saved * opacity * shadowOpacity);
        painter.drawImage(QPointF(area.x() + offset.x(), area.y() + offset.y()), tinted);
        painter.setOpacity(saved);
    }
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(area.topLeft(), group);
    painter.restore();
}

} // namespace

void LayerCompositor::paint(Layer& layer, QPainter& painter, const QTransform& deviceTransform,
                            const QRect& clip, bool record, bool recordsFresh) {
    painter.setPen(Qt::NoPen);
    if (record)
        recordPainted(layer, deviceTransform);
    g_recordsValid = record || recordsFresh;
    paintLayer(layer, painter, deviceTransform, clip, false);
    g_recordsValid = false;
    painter.resetTransform();
}

QRectF LayerCompositor::subtreeDeviceRect(const Layer& layer, const QTransform& superToDevice) {
    if (layer.isHidden())
        return {};
    QTransform m = layer.presentedTransformToSuperlayer() * superToDevice;
    QRectF b = layer.presentedBounds();
    double margin = ownMargin(layer);
    QRectF own = m.mapRect(b).adjusted(-margin, -margin, margin, margin);
    if (layer.masksToBounds())
        return own;
    QRectF all = own;
    for (const LayerPtr& sub : layer.sublayers())
        all |= subtreeDeviceRect(*sub, m);
    return all;
}

const QTransform& LayerCompositor::DeviceAreas::superToDevice(const Layer& layer) {
    return layer.superlayer() ? deviceTransform(*layer.superlayer()) : m_root;
}

const QTransform& LayerCompositor::DeviceAreas::deviceTransform(const Layer& layer) {
    if (auto found = m_transforms.find(&layer); found != m_transforms.end())
        return found->second;
    QTransform m = layer.presentedTransformToSuperlayer() * superToDevice(layer);
    return m_transforms.emplace(&layer, m).first->second;
}

QRectF LayerCompositor::DeviceAreas::subtreeRect(const Layer& layer) {
    if (layer.isHidden())
        return {};
    if (auto found = m_areas.find(&layer); found != m_areas.end())
        return found->second;
    const QTransform& m = deviceTransform(layer);
    double margin = ownMargin(layer);
    QRectF all = m.mapRect(layer.presentedBounds()).adjusted(-margin, -margin, margin, margin);
    if (!layer.masksToBounds()) {
        for (const LayerPtr& sub : layer.sublayers())
            all |= subtreeRect(*sub);
    }
    m_areas.emplace(&layer, all);
    return all;
}
