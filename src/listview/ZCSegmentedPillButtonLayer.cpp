// SPDX-License-Identifier: MIT
#include "ZCSegmentedPillButtonLayer.h"

#include "ZCControlImages.h"
#include "ZCControlScale.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A copy of the image with a light line under its shapes, so it looks
// pressed into the pill.
QImage embossed(const QImage& image) {
    // A null image passes through unchanged and so keeps its place in the list, which holds later
    // images in step with their tags.
    if (image.isNull())
        return image;
    QImage light = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends this painter before the image it paints on is itself drawn below.
        QPainter p(&light);
        // SourceIn keeps the shape's alpha and replaces its colour: solid pixels become white at
        // 150 of 255, clear ones stay clear.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(light.rect(), QColor(255, 255, 255, 150));
    }
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
    // it.
    out.fill(Qt::transparent);
    // Set before the painter opens, so that it works in points: at a ratio of 2 the light copy
    // moves down by two pixels.
    out.setDevicePixelRatio(image.devicePixelRatio());
    QPainter p(&out);
    p.drawImage(QPointF(0, 1), light); // one point lower
    p.drawImage(QPointF(0, 0), image);
    return out;
}

QGradientStops normalGradient() {
    return {{0.0, QColor(245, 245, 245)}, {1.0, QColor(207, 207, 207)}};
}

// Dark at the top and light at the bottom, the reverse of the normal gradient, which makes a
// selected segment look pushed in.
QGradientStops selectedGradient() {
    return {{0.0, QColor(149, 149, 149)}, {1.0, QColor(225, 225, 225)}};
}

std::vector<platform::Value> stringValues(const std::vector<std::string>& strings) {
    return {strings.begin(), strings.end()};
}

} // namespace

ZCSegmentedPillButtonLayer::ZCSegmentedPillButtonLayer() {
    listview::updateScale(*this);
    setBorderWidth(1);
    setBorderColor(QColor(172, 172, 172));
    setMasksToBounds(true);
    // This also runs boundsSizeChanged, which sets the corner radius to 9.
    setBounds(QRectF(0, 0, 32, 18));
}

// The index must be below the number of images; it is not checked.
double ZCSegmentedPillButtonLayer::segmentWidth(size_t i) const {
    return ZCControlImages::pointSize(m_images[i]).width();
}

// Tags and selection stay as they are. They refer to segments by index, so an index beyond the new
// images draws nothing.
void ZCSegmentedPillButtonLayer::setImages(const std::vector<QImage>& images) {
    m_images.clear();
    for (const QImage& image : images)
        m_images.push_back(embossed(image));
    sizeToContents();
    setNeedsDisplay();
}

// Carries the selection over by tag, not by position: with b selected, changing a, b, c to b, d
// moves the selected index from 1 to 0. Selected tags missing from the new list are dropped, and
// so is the selection of a segment without a tag.
void ZCSegmentedPillButtonLayer::setTags(const std::vector<std::string>& tags) {
    if (tags == m_tags)
        return;
    m_tags = tags;
    IndexSet indexes;
    std::vector<std::string> kept;
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (std::find(m_selectedTags.begin(), m_selectedTags.end(), m_tags[i]) != m_selectedTags.end()) {
            indexes.insert(i);
            kept.push_back(m_tags[i]);
        }
    }
    setSelectedTags(kept);
    setSelectionIndexes(indexes);
}

// The assignment must stay between the two calls, so that observers can be told before and after
// it. No value differs from an empty set: valueForKey reports the first as a null value and the
// second as an empty array.
void ZCSegmentedPillButtonLayer::setSelectionIndexes(const std::optional<IndexSet>& indexes) {
    willChangeValue("selectionIndexes");
    m_selectionIndexes = indexes;
    didChangeValue("selectionIndexes");
    setNeedsDisplay();
}

// A tag that no segment has is stored all the same but selects nothing. The indexes change first,
// so an observer of selectionIndexes still reads the old tags.
void ZCSegmentedPillButtonLayer::setSelectedTags(const std::vector<std::string>& tags) {
    IndexSet indexes;
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (std::find(tags.begin(), tags.end(), m_tags[i]) != tags.end())
            indexes.insert(i);
    }
    setSelectionIndexes(indexes);
    willChangeValue("selectedTags");
    m_selectedTags = tags;
    didChangeValue("selectedTags");
}

// Writes the members directly, so observers get no notice, unlike with the setters.
void ZCSegmentedPillButtonLayer::clear() {
    m_selectionIndexes.reset();
    m_selectedTags.clear();
    setNeedsDisplay();
}

void ZCSegmentedPillButtonLayer::sizeToContents() {
    // Each segment takes its image, 12 points of padding and 1 for a dividing line; the 6 covers
    // the extra 3 at each rounded end. Two images 16 wide give 6 + 29 + 29 = 64.
    double w = 6;
    for (size_t i = 0; i < m_images.size(); ++i)
        w += segmentWidth(i) + 13;
    QRectF b = bounds();
    setBounds(QRectF(b.x(), b.y(), w, b.height()));
}

// For the second of two images 16 wide the result is 7 + 29 + 8 = 44. A segment that is found
// gives at least 7, so 0 can only mean that the tag has none.
double ZCSegmentedPillButtonLayer::locationOfSegmentWithTag(const std::string& tag) const {
    double x = 7;
    for (size_t i = 0; i < m_images.size() && i < m_tags.size(); ++i) {
        if (m_tags[i] == tag)
            return x + std::floor(segmentWidth(i) / 2);
        x += segmentWidth(i) + 13;
    }
    return 0;
}

platform::Value ZCSegmentedPillButtonLayer::valueForKey(std::string_view key) const {
    if (key == "selectedTags")
        return platform::Value(stringValues(m_selectedTags));
    if (key == "selectionIndexes") {
        if (!m_selectionIndexes)
            return platform::Value();
        platform::ValueArray indexes;
        for (size_t i : *m_selectionIndexes)
            indexes.emplace_back(static_cast<int64_t>(i));
        return platform::Value(std::move(indexes));
    }
    return platform::Observable::valueForKey(key);
}

bool ZCSegmentedPillButtonLayer::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)event;
    // Works on copies, because the setters called at the end overwrite both members.
    IndexSet indexes = m_selectionIndexes.value_or(IndexSet());
    std::vector<std::string> tags = m_selectedTags;
    // With images 16 wide the segments end at 33 and 62, so a click at x = 40 picks index 1.
    // Beyond the last end nothing is picked, and the event goes on to the superlayers.
    double boundary = 4;
    std::optional<size_t> clicked;
    for (size_t i = 0; i < m_images.size(); ++i) {
        boundary += segmentWidth(i) + 13;
        if (point.x() < boundary) {
            clicked = i;
            break;
        }
    }
    if (!clicked)
        return false;
    size_t i = *clicked;
    const std::string* tag = i < m_tags.size() ? &m_tags[i] : nullptr;
    if (indexes.count(i)) {
        indexes.erase(i);
        if (tag)
            std::erase(tags, *tag);
    } else {
        indexes.insert(i);
        // The latest selected tag goes to the front, so the list runs from newest to oldest click,
        // not in segment order.
        if (tag)
            tags.insert(tags.begin(), *tag);
    }
    // The order matters: setSelectedTags derives the indexes from tags alone and would lose a
    // selected segment that has none. The next call puts the full set back.
    setSelectedTags(tags);
    setSelectionIndexes(indexes);
    setNeedsDisplay();
    return true;
}

void ZCSegmentedPillButtonLayer::boundsSizeChanged(QSizeF oldSize) {
    Layer::boundsSizeChanged(oldSize);
    // drawInContext builds its shape from this radius, so it must be set before the repaint.
    setCornerRadius(bounds().height() / 2);
    setNeedsDisplay();
}

void ZCSegmentedPillButtonLayer::drawInContext(QPainter& painter) {
    QRectF b = bounds();
    double h = b.height();
    double x = 0;
    size_t n = m_images.size();
    // The layer clips its sublayers to its rounded bounds but not its own
    // drawing, so the fills keep to the rounded shape themselves.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, b.width(), h), cornerRadius(), cornerRadius());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < n; ++i) {
        QSizeF size = ZCControlImages::pointSize(m_images[i]);
        // The outer segments are 3 wider to make room for the rounded ends: with images 16 wide,
        // the first and last take 31 and those between 28. A single segment gets both extras.
        double w = size.width() + 12 + (i == 0 ? 3 : 0) + (i + 1 == n ? 3 : 0);
        bool selected = m_selectionIndexes && m_selectionIndexes->count(i);
        QLinearGradient g(0, 0, 0, h); // the painter is y down: the start at the top
        g.setStops(selected ? selectedGradient() : normalGradient());
        QPainterPath segment;
        segment.addRect(QRectF(x, 0, w, h));
        painter.fillPath(shape.intersected(segment), g);
        // The image's bottom sits floor((h - hi) / 2) above the pill's bottom.
        double bottomGap = std::floor((h - size.height()) / 2);
        // In a pill 18 high, an image 13 high leaves a gap of floor(2.5) = 2 below and starts at
        // 18 - 2 - 13 = 3, so the odd point goes above it and the image stays on whole points.
        painter.drawImage(
            QRectF(x + 6 + (i == 0 ? 3 : 0), h - bottomGap - size.height(), size.width(), size.height()),
            m_images[i]);
        // Dividing lines stand only between segments; x then moves past the line, so the next fill
        // does not cover it.
        if (i + 1 < n) {
            x += w;
            painter.fillRect(QRectF(x, 0, 1, h), QColor(172, 172, 172));
            x += 1;
        }
    }
    painter.restore();
}
