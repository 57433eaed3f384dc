// SPDX-License-Identifier: MIT
// A file group: its name in bold on the upper line and, on the lower line,
// pills with the count of each kind of content (music, images, movies,
// discussion) that choose what opens beneath the row, a wedge under each
// chosen pill, and the totals of files and messages; a disclosure triangle
// while it holds two or more files. "visibleCategories" is observable.
// Main thread only.
#pragma once

#include "NBItemListFileRow.h"
#include "Observable.h"

#include <optional>
#include <set>

class TextLayer;
class ZCDisclosureButtonLayer;
class ZCSegmentedPillButtonLayer;

class NBItemListFileGroupRow : public NBItemListFileRow, public platform::Observable {
public:
    static std::shared_ptr<NBItemListFileGroupRow> row() { return std::make_shared<NBItemListFileGroupRow>(); }

    double preferredHeight() const override { return 43; }
    void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) override;
    void setDownloadItem(std::shared_ptr<NBTransferObject> item) override;
    void keyOrSelectionChanged() override;

    const std::optional<std::vector<std::string>>& visibleCategories() const { return m_visibleCategories; }
    void setVisibleCategories(std::optional<std::vector<std::string>> categories);
    bool isDisclosed() const { return m_disclosed; }
    void setIsDisclosed(bool disclosed);
    std::optional<std::set<int>> threadLinePositionsForRow(long index);
    void resetThreadLinePositions() { m_positions.reset(); }

    ZCSegmentedPillButtonLayer* mediaSelectorButton() const { return m_selector.get(); }
    ZCDisclosureButtonLayer* disclosureTriangle() const { return m_triangle.get(); }
    // The totals text, empty when none is shown.
    QString totalsText() const;
    // Whether the wedge of a category shows.
    bool wedgeVisible(const std::string& category) const;
    platform::Value valueForKey(std::string_view key) const override;

    // The pill image of a media kind with its count.
    static QImage mediaIconWithImage(const QImage& image, int count);

private:
    void updateWedges();
    void selectorChanged();
    std::shared_ptr<ZCDisclosureButtonLayer> m_triangle;
    std::shared_ptr<ZCSegmentedPillButtonLayer> m_selector;
    platform::ObserverToken m_selectorToken;
    std::shared_ptr<TextLayer> m_totals;
    std::map<std::string, LayerPtr> m_wedges;
    std::optional<std::vector<std::string>> m_visibleCategories;
    std::optional<std::vector<std::optional<std::set<int>>>> m_positions;
    bool m_disclosed = false;
};
