// SPDX-License-Identifier: MIT
#include "ZCProgressBarLayer.h"

#include "TransactionScope.h"
#include "ZCControlImages.h"
#include "ZCListAccessibility.h"

#include <cmath>

namespace {

// Composes a bar from six image layers and shows progress by placing three of them, with heights
// and positions laid out for a bar 12 high. The track pieces follow a change of width through
// their autoresizing masks. The fill pieces have no mask, so setProgress computes their place from
// the width, and boundsSizeChanged runs it again with the stored value after a resize.
LayerPtr piece(QRectF bounds, QPointF anchor, QPointF position, unsigned mask, const char* image) {
    LayerPtr l = Layer::create();
    l->setBounds(bounds);
    l->setAnchorPoint(anchor);
    l->setPosition(position);
    l->setAutoresizingMask(mask);
    l->setContents(ZCControlImages::named(image));
    return l;
}

} // namespace

ZCProgressBarLayer::ZCProgressBarLayer() {
    TransactionScope quiet(true);
    setBounds(QRectF(0, 0, 100, 12));
    // At the starting width of 100 the track pieces meet without a gap: 0 to 5, 5 to 95 and 95 to
    // 100. The masks keep it so at other widths.
    m_backLeft = piece(QRectF(0, 0, 5, 12), {0, 0.5}, {0, 6}, MaxXMargin, "progress-bar-back-left");
    m_backFill = piece(QRectF(0, 0, 90, 12), {0.5, 0.5}, {50, 6}, WidthSizable, "progress-bar-back");
    m_backRight = piece(QRectF(0, 0, 5, 12), {1, 0.5}, {100, 6}, MinXMargin, "progress-bar-back-right");
    m_leftCap = piece(QRectF(0, 0, 5, 12), {0, 0.5}, {1, 6}, MaxXMargin, "progress-bar-left");
    m_fill = piece(QRectF(0, 0, 0, 12), {0, 0.5}, {6, 6}, 0, "progress-bar");
    m_rightCap = piece(QRectF(0, 0, 6, 12), {0, 0.5}, {6, 6}, 0, "progress-bar-right");
    for (const LayerPtr& l : {m_backLeft, m_backFill, m_backRight, m_leftCap, m_fill, m_rightCap})
        addSublayer(l);
    m_leftCap->setHidden(true);
    m_fill->setHidden(true);
    m_rightCap->setHidden(true);
}

void ZCProgressBarLayer::setProgress(float progress) {
    const float previous = m_progress;
    m_progress = progress > 1 ? 1.0f : progress;
    // A resize passes the stored number back in, which moves the fill without announcing a new
    // value.
    if (m_progress != previous)
        ZCListAccessibility::valueChanged(*this);
    // Negated on purpose: each comparison with not-a-number is false, so this form hides the fill
    // for it too, where progress <= 0 would not.
    if (!(progress > 0)) {
        m_leftCap->setHidden(true);
        m_fill->setHidden(true);
        m_rightCap->setHidden(true);
        return;
    }
    m_leftCap->setHidden(false);
    m_fill->setHidden(false);
    m_rightCap->setHidden(false);
    // The 12 points left out make room for the caps and a free point at each end. With a width of
    // 100, progress 1 gives 88: the fill runs from 6 to 94 and the right cap from 93 to 99,
    // overlapping it by one point so that no seam shows.
    double w = std::floor((bounds().width() - 12) * static_cast<double>(m_progress));
    m_fill->setBounds(QRectF(0, 0, w, 12));
    m_rightCap->setPosition(QPointF(w + 5, 6));
}

void ZCProgressBarLayer::setImages(const std::array<std::string, 6>& names) {
    // The order must stay that of the names in the header, since the two lists are matched by
    // index.
    const LayerPtr* layers[] = {&m_backLeft, &m_backFill, &m_backRight, &m_leftCap, &m_fill, &m_rightCap};
    for (size_t i = 0; i < names.size(); ++i)
        (*layers[i])->setContents(ZCControlImages::named(names[i]));
}

void ZCProgressBarLayer::boundsSizeChanged(QSizeF oldSize) {
    Layer::boundsSizeChanged(oldSize);
    if (m_fill) // not while the constructor sets the first bounds
        setProgress(m_progress);
}
