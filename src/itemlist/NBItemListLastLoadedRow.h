// SPDX-License-Identifier: MIT
// The last-opened separator: a thin strip between the items that arrived
// since the newsgroup was last opened and the older ones, with a centred
// engraved text such as "Last opened 3 hours ago". It cannot be selected and
// has no columns; the fill and the text stretch with its width.
// Main thread only; setText logs "CONDITION FAILED" off it and carries on.
#pragma once

#include "ZCListRow.h"

class TextLayer;
class ZCImageLayer;

class NBItemListLastLoadedRow : public ZCListRow {
public:
    NBItemListLastLoadedRow();
    static std::shared_ptr<NBItemListLastLoadedRow> layer() { return std::make_shared<NBItemListLastLoadedRow>(); }

    double preferredHeight() const override { return 18; }
    void setText(const QString& text);
    QString text() const;
    TextLayer* textLayer() const { return m_text.get(); }
    void layoutSublayers() override;

private:
    std::shared_ptr<ZCImageLayer> m_left, m_fill, m_right;
    std::shared_ptr<TextLayer> m_text;
};
