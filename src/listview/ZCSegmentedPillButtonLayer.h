// SPDX-License-Identifier: MIT
// A row of image segments that the user toggles on and off, each segment
// carrying a tag (a file-group row's "music", "images", "movies",
// "discussion"). Observers hear of changes of "selectionIndexes" and
// "selectedTags" (valueForKey gives them as arrays; no selection gives
// Null for the indexes). After a click the tag selected last comes first.
// Main thread only.
#pragma once

#include "Layer.h"
#include "Observable.h"
#include "ZCResponderLayer.h"

#include <QImage>

#include <optional>
#include <set>
#include <string>
#include <vector>

class ZCSegmentedPillButtonLayer : public Layer, public ZCResponderLayer, public platform::Observable {
public:
    using IndexSet = std::set<size_t>;

    ZCSegmentedPillButtonLayer();
    static std::shared_ptr<ZCSegmentedPillButtonLayer> create() {
        return std::make_shared<ZCSegmentedPillButtonLayer>();
    }

    // Stored as embossed copies; the pill is sized to them.
    void setImages(const std::vector<QImage>& images);
    const std::vector<QImage>& images() const { return m_images; }
    // Keeps the selected tags that are still present.
    void setTags(const std::vector<std::string>& tags);
    const std::vector<std::string>& tags() const { return m_tags; }
    const std::optional<IndexSet>& selectionIndexes() const { return m_selectionIndexes; }
    void setSelectionIndexes(const std::optional<IndexSet>& indexes);
    const std::vector<std::string>& selectedTags() const { return m_selectedTags; }
    // Selects the segments whose tags are in the array and keeps the array as
    // it is (tags no segment carries included).
    void setSelectedTags(const std::vector<std::string>& tags);
    // Drops the selection without telling observers.
    void clear();
    void sizeToContents();
    // The middle of the segment carrying tag; 0 when none does.
    double locationOfSegmentWithTag(const std::string& tag) const;

    platform::Value valueForKey(std::string_view key) const override;
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    void drawInContext(QPainter& painter) override;

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    double segmentWidth(size_t i) const;

    std::vector<QImage> m_images;
    std::vector<std::string> m_tags;
    std::optional<IndexSet> m_selectionIndexes;
    std::vector<std::string> m_selectedTags;
};
