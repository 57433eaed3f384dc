// SPDX-License-Identifier: MIT
#include "Layer.h"

#include "AnimationClock.h"
#include "Animator.h"
#include "LayerDelegate.h"
#include "LayerHostWidget.h"
#include "Log.h"
#include "Transaction.h"

#include <algorithm>
#include <typeinfo>

// Implements a tree of layers in which a property has a model value, stored at once, and a
// presented value that moves towards it while an animation runs. A setter reads the presented
// value, stores the new model value and calls changeProperty, which may record an Animation and
// enter the layer in the Animator. The presented getters then interpolate from the recorded start
// to the current model value. Changes go through noteChanged, which raises version counters up to
// the root and tells the root's host. Parents own their sublayers, while m_superlayer is a plain
// back pointer.
struct Layer::Animation {
    LayerProperty property;
    AnimValue from;
    double begin;
    double duration;
    TimingCurve curve;
    std::vector<std::shared_ptr<Transaction::CompletionGroup>> groups;
};

Layer::Layer() = default;

// A sublayer or mask can outlive this layer when someone else holds a LayerPtr to it, so the back
// pointers are cleared here. layerGone keeps the Animator from visiting freed memory.
Layer::~Layer() {
    Animator::layerGone(this);
    for (auto& sub : m_sublayers)
        sub->m_superlayer = nullptr;
    if (m_mask)
        m_mask->m_superlayer = nullptr;
}

// ---- Setters: store the model value, then let changeProperty animate.

#define NB_LAYER_SET(member, value, prop)                                                                    \
    do {                                                                                                     \
        if (member == (value))                                                                               \
            return;                                                                                          \
        AnimValue old = presentedValueOf(prop);                                                              \
        member = (value);                                                                                    \
        changeProperty(prop, old);                                                                           \
    } while (0)

// Written out instead of using NB_LAYER_SET because the old model size is needed afterwards: a new
// origin alone leaves the sublayers as they are, while a new size resizes them and asks for
// layout.
void Layer::setBounds(const QRectF& bounds) {
    if (m_bounds == bounds)
        return;
    QSizeF oldSize = m_bounds.size();
    AnimValue old = presentedValueOf(LayerProperty::Bounds);
    m_bounds = bounds;
    changeProperty(LayerProperty::Bounds, old);
    if (oldSize != bounds.size())
        boundsSizeChanged(oldSize);
}

// Has to run after m_bounds holds the new size, because the sublayers read that from their
// superlayer and get only the old one passed in.
void Layer::boundsSizeChanged(QSizeF oldSize) {
    for (auto& sub : m_sublayers)
        sub->resizeWithOldSuperlayerSize(oldSize);
    // The new size is itself a change of geometry; what layout then changes
    // marks itself.
    m_needsLayout = true;
    noteChanged(LayerProperty::Bounds);
}

void Layer::setPosition(QPointF position) {
    NB_LAYER_SET(m_position, position, LayerProperty::Position);
}

void Layer::setAnchorPoint(QPointF anchor) {
    NB_LAYER_SET(m_anchorPoint, anchor, LayerProperty::AnchorPoint);
}

// Derived on each call, not stored: the anchor is moved to the origin, the transform applied there
// and the result moved to the position. Bounds of 100 x 50 at 0,0 with anchor 0.5,0.5, position
// 60,35 and no transform give a frame of 100 x 50 at 10,10. For a rotated layer it is the upright
// rectangle that encloses it.
QRectF Layer::frame() const {
    QPointF a(m_bounds.x() + m_anchorPoint.x() * m_bounds.width(),
              m_bounds.y() + m_anchorPoint.y() * m_bounds.height());
    QTransform t = QTransform::fromTranslate(-a.x(), -a.y()) * m_transform *
                   QTransform::fromTranslate(m_position.x(), m_position.y());
    return t.mapRect(m_bounds);
}

// Keeps the bounds origin and the anchor and solves for size and position. The transform is not
// taken into account, so frame() returns the same rectangle only when m_transform leaves it
// unchanged.
void Layer::setFrame(const QRectF& frame) {
    setBounds(QRectF(m_bounds.topLeft(), frame.size()));
    setPosition(QPointF(frame.x() + m_anchorPoint.x() * frame.width(),
                        frame.y() + m_anchorPoint.y() * frame.height()));
}

void Layer::setZPosition(double z) {
    NB_LAYER_SET(m_zPosition, z, LayerProperty::ZPosition);
}

void Layer::setTransform(const QTransform& transform) {
    NB_LAYER_SET(m_transform, transform, LayerProperty::Transform);
}

void Layer::setGeometryFlipped(bool flipped) {
    if (m_geometryFlipped == flipped)
        return;
    m_geometryFlipped = flipped;
    noteChanged();
}

void Layer::setHidden(bool hidden) {
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    noteChanged();
}

void Layer::setOpacity(double opacity) {
    NB_LAYER_SET(m_opacity, opacity, LayerProperty::Opacity);
}

void Layer::setMasksToBounds(bool masks) {
    if (m_masksToBounds == masks)
        return;
    m_masksToBounds = masks;
    noteChanged();
}

void Layer::setCornerRadius(double radius) {
    NB_LAYER_SET(m_cornerRadius, radius, LayerProperty::CornerRadius);
}

void Layer::setBorderWidth(double width) {
    NB_LAYER_SET(m_borderWidth, width, LayerProperty::BorderWidth);
}

void Layer::setBorderColor(const QColor& color) {
    NB_LAYER_SET(m_borderColor, color, LayerProperty::BorderColor);
}

void Layer::setBackgroundColor(const QColor& color) {
    NB_LAYER_SET(m_backgroundColor, color, LayerProperty::BackgroundColor);
}

void Layer::setContents(const QImage& image) {
    m_contents = image;
    noteChanged();
}

void Layer::setShadowColor(const QColor& color) {
    NB_LAYER_SET(m_shadowColor, color, LayerProperty::ShadowColor);
}

void Layer::setShadowOpacity(double opacity) {
    NB_LAYER_SET(m_shadowOpacity, opacity, LayerProperty::ShadowOpacity);
}

void Layer::setShadowOffset(QPointF offset) {
    NB_LAYER_SET(m_shadowOffset, offset, LayerProperty::ShadowOffset);
}

void Layer::setShadowRadius(double radius) {
    NB_LAYER_SET(m_shadowRadius, radius, LayerProperty::ShadowRadius);
}

#undef NB_LAYER_SET

void Layer::setMask(LayerPtr mask) {
    // Also matters when the same mask is set again: with its back pointer cleared,
    // removeFromSuperlayer below finds no parent and does not reset m_mask.
    if (m_mask)
        m_mask->m_superlayer = nullptr;
    m_mask = std::move(mask);
    if (m_mask) {
        m_mask->removeFromSuperlayer();
        m_mask->m_superlayer = this; // for geometry only; not a sublayer
    }
    noteChanged();
}

void Layer::setDelegate(LayerDelegate* delegate) {
    m_delegate = delegate;
    noteChanged();
}

// ---- Tree

void Layer::addSublayer(LayerPtr layer) {
    insertSublayer(std::move(layer), m_sublayers.size());
}

void Layer::insertSublayer(LayerPtr layer, size_t index) {
    if (!layer)
        return;
    // If the new layer were this one or an ancestor, the tree would become a ring of owning
    // pointers and the walks up to the root would not end.
    for (Layer* a = this; a; a = a->m_superlayer) {
        if (a == layer.get()) {
            platform::conditionFailed("a layer cannot become a sublayer of itself or of its own sublayers");
            return;
        }
    }
    layer->removeFromSuperlayer();
    // Clamped only after the removal, since a layer moved within the same parent first makes the
    // list shorter: with three sublayers, index 3 becomes 2.
    index = std::min(index, m_sublayers.size());
    layer->m_superlayer = this;
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->noteChanged();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = m_superlayer;
    if (!parent)
        return;
    // A mask has its parent in m_superlayer but is not in m_sublayers, so it is released from
    // m_mask instead.
    if (parent->m_mask.get() == this) {
        parent->m_mask.reset(); // may destroy this: touch nothing after
        parent->noteChanged();
        return;
    }
    // The host has to be told while m_superlayer is still set, because host() finds it by walking
    // up to the root.
    if (LayerHostWidget* h = host())
        h->layerRemoved(this);
    auto it = std::find_if(parent->m_sublayers.begin(), parent->m_sublayers.end(),
                           [this](const LayerPtr& p) { return p.get() == this; });
    if (it == parent->m_sublayers.end())
        return;
    LayerPtr keep = std::move(*it); // this stays alive until the end of this call
    parent->m_sublayers.erase(it);
    // The ancestors have lost content, so their versions rise; the host has already heard through
    // layerRemoved.
    for (Layer* a = parent; a; a = a->m_superlayer)
        ++a->m_subtreeVersion;
    m_superlayer = nullptr;
}

void Layer::removeAllSublayers() {
    // Taking the last one first spares moving the others, and removeFromSuperlayer tells the host
    // of each.
    while (!m_sublayers.empty())
        m_sublayers.back()->removeFromSuperlayer();
}

Layer* Layer::rootLayer() {
    Layer* l = this;
    while (l->m_superlayer)
        l = l->m_superlayer;
    return l;
}

// Only the root's m_host counts, so a tree that is not attached to a widget gives null;
// changeProperty then does not animate.
LayerHostWidget* Layer::host() {
    return rootLayer()->m_host;
}

// ---- Drawing and layout

void Layer::noteChanged(std::optional<LayerProperty> property) {
    // A change of opacity leaves this layer's own version alone and raises only those of its
    // ancestors, since its content stays the same and just its blending into the parent differs.
    // An empty property compares unequal to Opacity and so counts as a full change.
    if (property != LayerProperty::Opacity)
        ++m_subtreeVersion;
    Layer* root = this;
    while (root->m_superlayer) {
        root = root->m_superlayer;
        ++root->m_subtreeVersion;
    }
    if (root->m_host)
        root->m_host->layerChanged(this, isGeometry(property));
}

bool Layer::isGeometry(std::optional<LayerProperty> property) {
    return property == LayerProperty::Position || property == LayerProperty::Bounds ||
           property == LayerProperty::AnchorPoint || property == LayerProperty::Transform;
}

// QTransform's types are ordered, so anything up to TxScale has no rotation, shear or projection
// and is fully described by two scales and an offset. A mirrored matrix, with a negative scale, is
// upright too. For other matrices only the flag is set here.
Layer::DevicePlace Layer::DevicePlace::of(const QTransform& m) {
    DevicePlace place;
    place.upright = m.type() <= QTransform::TxScale;
    if (place.upright) {
        place.sx = m.m11();
        place.sy = m.m22();
        place.dx = m.dx();
        place.dy = m.dy();
    }
    return place;
}

void Layer::setNeedsDisplay() {
    noteChanged();
}

void Layer::setNeedsLayout() {
    m_needsLayout = true;
    noteChanged();
}

void Layer::layoutIfNeeded() {
    if (m_needsLayout) {
        // Cleared before the call, so that a setNeedsLayout made during layoutSublayers is kept
        // for the next pass.
        m_needsLayout = false;
        layoutSublayers();
    }
    // Goes by index and reads the size anew each time, because laying out a sublayer may change
    // this list, which would invalidate iterators.
    for (size_t i = 0; i < m_sublayers.size(); ++i)
        m_sublayers[i]->layoutIfNeeded();
}

void Layer::drawInContext(QPainter& painter) {
    if (m_delegate)
        m_delegate->drawLayer(*this, painter);
}

// typeid compares the dynamic type, so an instance of any subclass counts as drawing, even one
// that does not override drawInContext; a plain Layer draws only through its delegate.
bool Layer::drawsInContext() const {
    return m_delegate || typeid(*this) != typeid(Layer);
}

// Works from the model frame. Without an autoresizing mask the frame stays as it is.
void Layer::resizeWithOldSuperlayerSize(QSizeF oldSize) {
    if (!m_autoresizingMask || !m_superlayer)
        return;
    QSizeF newSize = m_superlayer->m_bounds.size();
    QRectF f = frame();
    auto axis = [](double pos, double size, double oldTotal, double delta, bool minFlex, bool sizeFlex,
                   bool maxFlex) -> std::pair<double, double> {
        // An axis is near margin, size and far margin. For an old total of 200 with position 20
        // and size 120, the far margin is 60. If size and far margin are flexible and the total
        // grows by 60, they share it 120 to 60: the size gains 40 and becomes 160, and the far
        // margin gets the other 20 without being returned.
        double minPart = pos, maxPart = oldTotal - pos - size;
        double flexTotal = (minFlex ? minPart : 0) + (sizeFlex ? size : 0) + (maxFlex ? maxPart : 0);
        int count = int(minFlex) + int(sizeFlex) + int(maxFlex);
        // Nothing flexible on this axis: the place is kept, and the division by count below cannot
        // meet a zero.
        if (count == 0)
            return {pos, size};
        // Share the change in proportion to the flexible parts, evenly when they are all zero.
        auto share = [&](bool flex, double part) {
            if (!flex)
                return 0.0;
            return flexTotal > 0 ? delta * part / flexTotal : delta / count;
        };
        return {pos + share(minFlex, minPart), size + share(sizeFlex, size)};
    };
    auto [x, w] = axis(f.x(), f.width(), oldSize.width(), newSize.width() - oldSize.width(),
                       m_autoresizingMask & MinXMargin, m_autoresizingMask & WidthSizable,
                       m_autoresizingMask & MaxXMargin);
    auto [y, h] = axis(f.y(), f.height(), oldSize.height(), newSize.height() - oldSize.height(),
                       m_autoresizingMask & MinYMargin, m_autoresizingMask & HeightSizable,
                       m_autoresizingMask & MaxYMargin);
    // Goes through setBounds, so a changed size carries on down to this layer's own sublayers, and
    // the change can animate like any other.
    setFrame(QRectF(x, y, w, h));
}

// ---- Animations

void Layer::setAction(LayerProperty property, std::optional<LayerAction> action) {
    // A stored nullopt is a choice too: it stops the property from animating, whereas a property
    // without an entry falls back to the transaction's duration and curve.
    m_actions[property] = action;
}

std::optional<LayerAction> Layer::actionForProperty(LayerProperty property) const {
    if (!layers::isAnimatable(property))
        return std::nullopt;
    // Disabled actions win over the layer's own table: a change made at once
    // must not animate, whatever the layer would otherwise do.
    if (Transaction::disableActions())
        return std::nullopt;
    auto it = m_actions.find(property);
    if (it != m_actions.end())
        return it->second;
    return LayerAction{Transaction::animationDuration(), Transaction::animationTimingCurve()};
}

// Expects the member to hold its new value already, while oldPresented was read before that. A
// change in mid-flight therefore starts from what is shown: an opacity on its way from 0 to 1 that
// shows 0.4 and is set back to 0 runs from 0.4 to 0.
void Layer::changeProperty(LayerProperty property, const AnimValue& oldPresented) {
    // Only layers on screen animate: a layer being built has nothing to move from.
    if (host()) {
        std::optional<LayerAction> action = actionForProperty(property);
        if (action && action->duration > 0) {
            // Keeps at most one animation per property, which lets animationFor stop at the first
            // match. The replaced animation also gives up its hold on its completion groups.
            std::erase_if(m_animations, [property](const Animation& a) { return a.property == property; });
            m_animations.push_back(Animation{property, oldPresented, AnimationClock::now(), action->duration,
                                             action->curve, Transaction::completionGroups()});
            Animator::layerStartedAnimating(this);
        }
    }
    noteChanged(property);
}

// The presented getters return the model values at once after this. The layer itself stays in the
// Animator's list until the next tick finds it without animations.
void Layer::removeAllAnimations() {
    if (m_animations.empty())
        return;
    m_animations.clear();
    noteChanged();
}

void Layer::noteAnimationFrame() {
    bool onlyOpacity = std::all_of(m_animations.begin(), m_animations.end(),
                                   [](const Animation& a) { return a.property == LayerProperty::Opacity; });
    // A pure fade is reported as an opacity change, so this layer's own version stays put. all_of
    // is true for an empty list, hence the extra check: without animations it counts as a full
    // change.
    noteChanged(onlyOpacity && !m_animations.empty() ? std::optional(LayerProperty::Opacity) : std::nullopt);
}

// The end moment itself counts as over, like t >= 1 in presentedValue: begun at 2.0 with a
// duration of 0.25, an animation is dropped at 2.25.
bool Layer::pruneAnimations(double now) {
    std::erase_if(m_animations, [now](const Animation& a) { return now >= a.begin + a.duration; });
    return !m_animations.empty();
}

const Layer::Animation* Layer::animationFor(LayerProperty property) const {
    for (const Animation& a : m_animations) {
        if (a.property == property)
            return &a;
    }
    return nullptr;
}

AnimValue Layer::presentedValue(LayerProperty property, const AnimValue& model) const {
    const Animation* a = animationFor(property);
    if (!a)
        return model;
    // The duration is above 0, because changeProperty records no other animation. Begun 0.1 ago
    // with a duration of 0.4, an animation has t = 0.25, which the curve turns into the fraction
    // to interpolate by. One that has ended but is not yet pruned gives the model value.
    double t = (AnimationClock::now() - a->begin) / a->duration;
    if (t >= 1.0)
        return model;
    // The target is the current model value, which is why Animation stores only the start.
    return layers::interpolate(a->from, model, a->curve.valueAt(t));
}

AnimValue Layer::presentedValueOf(LayerProperty property) const {
    switch (property) {
    case LayerProperty::Bounds:
        return presentedValue(property, m_bounds);
    case LayerProperty::Position:
        return presentedValue(property, m_position);
    case LayerProperty::AnchorPoint:
        return presentedValue(property, m_anchorPoint);
    case LayerProperty::ZPosition:
        return presentedValue(property, m_zPosition);
    case LayerProperty::Transform:
        return presentedValue(property, m_transform);
    case LayerProperty::Opacity:
        return presentedValue(property, m_opacity);
    case LayerProperty::BackgroundColor:
        return presentedValue(property, m_backgroundColor);
    case LayerProperty::BorderColor:
        return presentedValue(property, m_borderColor);
    case LayerProperty::BorderWidth:
        return presentedValue(property, m_borderWidth);
    case LayerProperty::CornerRadius:
        return presentedValue(property, m_cornerRadius);
    case LayerProperty::ShadowOpacity:
        return presentedValue(property, m_shadowOpacity);
    case LayerProperty::ShadowOffset:
        return presentedValue(property, m_shadowOffset);
    case LayerProperty::ShadowRadius:
        return presentedValue(property, m_shadowRadius);
    case LayerProperty::ShadowColor:
        return presentedValue(property, m_shadowColor);
    case LayerProperty::Hidden:
    case LayerProperty::Contents:
        break;
    }
    // Reached for Hidden and Contents, which have no presented value here; the 0.0 only fills the
    // variant.
    return 0.0;
}

// Without animations the variant is skipped altogether. In these getters the type given to
// std::get must match the member that presentedValueOf passes on, or it throws.
QRectF Layer::presentedBounds() const {
    return m_animations.empty() ? m_bounds : std::get<QRectF>(presentedValueOf(LayerProperty::Bounds));
}
QPointF Layer::presentedPosition() const {
    return m_animations.empty() ? m_position : std::get<QPointF>(presentedValueOf(LayerProperty::Position));
}
QPointF Layer::presentedAnchorPoint() const {
    return m_animations.empty() ? m_anchorPoint
                                : std::get<QPointF>(presentedValueOf(LayerProperty::AnchorPoint));
}
QTransform Layer::presentedTransform() const {
    return m_animations.empty() ? m_transform
                                : std::get<QTransform>(presentedValueOf(LayerProperty::Transform));
}
double Layer::presentedOpacity() const {
    return m_animations.empty() ? m_opacity : std::get<double>(presentedValueOf(LayerProperty::Opacity));
}
QColor Layer::presentedBackgroundColor() const {
    return m_animations.empty() ? m_backgroundColor
                                : std::get<QColor>(presentedValueOf(LayerProperty::BackgroundColor));
}
QColor Layer::presentedBorderColor() const {
    return m_animations.empty() ? m_borderColor
                                : std::get<QColor>(presentedValueOf(LayerProperty::BorderColor));
}
double Layer::presentedBorderWidth() const {
    return m_animations.empty() ? m_borderWidth
                                : std::get<double>(presentedValueOf(LayerProperty::BorderWidth));
}
double Layer::presentedCornerRadius() const {
    return m_animations.empty() ? m_cornerRadius
                                : std::get<double>(presentedValueOf(LayerProperty::CornerRadius));
}
double Layer::presentedShadowOpacity() const {
    return m_animations.empty() ? m_shadowOpacity
                                : std::get<double>(presentedValueOf(LayerProperty::ShadowOpacity));
}

// ---- Geometry

namespace {

// Maps a layer's own coordinates to its superlayer's. QTransform products apply the left factor
// first, so the order is anchor to origin, transform, then position; swapped, the layer would not
// turn and scale about its anchor.
QTransform placement(const QRectF& bounds, QPointF anchor, const QTransform& transform, QPointF position,
                     const Layer* superlayer, const QRectF& superBounds) {
    QPointF a(bounds.x() + anchor.x() * bounds.width(), bounds.y() + anchor.y() * bounds.height());
    QTransform t = QTransform::fromTranslate(-a.x(), -a.y()) * transform *
                   QTransform::fromTranslate(position.x(), position.y());
    // A flipped superlayer mirrors y within its bounds, to 2 * top + height - y: with a top of 0
    // and a height of 100, 30 becomes 70.
    if (superlayer && superlayer->isGeometryFlipped())
        t *= QTransform(1, 0, 0, -1, 0, 2 * superBounds.y() + superBounds.height());
    return t;
}

} // namespace

QTransform Layer::transformToSuperlayer() const {
    return placement(m_bounds, m_anchorPoint, m_transform, m_position, m_superlayer,
                     m_superlayer ? m_superlayer->m_bounds : QRectF());
}

// Takes the superlayer's presented bounds as well, since the flip depends on their height while
// that animates.
QTransform Layer::presentedTransformToSuperlayer() const {
    return placement(presentedBounds(), presentedAnchorPoint(), presentedTransform(), presentedPosition(),
                     m_superlayer, m_superlayer ? m_superlayer->presentedBounds() : QRectF());
}

// Null, or a layer that is not above this one, gives the transform to the space around the root;
// the layer itself gives the identity.
QTransform Layer::transformToAncestor(const Layer* ancestor) const {
    QTransform t;
    for (const Layer* l = this; l && l != ancestor; l = l->m_superlayer)
        t *= l->transformToSuperlayer();
    return t;
}

// Goes by way of the space around the root, so both layers need to be in the same tree for the
// result to have a meaning. A null other asks for that space itself.
QPointF Layer::convertPointTo(QPointF point, const Layer* other) const {
    QPointF inRootSpace = transformToAncestor(nullptr).map(point);
    if (!other)
        return inRootSpace;
    return other->transformToAncestor(nullptr).inverted().map(inRootSpace);
}

QPointF Layer::convertPointFrom(QPointF point, const Layer* other) const {
    QPointF inRootSpace = other ? other->transformToAncestor(nullptr).map(point) : point;
    return transformToAncestor(nullptr).inverted().map(inRootSpace);
}

// Joins both steps into one matrix before mapping, so a rotated rectangle is enclosed once, not
// once per step.
QRectF Layer::convertRectTo(const QRectF& rect, const Layer* other) const {
    QTransform t = transformToAncestor(nullptr);
    if (other)
        t *= other->transformToAncestor(nullptr).inverted();
    return t.mapRect(rect);
}

// Left and top edges belong to the layer, right and bottom do not, so of two layers side by side
// only one takes a point on the shared edge.
bool Layer::containsPoint(QPointF point) const {
    return point.x() >= m_bounds.left() && point.x() < m_bounds.right() && point.y() >= m_bounds.top() &&
           point.y() < m_bounds.bottom();
}

std::vector<Layer*> Layer::sublayersInPaintOrder() const {
    std::vector<Layer*> order;
    order.reserve(m_sublayers.size());
    bool anyZ = false;
    for (const LayerPtr& l : m_sublayers) {
        order.push_back(l.get());
        anyZ = anyZ || l->m_zPosition != 0;
    }
    // The sort is stable, so layers with equal z keep their order in m_sublayers; when all are at
    // 0 that order already holds.
    if (anyZ)
        std::stable_sort(order.begin(), order.end(),
                         [](const Layer* a, const Layer* b) { return a->m_zPosition < b->m_zPosition; });
    return order;
}

// The point is in the superlayer's coordinates and is tested against model values, not presented
// ones. Outside the bounds the search ends, so a part of a sublayer that sticks out is not hit,
// whatever m_masksToBounds says.
Layer* Layer::hitTest(QPointF point) {
    if (m_hidden)
        return nullptr;
    bool invertible = false;
    QTransform toLocal = transformToSuperlayer().inverted(&invertible);
    // A transform that flattens the layer, such as a scale of 0, has no inverse and leaves no area
    // to hit.
    if (!invertible)
        return nullptr;
    QPointF local = toLocal.map(point);
    if (!containsPoint(local))
        return nullptr;
    std::vector<Layer*> order = sublayersInPaintOrder();
    // Runs against the paint order, so the layer painted last, on top, is asked first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (Layer* hit = (*it)->hitTest(local))
            return hit;
    }
    return this;
}
