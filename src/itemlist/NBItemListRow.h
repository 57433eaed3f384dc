// SPDX-License-Identifier: MIT
// The base row of the item list: five column cells (icon, name, from, date,
// size) filled from a list item, a small status icon and a larger item icon
// in the icon column, and a background from the item's colour label, the
// row's alternation and its selection. Also holds the two tables the rest of
// the application shares: status code to status icon, and file-type icons
// cached per type and height. Names and posters arrive already decoded
// (Unicode) and are shown as they are, never decoded a second time.
// Main thread only; filling logs "CONDITION FAILED" off it and carries on.
#pragma once

#include "NBRef.h"
#include "TextLayer.h"
#include "ZCColumnCellProvider.h"
#include "ZCListRow.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NBListItem;
class Responder;

class NBItemListRow : public ZCListRow, public ZCColumnCellProvider {
public:
    NBItemListRow();
    static std::shared_ptr<NBItemListRow> row() { return std::make_shared<NBItemListRow>(); }

    // The shared tables. iconForStatus answers a null image for codes
    // without an icon (3, 11, 12 and unknown codes).
    static QImage iconForStatus(int code);
    static QImage iconForFileType(const std::string& type, double height);
    static void setUseShapesForStatus(bool flag);
    static bool useShapesForStatus();
    // Row text font size (pixels) and the alternate background.
    static constexpr double kFontSize = 11;
    static QColor alternateColor() { return QColor(236, 242, 254); }

    double preferredHeight() const override { return 42; }
    Layer* layerForColumn(const std::string& identifier) override;

    // Fills the row from the item; the encoding is the item's newsgroup's,
    // kept for subclasses that show undecoded bytes (none do).
    virtual void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding);
    const NBRef<NBListItem>& listItem() const { return m_item; }
    void setDateString(const QString& date);
    void setStatus(int status);
    int status() const { return m_status; }
    void setIcon(const QImage& icon);
    bool alternatingBackground() const { return m_alternatingBackground; }
    void setAlternatingBackground(bool flag);
    virtual void resetBackgroundColor();
    // A thread or file-group row whose sublist holds the selection: tinted
    // with the colour of a selection that is not focused.
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    static QColor highlightColor() { return QColor(212, 221, 235); }
    void keyOrSelectionChanged() override;

    TextLayer* nameText() const { return m_nameText.get(); }
    TextLayer* fromText() const { return m_fromText.get(); }
    TextLayer* dateText() const { return m_dateText.get(); }
    TextLayer* sizeText() const { return m_sizeText.get(); }
    Layer* statusLayer() const { return m_statusLayer.get(); }
    Layer* iconLayer() const { return m_iconLayer.get(); }
    Layer* iconColumn() const { return m_iconColumn.get(); }
    Layer* nameColumn() const { return m_nameColumn.get(); }
    Layer* sizeColumn() const { return m_sizeColumn.get(); }
    const QColor& itemColor() const { return m_itemColor; }
    // A row that leaves the list for good hands its column layers on to the
    // next row of its height that is built, when its kind keeps them plain
    // (no buttons or fonts of its own in them). They come back as a fresh
    // set would be: empty texts at their first places, black, no icons.
    void giveUpColumns();
    // Column sets waiting for a row, and letting go of them (for tests).
    static size_t spareColumnSets();
    static void dropSpareColumnSets();

    // Where the buttons this row makes send their actions (the item list).
    void setActionTarget(Responder* target) { m_actionTarget = target; }
    Responder* actionTarget() const { return m_actionTarget; }

protected:
    LayerPtr makeColumnLayer();
    std::shared_ptr<TextLayer> makeTextLayerForColumn(Layer& column);
    void buildColumns();
    // Whether this kind of row leaves its column layers as buildColumns made
    // them, apart from texts, colours, icons and the name text's place.
    virtual bool columnsReusable() const { return false; }
    // The colour of a background, lightened by 0.05 per channel on rows that
    // do not alternate.
    QColor shadeForAlternation(const QColor& colour) const;
    // Every text layer's colour for the current selection.
    virtual QColor textColor() const;
    void setTextColor(const QColor& colour);

private:
    struct ColumnSet;
    static std::vector<ColumnSet>& spareSets();
    bool takeSpareColumns();
    void placeTextLayer(TextLayer& text, const Layer& column, double width);

    NBRef<NBListItem> m_item;
    Responder* m_actionTarget = nullptr;
    bool m_alternatingBackground = false;
    bool m_highlighted = false;
    QColor m_itemColor;
    int m_status = 0;
    LayerPtr m_iconColumn, m_statusLayer, m_iconLayer;
    LayerPtr m_nameColumn, m_fromColumn, m_dateColumn, m_sizeColumn;
    std::shared_ptr<TextLayer> m_nameText, m_fromText, m_dateText, m_sizeText;
    std::vector<std::shared_ptr<TextLayer>> m_textLayers;
};
