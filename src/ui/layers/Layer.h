// SPDX-License-Identifier: MIT
// A node of the layer tree painted by LayerHostWidget, in the manner of a Core
// Animation layer. Geometry is y-up: a layer's anchor point (unit coordinates
// of its bounds) sits at its position in the superlayer, its transform turns
// about that point. Setters change the model value at once; when implicit
// animations are on (see Transaction) and the layer is shown by a host, the
// presented value moves to it over time. Hit testing and coordinate
// conversion read model values, painting reads presented values.
// Layers are shared (LayerPtr): a superlayer owns its sublayers. Main thread only.
#pragma once

#include "LayerProperty.h"
#include "TimingCurve.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Layer;
class LayerDelegate;
class LayerHostWidget;
class QPainter;
using LayerPtr = std::shared_ptr<Layer>;

// What a property change does: animate for duration with curve.
struct LayerAction {
    double duration = 0.25;
    TimingCurve curve = TimingCurve::defaultCurve();
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    // Autoresizing mask bits (kept with their stored values).
    enum Autoresizing : unsigned {
        MinXMargin = 1,
        WidthSizable = 2,
        MaxXMargin = 4,
        MinYMargin = 8,
        HeightSizable = 16,
        MaxYMargin = 32
    };

    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static LayerPtr create() { return std::make_shared<Layer>(); }

    // Geometry (model values).
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF& bounds);
    QPointF position() const { return m_position; }
    void setPosition(QPointF position);
    QPointF anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(QPointF anchor);
    // The bounding box of the transformed bounds in the superlayer.
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z);
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform& transform);
    bool isGeometryFlipped() const { return m_geometryFlipped; }
    // Sublayer geometry is y-down inside this layer; content stays upright.
    void setGeometryFlipped(bool flipped);
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }

    // Appearance.
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    const QImage& contents() const { return m_contents; }
    // Drawn upright, scaled to the bounds.
    void setContents(const QImage& image);
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale) { m_contentsScale = scale; }
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& color);
    double shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(double opacity);
    QPointF shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(QPointF offset);
    double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double radius);
    // The mask's alpha (in this layer's coordinates) limits the layer and its sublayers.
    const LayerPtr& mask() const { return m_mask; }
    void setMask(LayerPtr mask);
    bool needsDisplayOnBoundsChange() const { return m_needsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool needs) { m_needsDisplayOnBoundsChange = needs; }
    LayerDelegate* delegate() const { return m_delegate; }
    void setDelegate(LayerDelegate* delegate);
    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    // Tree.
    Layer* superlayer() const { return m_superlayer; }
    const std::vector<LayerPtr>& sublayers() const { return m_sublayers; }
    void addSublayer(LayerPtr layer);
    void insertSublayer(LayerPtr layer, size_t index);
    void removeFromSuperlayer();
    void removeAllSublayers();
    // The layer at the top of this tree, and the host that shows it if any.
    Layer* rootLayer();
    LayerHostWidget* host();

    // Drawing and layout.
    void setNeedsDisplay();
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    // Lays out the sublayers; the default does nothing (autoresizing happens
    // when the bounds change).
    virtual void layoutSublayers() {}
    // Draws this layer's own content (after background, before sublayers),
    // in the upright coordinates LayerDelegate describes.
    virtual void drawInContext(QPainter& painter);
    // Whether drawInContext() may draw anything. By default a delegate or any
    // subclass may; a subclass that never draws there answers its own way, so
    // that a host can move it without repainting the area it covers.
    virtual bool drawsInContext() const;
    // True while drawing when the painter's y-down content space runs against
    // the layer's y-up geometry (the usual case); the compositor sets it.
    bool isContentFlipped() const { return m_contentFlipped; }
    void setContentFlipped(bool flipped) { m_contentFlipped = flipped; }

    // Implicit animations. A per-layer table: an entry with nothing disables
    // animation of that property, an action replaces the transaction's
    // duration and curve; a transaction that disables actions wins over both.
    void setAction(LayerProperty property, std::optional<LayerAction> action);
    // The action for a change of property; nothing means change at once.
    virtual std::optional<LayerAction> actionForProperty(LayerProperty property) const;
    bool hasAnimations() const { return !m_animations.empty(); }
    void removeAllAnimations();

    // Presented values (what is on screen at AnimationClock::now()).
    QRectF presentedBounds() const;
    QPointF presentedPosition() const;
    QPointF presentedAnchorPoint() const;
    QTransform presentedTransform() const;
    double presentedOpacity() const;
    QColor presentedBackgroundColor() const;
    QColor presentedBorderColor() const;
    double presentedBorderWidth() const;
    double presentedCornerRadius() const;
    double presentedShadowOpacity() const;

    // Geometry mapping (model values). The transform maps this layer's
    // coordinates into the superlayer's.
    QTransform transformToSuperlayer() const;
    QTransform presentedTransformToSuperlayer() const;
    // Maps into ancestor's coordinates; nullptr means the root layer's
    // superlayer space (what hitTest of the root expects).
    QTransform transformToAncestor(const Layer* ancestor) const;
    QPointF convertPointTo(QPointF point, const Layer* other) const;
    QPointF convertPointFrom(QPointF point, const Layer* other) const;
    QRectF convertRectTo(const QRectF& rect, const Layer* other) const;
    bool containsPoint(QPointF point) const;
    // The deepest visible layer under point, given in the superlayer's
    // coordinates; nullptr when point is outside this layer.
    Layer* hitTest(QPointF point);

    // Sublayers in painting order (zPosition, then insertion).
    std::vector<Layer*> sublayersInPaintOrder() const;

    // Animator and host bookkeeping.
    bool pruneAnimations(double now); // drops finished ones; true while any run
    void noteAnimationFrame();
    // Marks the layer for repainting. A change of the layer's own opacity
    // leaves the picture of its subtree valid (a faded group keeps its image).
    void noteChanged(std::optional<LayerProperty> property = std::nullopt);
    // Position, bounds, anchor point or transform: what moves the layer
    // without changing what it draws.
    static bool isGeometry(std::optional<LayerProperty> property);
    // Grows with every change inside the subtree that alters its picture.
    uint64_t subtreeVersion() const { return m_subtreeVersion; }
    // The image of the subtree kept while the layer is drawn as a faded group.
    struct GroupImage {
        QImage image;
        QTransform deviceTransform;
        uint64_t version = 0;
    };
    GroupImage& groupImage() { return m_groupImage; }
    // Where the layer's own space lay on the device when last painted: scale
    // and offset of an upright map, the only kind compared.
    struct DevicePlace {
        double sx = 0, sy = 0, dx = 0, dy = 0;
        bool upright = false;
        static DevicePlace of(const QTransform& m);
        bool operator==(const DevicePlace& o) const {
            return upright && o.upright && sx == o.sx && sy == o.sy && dx == o.dx && dy == o.dy;
        }
    };
    struct HostState {
        QRectF paintedRect;             // device area the subtree covered when last painted
        QRectF paintedBounds;           // presented bounds when last painted
        DevicePlace paintedPlace;       // the layer's space on the device when last painted
        const void* queuedBy = nullptr; // the host whose change list holds the layer
        bool painted = false;
        bool onlyMoved = false; // every change since queued was one of geometry
    };
    HostState& hostState() { return m_hostState; }

protected:
    void changeProperty(LayerProperty property, const AnimValue& oldPresented);
    virtual void boundsSizeChanged(QSizeF oldSize);

private:
    friend class LayerHostWidget;
    struct Animation;
    const Animation* animationFor(LayerProperty property) const;
    AnimValue presentedValue(LayerProperty property, const AnimValue& model) const;
    AnimValue presentedValueOf(LayerProperty property) const;
    void resizeWithOldSuperlayerSize(QSizeF oldSize);
    void attachTo(Layer* superlayer);

    QRectF m_bounds;
    QPointF m_position;
    QPointF m_anchorPoint{0.5, 0.5};
    double m_zPosition = 0;
    QTransform m_transform;
    bool m_geometryFlipped = false;
    unsigned m_autoresizingMask = 0;
    bool m_hidden = false;
    double m_opacity = 1.0;
    bool m_masksToBounds = false;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    QColor m_borderColor{Qt::black};
    QColor m_backgroundColor; // invalid: none
    QImage m_contents;
    double m_contentsScale = 1.0;
    QColor m_shadowColor{Qt::black};
    double m_shadowOpacity = 0;
    QPointF m_shadowOffset{0, -3};
    double m_shadowRadius = 3;
    LayerPtr m_mask;
    bool m_needsDisplayOnBoundsChange = false;
    bool m_needsLayout = false;
    bool m_contentFlipped = true;
    LayerDelegate* m_delegate = nullptr;
    std::string m_name;

    Layer* m_superlayer = nullptr;
    std::vector<LayerPtr> m_sublayers;
    LayerHostWidget* m_host = nullptr; // set on a host's root only

    std::map<LayerProperty, std::optional<LayerAction>> m_actions;
    std::vector<Animation> m_animations;
    HostState m_hostState;
    uint64_t m_subtreeVersion = 0;
    GroupImage m_groupImage;
};
