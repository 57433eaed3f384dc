// SPDX-License-Identifier: MIT
#include "NBItemListRow.h"

#include "Formatting.h"
#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListImages.h"
#include "NBListItem.h"
#include "NBPoster.h"
#include "TextEncoding.h"
#include "TransactionScope.h"
#include "ZCAccessibleTextLayer.h"

#include <QThread>
#include <QCoreApplication>

#include <cmath>
#include <map>

// Fills a list row's cells and recycles the layers that show them. This struct holds the five
// columns and four texts of one row while no row owns them: giveUpColumns packs them into a shared
// pool, and buildColumns looks there before making new ones. setListItem is the way in; it gets
// columns if the row has none, then sets the texts, status icon and colours. Selection, highlight,
// item colour and alternation are kept apart and combined by resetBackgroundColor. The pool and
// the shapes flag are static and have no lock, so they rely on use from one thread.
struct NBItemListRow::ColumnSet {
    double height = 0;
    LayerPtr icon, name, from, date, size;
    std::shared_ptr<TextLayer> nameText, fromText, dateText, sizeText;
};

namespace {

// Read when a status icon is chosen; changing it does not redraw rows that are already filled.
bool g_useShapes = false;

// Sets given up beyond this number are destroyed instead of kept.
constexpr size_t kMaxSpareSets = 128;

void checkMainThread(const char* function) {
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        platform::conditionFailed(
            platform::formatString("%s should only be called on main thread", function));
}

} // namespace

NBItemListRow::NBItemListRow() {
    setAnchorPoint(QPointF(0, 0));
    setAutoresizingMask(WidthSizable);
}

QImage NBItemListRow::iconForStatus(int code) {
    // Several codes share an icon, and an unlisted code gives a null image. Code 9 arrives here
    // from setListItem only for items that are neither files nor file groups, as it turns the
    // others into 5 or 6.
    switch (code) {
    case 1:
        return NBItemListImages::named("status-unread");
    case 2:
        return NBItemListImages::named("status-unread-partial");
    case 4:
        return NBItemListImages::named("status-replied");
    case 5:
    case 13:
        return NBItemListImages::named("status-complete");
    case 6:
        return NBItemListImages::named(g_useShapes ? "status-missing-flat" : "status-missing");
    case 7:
    case 8:
        return NBItemListImages::named("status-queued");
    case 9:
        return NBItemListImages::named("status-downloaded");
    case 10:
        return NBItemListImages::named("status-playing");
    case 14:
        return NBItemListImages::named(g_useShapes ? "status-incomplete-flat" : "status-incomplete");
    default:
        return {};
    }
}

QImage NBItemListRow::iconForFileType(const std::string& type, double height) {
    static std::map<std::string, QImage> cache;
    // The height is part of the key because one type is drawn at several sizes; "rar" at 16
    // becomes "rar-16.000000". Entries stay for the life of the process, including a null image if
    // that is what the lookup gave.
    const std::string key = platform::formatString("%s-%f", type.c_str(), height);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    QImage image = NBItemListImages::fileTypeIcon(type, height);
    cache.emplace(key, image);
    return image;
}

void NBItemListRow::setUseShapesForStatus(bool flag) {
    g_useShapes = flag;
}

bool NBItemListRow::useShapesForStatus() {
    return g_useShapes;
}

Layer* NBItemListRow::layerForColumn(const std::string& identifier) {
    if (identifier == "icon")
        return m_iconColumn.get();
    if (identifier == "name")
        return m_nameColumn.get();
    if (identifier == "from")
        return m_fromColumn.get();
    if (identifier == "date")
        return m_dateColumn.get();
    if (identifier == "size")
        return m_sizeColumn.get();
    // An unknown name is reported and answered with null. A known name also gives null while the
    // row has no columns, so callers have to check.
    platform::conditionFailed(
        platform::formatString("Row doesn't recognize column named '%s'", identifier.c_str()));
    return nullptr;
}

LayerPtr NBItemListRow::makeColumnLayer() {
    LayerPtr column = Layer::create();
    column->setAnchorPoint(QPointF(0, 0));
    // The text widths are worked out from this starting width of 100: an inset of 4 on either side
    // leaves 92.
    column->setBounds(QRectF(0, 0, 100, preferredHeight()));
    addSublayer(column);
    return column;
}

void NBItemListRow::placeTextLayer(TextLayer& text, const Layer& column, double width) {
    text.setForegroundColor(Qt::black);
    text.setAutoresizingMask(WidthSizable);
    text.setBounds(QRectF(0, 0, width, 13));
    // Anchored at its left edge and vertical middle, so half the column's height centres it: 9.5
    // in a column of 19.
    text.setAnchorPoint(QPointF(0, 0.5));
    text.setPosition(QPointF(4, column.bounds().height() / 2));
}

std::shared_ptr<TextLayer> NBItemListRow::makeTextLayerForColumn(Layer& column) {
    // Screen readers read the row by its cells' texts.
    std::shared_ptr<TextLayer> text = ZCAccessibleTextLayer::create();
    text->setFontSize(kFontSize);
    placeTextLayer(*text, column, 92);
    text->setTruncationMode(TextLayer::Truncation::Tail);
    text->Layer::setAction(LayerProperty::Contents, std::nullopt);
    column.addSublayer(text);
    // setTextColor walks this list, so a text left out of it would not follow the selection's
    // colour.
    m_textLayers.push_back(text);
    return text;
}

void NBItemListRow::buildColumns() {
    TransactionScope scope(true);
    // Both ways of getting columns below append to this list, so texts from before have to go
    // first.
    m_textLayers.clear();
    // The height is settled before any column exists, and a row narrower than 100 is widened to
    // the columns' starting width.
    if (bounds().height() != preferredHeight())
        setBounds(QRectF(0, 0, std::max(bounds().width(), 100.0), preferredHeight()));
    if (takeSpareColumns())
        return;
    m_iconColumn = makeColumnLayer();
    m_nameColumn = makeColumnLayer();
    m_fromColumn = makeColumnLayer();
    m_dateColumn = makeColumnLayer();
    m_sizeColumn = makeColumnLayer();
    m_nameText = makeTextLayerForColumn(*m_nameColumn);
    m_fromText = makeTextLayerForColumn(*m_fromColumn);
    m_dateText = makeTextLayerForColumn(*m_dateColumn);
    m_sizeText = makeTextLayerForColumn(*m_sizeColumn);
    // Narrower than the other texts. takeSpareColumns passes the same 72, because placeTextLayer
    // sets the width anew; the right alignment stays with the layer.
    m_sizeText->setBounds(QRectF(0, 0, 72, 13));
    m_sizeText->setAlignmentMode(TextLayer::Alignment::Right);
}

std::vector<NBItemListRow::ColumnSet>& NBItemListRow::spareSets() {
    // Rows scroll in and out of a long list a screen at a time; making their
    // column layers anew each time costs more than filling them.
    static std::vector<ColumnSet> sets;
    return sets;
}

bool NBItemListRow::takeSpareColumns() {
    auto& sets = spareSets();
    // Only the last set is looked at. If its height differs from this row's, new columns are made,
    // so layers sized for one kind of row do not end up in another.
    if (!columnsReusable() || sets.empty() || sets.back().height != preferredHeight())
        return false;
    // Moved out first, because pop_back destroys the element.
    ColumnSet set = std::move(sets.back());
    sets.pop_back();
    m_iconColumn = set.icon;
    m_nameColumn = set.name;
    m_fromColumn = set.from;
    m_dateColumn = set.date;
    m_sizeColumn = set.size;
    for (const LayerPtr& column : {m_iconColumn, m_nameColumn, m_fromColumn, m_dateColumn, m_sizeColumn}) {
        // Back where makeColumnLayer puts a new one.
        column->setPosition(QPointF(0, 0));
        column->setBounds(QRectF(0, 0, 100, preferredHeight()));
        addSublayer(column);
    }
    m_nameText = set.nameText;
    m_fromText = set.fromText;
    m_dateText = set.dateText;
    m_sizeText = set.sizeText;
    for (const auto& text : {m_nameText, m_fromText, m_dateText, m_sizeText}) {
        // setListItem does not write the date, so without this the previous row's date would show
        // until setDateString is called.
        text->setString(QString());
        m_textLayers.push_back(text);
    }
    // This also undoes what the last row did to the text: the indentation of a thread reply and
    // the white of a selection.
    placeTextLayer(*m_nameText, *m_nameColumn, 92);
    placeTextLayer(*m_fromText, *m_fromColumn, 92);
    placeTextLayer(*m_dateText, *m_dateColumn, 92);
    placeTextLayer(*m_sizeText, *m_sizeColumn, 72);
    return true;
}

void NBItemListRow::giveUpColumns() {
    // A second call finds no columns and does nothing, so the same set cannot enter the pool
    // twice.
    if (!columnsReusable() || !m_iconColumn || !m_nameText)
        return;
    TransactionScope scope(true);
    // The status and item icons are made again on the next fill.
    for (LayerPtr* icon : {&m_statusLayer, &m_iconLayer}) {
        // Both layers sit inside the icon column and would otherwise travel with it into the next
        // row, which makes its own.
        if (*icon)
            (*icon)->removeFromSuperlayer();
        icon->reset();
    }
    ColumnSet set{preferredHeight(), m_iconColumn, m_nameColumn, m_fromColumn, m_dateColumn,
                  m_sizeColumn,      m_nameText,   m_fromText,   m_dateText,   m_sizeText};
    for (const LayerPtr& column : {m_iconColumn, m_nameColumn, m_fromColumn, m_dateColumn, m_sizeColumn}) {
        // An animation left on the layer would carry on in the row that takes the set.
        column->removeAllAnimations();
        column->removeFromSuperlayer();
    }
    for (const auto& text : m_textLayers)
        text->removeAllAnimations();
    // With its pointers cleared the row no longer shares layers with the pool, and the null icon
    // column makes the next setListItem call buildColumns.
    m_iconColumn.reset();
    m_nameColumn.reset();
    m_fromColumn.reset();
    m_dateColumn.reset();
    m_sizeColumn.reset();
    m_nameText.reset();
    m_fromText.reset();
    m_dateText.reset();
    m_sizeText.reset();
    m_textLayers.clear();
    // When the pool is full, the set goes out of scope here and lets go of its layers.
    if (spareSets().size() < kMaxSpareSets)
        spareSets().push_back(std::move(set));
}

size_t NBItemListRow::spareColumnSets() {
    return spareSets().size();
}

void NBItemListRow::dropSpareColumnSets() {
    spareSets().clear();
}

void NBItemListRow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    checkMainThread("-[NBItemListRow setListItem:stringEncoding:]");
    TransactionScope scope(true);
    m_item = item;
    const uint32_t colour = item ? item->color() : 0;
    // The colour is packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0. Zero means no colour, so pure
    // black cannot be used as one, and the colour is left invalid, which is what the later
    // isValid() tests look for.
    m_itemColor = colour ? QColor((colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff) : QColor();
    // Columns are made on the first fill and not in the constructor, because buildColumns calls
    // virtual methods and a base constructor would not reach the derived class's versions.
    if (!m_iconColumn)
        buildColumns();
    resetBackgroundColor();
    if (!item)
        return;
    // Header texts are stored one character per received byte: shown as
    // read again in the group's encoding.
    const auto reread = [stringEncoding](const std::string& text) {
        // Latin-1 text already has one character per byte, so it needs no second reading, nor does
        // a group without an encoding. If decoding fails, the text is shown as stored.
        if (stringEncoding == 0 || stringEncoding == platform::ISOLatin1StringEncoding)
            return text;
        return util::decodeWithEncoding(text, static_cast<platform::StringEncoding>(stringEncoding))
            .value_or(text);
    };
    m_nameText->setString(QString::fromStdString(reread(item->name())));
    std::string from;
    // Without a poster, or when its object cannot be had, the string stays empty and the cell is
    // cleared of its former text.
    if (NBRef<NBDatabaseObjectID> poster = item->posterid())
        if (NBRef<NBPoster> p = refCast<NBPoster>(poster->object())) {
            // The display name; a From line of a bare address has none.
            from = p->name();
            if (from.empty())
                from = p->email().empty() ? p->fullName() : p->email();
        }
    m_fromText->setString(QString::fromStdString(reread(from)));
    m_sizeText->setString(
        QString::fromStdString(util::approximateFileSizeWithDouble(double(item->sizeBytes()))));
    int status = item->status();
    // For files and file groups, 9 is split by completeness: an incomplete file becomes 6 and
    // shows the missing icon, a complete one 5. The result, not the item's own code, is what
    // m_status keeps.
    if (status == 9) {
        if (auto* file = dynamic_cast<NBFile*>(item.get()))
            status = file->isComplete() ? 5 : 6;
        else if (auto* group = dynamic_cast<NBFileGroup*>(item.get()))
            status = group->isComplete() ? 5 : 6;
    }
    setStatus(status);
    if (isSelected()) {
        // Rebuilds the selection background and text colours for the new contents.
        setIsSelected(false);
        setIsSelected(true);
    }
}

void NBItemListRow::setDateString(const QString& date) {
    checkMainThread("-[NBItemListRow setDateString:]");
    // The date is not stored anywhere else, so one set before the first fill is lost; call this
    // after setListItem.
    if (!m_dateText)
        return;
    TransactionScope scope(true);
    m_dateText->setString(date);
}

void NBItemListRow::setStatus(int status) {
    // Kept even when there is no layer to show it, since keyOrSelectionChanged compares it later.
    m_status = status;
    // Made on first use, and again after giveUpColumns has dropped the old layer.
    if (!m_statusLayer && m_iconColumn) {
        m_statusLayer = Layer::create();
        m_statusLayer->setBounds(QRectF(0, 0, 16, 16));
        m_statusLayer->setPosition(QPointF(23, std::floor(m_iconColumn->bounds().height() / 2)));
        m_statusLayer->setAutoresizingMask(MaxXMargin | MinYMargin | MaxYMargin);
        m_statusLayer->setZPosition(2);
        m_iconColumn->addSublayer(m_statusLayer);
    }
    if (!m_statusLayer)
        return;
    // Code 2 alone has a separate image for selected rows; keyOrSelectionChanged swaps the same
    // two.
    if (isSelected() && status == 2)
        m_statusLayer->setContents(NBItemListImages::named("status-unread-partial-selected"));
    else
        m_statusLayer->setContents(iconForStatus(status));
}

void NBItemListRow::setIcon(const QImage& icon) {
    if (!m_iconLayer && m_iconColumn) {
        m_iconLayer = Layer::create();
        const double size = bounds().height() > 32 ? 32 : 16;
        m_iconLayer->setBounds(QRectF(0, 0, size, size));
        m_iconLayer->setAnchorPoint(QPointF(1, 0.5));
        // The anchor is the icon's right edge. In a column 100 wide that edge is at 98 for size 32
        // and at 90 for size 16, so both sizes are centred on x = 82.
        m_iconLayer->setPosition(QPointF(m_iconColumn->bounds().width() - 2 - (32 - size) / 2,
                                         std::floor(m_iconColumn->bounds().height() / 2)));
        m_iconLayer->setAutoresizingMask(MinXMargin | MinYMargin | MaxYMargin);
        m_iconColumn->addSublayer(m_iconLayer);
    }
    if (m_iconLayer)
        m_iconLayer->setContents(icon);
}

void NBItemListRow::setAlternatingBackground(bool flag) {
    m_alternatingBackground = flag;
    resetBackgroundColor();
}

QColor NBItemListRow::shadeForAlternation(const QColor& colour) const {
    // Rows with the alternating flag keep the item colour as it is, the others get it 0.05 lighter
    // per channel: 0.5 becomes 0.55. The cap keeps 0.98 from passing 1, the top of the range
    // fromRgbF accepts.
    if (m_alternatingBackground)
        return colour;
    return QColor::fromRgbF(std::min(1.0f, colour.redF() + 0.05f), std::min(1.0f, colour.greenF() + 0.05f),
                            std::min(1.0f, colour.blueF() + 0.05f));
}

void NBItemListRow::setHighlighted(bool highlighted) {
    // Nothing but the background depends on this flag, so an unchanged value needs no work.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    resetBackgroundColor();
}

void NBItemListRow::resetBackgroundColor() {
    TransactionScope scope(true);
    // The order sets the precedence. A highlight shows only on an unselected row, and an item
    // colour wins over the selection: a row that is selected, highlighted and coloured shows its
    // item colour. A selected row without one gets an invalid colour, not white.
    if (m_highlighted && !isSelected())
        setBackgroundColor(highlightColor());
    else if (m_itemColor.isValid())
        setBackgroundColor(shadeForAlternation(m_itemColor));
    else if (isSelected())
        setBackgroundColor(QColor());
    else
        setBackgroundColor(m_alternatingBackground ? alternateColor() : QColor(Qt::white));
}

QColor NBItemListRow::textColor() const {
    return isSelected() ? QColor(Qt::white) : QColor(Qt::black);
}

void NBItemListRow::setTextColor(const QColor& colour) {
    for (const auto& text : m_textLayers)
        text->setForegroundColor(colour);
}

void NBItemListRow::keyOrSelectionChanged() {
    setTextColor(textColor());
    // The other codes look the same selected or not, so their contents are left alone.
    if (m_statusLayer && m_status == 2)
        m_statusLayer->setContents(NBItemListImages::named(isSelected() ? "status-unread-partial-selected"
                                                                        : "status-unread-partial"));
    // The choice of background depends on the selection, so it is made again here.
    resetBackgroundColor();
}
