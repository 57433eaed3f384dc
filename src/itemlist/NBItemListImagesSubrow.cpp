// SPDX-License-Identifier: MIT
#include "NBItemListImagesSubrow.h"

#include "Log.h"
#include "MainThreadProxy.h"
#include "NBDownloadFile.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBImageDownloadObserver.h"
#include "NBImageDownloadOperation.h"
#include "NBIncrementalImage.h"
#include "NBItemListEntry.h"
#include "NBItemListImageThumbnail.h"
#include "NBNewsgroup.h"
#include "StringHelpers.h"
#include "TransactionScope.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Private-use code points that stand for the arrow keys, as AppKit passes them in key events.
// indexForKey answers nothing for other characters.
constexpr char32_t kUpArrow = 0xF700, kDownArrow = 0xF701, kLeftArrow = 0xF702, kRightArrow = 0xF703;

// Takes the raw integer because the operation's status() hands one out. The status watch in
// loadImageAtIndex uses it to skip changes such as queued or running and to act on the three
// endings alone.
bool isEnding(int32_t status) {
    const auto s = static_cast<NBOperationStatus>(status);
    return s == NBOperationStatus::Cancelled || s == NBOperationStatus::Errored ||
           s == NBOperationStatus::Finished;
}

} // namespace

// Told by the download on its worker thread; hands everything to the main
// thread without waiting. Holds the row weakly: a row that went away meanwhile
// hears nothing.
class NBItemListImagesSubrow::Observer : public NBImageDownloadObserver {
public:
    explicit Observer(std::weak_ptr<NBItemListImagesSubrow> row) : m_row(std::move(row)) {}

    void imageDownloadOperationDidReceiveImage(NBImageDownloadOperation& op,
                                               const std::shared_ptr<NBIncrementalImage>& image,
                                               const std::string&) override {
        post(op, image, false);
    }
    void imageDownloadOperationUpdatedImage(NBImageDownloadOperation& op,
                                            const std::shared_ptr<NBIncrementalImage>& image) override {
        // One partial redraw waits at a time; the next one shows the rows since.
        if (m_updating.exchange(true))
            return;
        post(op, image, false);
    }
    void imageDownloadOperationDidFinishLoadingImage(NBImageDownloadOperation& op,
                                                     const std::shared_ptr<NBIncrementalImage>& image,
                                                     const std::string&) override {
        post(op, image, true);
    }
    // updateImage calls this before it takes its snapshot. Rows decoded while the snapshot is
    // being made can then post another redraw, where clearing the flag afterwards could lose the
    // last ones.
    void clearUpdating() { m_updating.store(false); }

private:
    void post(NBImageDownloadOperation& op, const std::shared_ptr<NBIncrementalImage>& image, bool finished) {
        // The address serves only as an identity for indexOfOperation to compare. It is not
        // dereferenced on the main thread, so the operation may be gone by then, while the
        // captured image pointer keeps the picture alive.
        const NBImageDownloadOperation* key = &op;
        platform::MainThreadProxy().post([row = m_row, image, key, finished] {
            auto strong = row.lock();
            if (!strong)
                return;
            if (finished)
                strong->finishedImage(image, key);
            else
                strong->updateImage(image, key);
        });
    }

    std::weak_ptr<NBItemListImagesSubrow> m_row;
    std::atomic<bool> m_updating{false};
};

// The row has to be owned by a shared_ptr, because loadImageAtIndex calls shared_from_this to
// build its weak references.
std::shared_ptr<NBItemListImagesSubrow> NBItemListImagesSubrow::rowForImageFiles(FileIDs files) {
    return std::make_shared<NBItemListImagesSubrow>(std::move(files));
}

// Builds m_entries and m_thumbnails in step with m_imageFiles: index i means the same picture in
// all three, and deleteItemsAtIndexes keeps it so.
NBItemListImagesSubrow::NBItemListImagesSubrow(FileIDs files) : m_imageFiles(std::move(files)) {
    setAnchorPoint(QPointF(0, 0));
    setAutoresizingMask(WidthSizable);
    m_grid = ZCGridLayer::create();
    m_grid->setTiling(ZCGridLayer::Flexible);
    m_grid->setCellPadding(kCellPadding);
    m_grid->setAnchorPoint(QPointF(0, 0));
    m_grid->setPosition(QPointF(0, 0));
    std::vector<LayerPtr> layers;
    for (const auto& id : m_imageFiles) {
        m_entries.push_back(NBItemListEntry::item(id));
        // An id that is null, or whose object is not a loaded NBFile, still gets a thumbnail with
        // an empty name, so the indexes of those after it don't shift.
        auto* file = dynamic_cast<NBFile*>(id ? id->object().get() : nullptr);
        auto thumbnail = file ? NBItemListImageThumbnail::thumbnailForFile(*file)
                              : std::make_shared<NBItemListImageThumbnail>(QString());
        thumbnail->setThumbnailSize(m_thumbnailSize);
        m_thumbnails.push_back(thumbnail);
        layers.push_back(thumbnail);
    }
    m_grid->setLayers(std::move(layers));
    addSublayer(m_grid);
}

// Weak pointers to the row have expired by now, so calls already posted to the main thread find no
// row and do nothing. Loads are cancelled just for thumbnails that show no picture yet.
NBItemListImagesSubrow::~NBItemListImagesSubrow() {
    m_statusTokens.clear();
    for (const auto& t : m_thumbnails)
        if (t->bitmap().isNull())
            t->cancelLoad();
}

// ---- Geometry

void NBItemListImagesSubrow::setWidth(double width) {
    // The bounds are touched only on a real change, but the grid is given the width and tiled
    // again in either case.
    if (bounds().width() != width)
        setBounds(QRectF(bounds().topLeft(), QSizeF(width, bounds().height())));
    m_grid->setWidth(width);
    retileNow();
}

void NBItemListImagesSubrow::setThumbnailSize(double size) {
    // Rounded down to whole points: 100.7 becomes 100. The thumbnails all get the new size before
    // the single re-tile at the end.
    m_thumbnailSize = std::floor(size);
    for (const auto& t : m_thumbnails)
        t->setThumbnailSize(m_thumbnailSize);
    tile();
}

void NBItemListImagesSubrow::sizeToFit() {
    for (const auto& t : m_thumbnails)
        t->sizeToFit();
    tile();
}

void NBItemListImagesSubrow::tile() {
    retileNow();
}

// Passes the grid the current list of thumbnails, which also drops deleted ones from it, and then
// fits the row to the height the grid reports. Methods that change a thumbnail's size, or the set
// of thumbnails, end up here.
void NBItemListImagesSubrow::retileNow() {
    TransactionScope scope(true);
    std::vector<LayerPtr> layers(m_thumbnails.begin(), m_thumbnails.end());
    m_grid->setLayers(std::move(layers));
    // The height is read only after the grid has its layers and width. Differences up to 0.001 are
    // taken as rounding and a height of zero is ignored, so neither sets a new row height.
    const double height = m_grid->bounds().height();
    if (std::abs(height - bounds().height()) > 0.001 && height > 0)
        setRowHeight(height);
}

// Never less than one line of thumbnails, even if the grid reports less. At the default size of
// 100 that is 100 + 16 + 2 * 16 = 148 points.
double NBItemListImagesSubrow::preferredHeight() const {
    return std::max(m_grid->bounds().height(), m_thumbnailSize + 16 + 2 * kCellPadding);
}

// The row follows the list's width through its autoresizing mask, and this passes the width on to
// the grid. The half-point tolerance keeps a further layout pass from tiling again once the two
// agree.
void NBItemListImagesSubrow::layoutSublayers() {
    ZCListRow::layoutSublayers();
    if (std::abs(m_grid->width() - bounds().width()) > 0.5)
        setWidth(bounds().width());
}

void NBItemListImagesSubrow::setIndexPath(const ZCIndexPath& path) {
    ZCListRow::setIndexPath(path);
    TransactionScope scope(true);
    // Alternating backgrounds: an even last index gets grey 62 of 255, an odd one 70, so a path
    // ending in 3 is the lighter. An empty path counts as index 0.
    const auto last = path.lastIndex().value_or(0);
    const double grey = (last % 2 == 0 ? 62 : 70) / 255.0;
    setBackgroundColor(
        QColor::fromRgbF(static_cast<float>(grey), static_cast<float>(grey), static_cast<float>(grey)));
}

// ---- Subcontents

ZCListItem NBItemListImagesSubrow::contentObjectAtIndex(uint64_t index) const {
    // An index past the end answers null.
    return index < m_entries.size() ? m_entries[index] : nullptr;
}

QRectF NBItemListImagesSubrow::rectOfObjectAtIndex(uint64_t index) const {
    if (index >= m_thumbnails.size())
        return {};
    // A thumbnail's frame is in the grid's coordinates, while callers expect the row's.
    return m_grid->convertRectTo(m_thumbnails[index]->frame(), this);
}

// A point in the padding between thumbnails belongs to none and gives nullopt.
std::optional<uint64_t> NBItemListImagesSubrow::indexAtPoint(QPointF point) const {
    for (uint64_t i = 0; i < m_thumbnails.size(); ++i)
        if (rectOfObjectAtIndex(i).contains(point))
            return i;
    return std::nullopt;
}

// Indexes past the last thumbnail are dropped: with four thumbnails, {1, 7} is stored as {1}. The
// other methods can therefore rely on the stored indexes being in range, as long as deletions
// renumber them.
void NBItemListImagesSubrow::setSelectionIndexes(const ZCIndexSet& indexes) {
    if (indexes == m_selectionIndexes)
        return;
    for (uint64_t i = 0; i < m_thumbnails.size(); ++i)
        m_thumbnails[i]->setIsSelected(indexes.count(i) > 0);
    m_selectionIndexes.clear();
    for (uint64_t i : indexes)
        if (i < m_thumbnails.size())
            m_selectionIndexes.insert(i);
}

// Left and right step by index and so cross from one line of the grid to the next. Up and down
// look for the thumbnail in the neighbouring line whose centre is nearest. A key with nowhere to
// go answers nullopt.
std::optional<uint64_t> NBItemListImagesSubrow::indexForKey(char32_t character, uint64_t i) const {
    const uint64_t count = m_thumbnails.size();
    if (i >= count)
        return std::nullopt;
    // QRectF's bottom() is y plus height, so this yields the frame's smallest y. The layers' y
    // axis grows upwards here: a larger value means a higher line, and equal values mean the same
    // line.
    auto bottom = [this](uint64_t k) {
        return m_thumbnails[k]->frame().bottom() - m_thumbnails[k]->frame().height();
    };
    auto centre = [this](uint64_t k) { return m_thumbnails[k]->frame().center().x(); };
    switch (character) {
    case kLeftArrow:
        return i > 0 ? std::optional<uint64_t>(i - 1) : std::nullopt;
    case kRightArrow:
        return i + 1 < count ? std::optional<uint64_t>(i + 1) : std::nullopt;
    case kUpArrow: {
        const double y0 = bottom(i), x0 = centre(i);
        std::optional<uint64_t> j;
        // Going backwards, the first thumbnail that lies higher is the last one of the line above.
        for (uint64_t k = i; k-- > 0;)
            if (bottom(k) > y0) {
                j = k;
                break;
            }
        if (!j)
            return std::nullopt;
        const double y1 = bottom(*j);
        uint64_t c = *j;
        // Walks left along that line until the next neighbour's centre is left of x0. Reaching
        // index 0 or a still higher line means c is the leftmost of its line, which is then the
        // answer.
        for (;;) {
            if (c == 0 || bottom(c - 1) > y1)
                return c;
            if (centre(c - 1) < x0)
                break;
            --c;
        }
        // Picks the closer of the two around x0, the left one on a tie. With centres 50, 150 and
        // 250 above and x0 = 160, the walk stops at 250, a is 90 and b is 10, so 150 wins. If the
        // line above ends left of x0, a is negative and its last thumbnail is taken.
        const double a = centre(c) - x0, b = x0 - centre(c - 1);
        return b > a ? c : c - 1;
    }
    case kDownArrow: {
        const double y0 = bottom(i), x0 = centre(i);
        std::optional<uint64_t> k0;
        // Mirror image of the upward search: the first later thumbnail that lies lower begins the
        // line below.
        for (uint64_t k = i + 1; k < count; ++k)
            if (bottom(k) < y0) {
                k0 = k;
                break;
            }
        if (!k0)
            return std::nullopt;
        const double y1 = bottom(*k0);
        uint64_t c = *k0 + 1;
        // Walks right until a centre passes x0. Here c is one past the candidate, so running out
        // of thumbnails or into a lower line answers c - 1: from centre 250 above a last line with
        // 50 and 150, the key goes to 150.
        for (;;) {
            if (c >= count || bottom(c) < y1)
                return c - 1;
            if (centre(c) > x0)
                break;
            ++c;
        }
        // The same nearest-centre choice as for the up arrow. If even the first thumbnail lies
        // right of x0, b is negative and that first one is taken.
        const double a = centre(c) - x0, b = x0 - centre(c - 1);
        return b > a ? c : c - 1;
    }
    default:
        return std::nullopt;
    }
}

// Turns the list's last selected path into the path the key moves to. Only the last component
// changes: from 4, 2, 5 the right arrow gives 4, 2, 6.
std::optional<ZCIndexPath> NBItemListImagesSubrow::handleKeypress(char32_t character, ZCLayerListView& view) {
    const std::optional<ZCIndexPath>& last = view.lastSelection();
    // A path to a thumbnail has at least two components, the row's own and the thumbnail's index.
    // A shorter one cannot point into this row.
    if (!last || last->length() < 2)
        return std::nullopt;
    const std::optional<uint64_t> next = indexForKey(character, last->lastIndex().value_or(0));
    if (!next)
        return std::nullopt;
    return last->indexPathByRemovingLastIndex()->indexPathByAddingIndex(*next);
}

// Filters the three parallel arrays together, then tiles, then renumbers the selection. The status
// watch of a deleted thumbnail stays until its download ends and is removed in
// downloadOperationDidFinish.
bool NBItemListImagesSubrow::deleteItemsAtIndexes(const ZCIndexSet& indexes) {
    FileIDs files;
    std::vector<ZCListItem> entries;
    std::vector<std::shared_ptr<NBItemListImageThumbnail>> thumbnails;
    for (uint64_t i = 0; i < m_imageFiles.size(); ++i) {
        if (indexes.count(i)) {
            // Cancelled while the thumbnail is still in the array, since it is left out of the new
            // one.
            m_thumbnails[i]->cancelLoad();
            continue;
        }
        files.push_back(m_imageFiles[i]);
        entries.push_back(m_entries[i]);
        thumbnails.push_back(m_thumbnails[i]);
    }
    m_imageFiles = std::move(files);
    m_entries = std::move(entries);
    m_thumbnails = std::move(thumbnails);
    retileNow();
    ZCIndexSet selection = m_selectionIndexes;
    // Deleted indexes are handled from the highest down, so those still to come keep their
    // meaning. Deleting {2, 4} from the selection {1, 4, 5} first gives {1, 4} and then {1, 3},
    // and 3 is the new place of old index 5.
    for (auto d = indexes.rbegin(); d != indexes.rend(); ++d) {
        ZCIndexSet moved;
        for (uint64_t s : selection)
            if (s < *d)
                moved.insert(s);
            else if (s > *d)
                moved.insert(s - 1);
        selection = std::move(moved);
    }
    m_selectionIndexes = selection;
    return true;
}

// ---- Mouse

bool NBItemListImagesSubrow::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    // hitTest expects a point in the superlayer's coordinates. The layer it finds may lie deep
    // inside a thumbnail, so the loop climbs the superlayers until it meets a thumbnail or the row
    // itself.
    Layer* hit = hitTest(convertPointTo(point, superlayer()));
    std::optional<uint64_t> index;
    Layer* under = hit;
    for (Layer* l = hit; l && l != this; l = l->superlayer()) {
        auto it = std::find_if(m_thumbnails.begin(), m_thumbnails.end(),
                               [l](const auto& t) { return t.get() == l; });
        if (it != m_thumbnails.end()) {
            index = static_cast<uint64_t>(it - m_thumbnails.begin());
            break;
        }
    }
    // Stored before the action runs, because the action receives only the row and reads the index
    // from clickedIndex(). A click beside the thumbnails clears it.
    m_clickedIndex = index;
    if (!index)
        return false;
    const auto& thumbnail = m_thumbnails[*index];
    const bool onButton = thumbnail->loadButton() && under == thumbnail->loadButton().get();
    // Qt reports the Command key as ControlModifier on macOS. A double click with it held does not
    // send the action; a click on the button does so with or without it.
    const bool command = event.modifiers & Qt::ControlModifier;
    if (onButton || (event.clickCount >= 2 && !command)) {
        if (m_action)
            m_action(*this);
        return true;
    }
    return false;
}

// Only the thumbnails' buttons are tracked. The index travels in the area's value and comes back
// to layerMouseEntered and layerMouseExited, which check it again because thumbnails may have been
// deleted since.
std::vector<ZCListRow::TrackingArea> NBItemListImagesSubrow::trackingAreasInRect(const QRectF& rect) {
    std::vector<TrackingArea> areas;
    for (uint64_t i = 0; i < m_thumbnails.size(); ++i) {
        const LayerPtr& button = m_thumbnails[i]->loadButton();
        if (!button)
            continue;
        const QRectF r = button->convertRectTo(button->bounds(), this);
        if (r.intersects(rect))
            areas.push_back({r, nullptr, platform::Value(static_cast<int64_t>(i))});
    }
    return areas;
}

void NBItemListImagesSubrow::layerMouseEntered(QPointF, const platform::Value& userInfo) {
    const auto i = static_cast<uint64_t>(userInfo.toInt64());
    if (i < m_thumbnails.size() && m_thumbnails[i]->loadButton())
        m_thumbnails[i]->loadButton()->setOpacity(1.0);
}

// Dims the button again after the mouse leaves, except on a broken thumbnail, whose button stays
// fully visible.
void NBItemListImagesSubrow::layerMouseExited(QPointF, const platform::Value& userInfo) {
    const auto i = static_cast<uint64_t>(userInfo.toInt64());
    if (i < m_thumbnails.size() && m_thumbnails[i]->loadButton() && !m_thumbnails[i]->isBroken())
        m_thumbnails[i]->loadButton()->setOpacity(0.5);
}

// ---- Loading

void NBItemListImagesSubrow::loadImageAtIndex(uint64_t index) {
    if (index >= m_thumbnails.size())
        return;
    const auto& thumbnail = m_thumbnails[index];
    // A thumbnail that has a picture or already holds a download file is left alone, so asking
    // twice does not start a second download.
    if (!thumbnail->bitmap().isNull() || thumbnail->downloadFile())
        return;
    NBRef<NBDatabaseObject> object = m_imageFiles[index] ? m_imageFiles[index]->object() : nullptr;
    NBRef<NBFile> file(dynamic_cast<NBFile*>(object.get()));
    const auto& group = m_imageFiles[index] ? m_imageFiles[index]->newsgroup() : nullptr;
    if (!file || !group) {
        platform::conditionFailed("picture file isn't loaded");
        return;
    }
    // Must come before the download file is made, which is built from the file and its parts.
    if (m_loader.loadFileParts)
        m_loader.loadFileParts(file);
    std::shared_ptr<NBDownloadFile> item = NBDownloadFile::downloadFileWithFile(*file, m_stringEncoding);
    if (!item)
        return;
    std::string path =
        m_loader.cacheFolderForNewsgroup ? m_loader.cacheFolderForNewsgroup(group->name()) : "";
    // Without a cache folder there is nowhere to save, and the load ends here with the thumbnail
    // unchanged.
    if (path.empty())
        return;
    // A file in a group gets a subfolder named after it: "cache/" and a group "Trip" give
    // "cache/Trip/".
    if (NBFileGroup* fileGroup = file->group())
        path += util::stringByEscapingFileString(fileGroup->name()) + "/";
    item->setPath(path);
    auto op = NBImageDownloadOperation::downloadOperationForFile(item);
    // Made at the first load and not in the constructor, where shared_from_this cannot be used
    // yet. One observer serves all of the row's downloads, which are told apart by operation.
    if (!m_observer)
        m_observer =
            std::make_shared<Observer>(std::static_pointer_cast<NBItemListImagesSubrow>(shared_from_this()));
    op->setImageObserver(m_observer);
    op->storePriority(kDownloadPriority);
    // The end of the download, whatever it delivered: a download that never
    // saw a picture segment must not stay queued-looking for ever.
    std::weak_ptr<NBItemListImagesSubrow> weak =
        std::static_pointer_cast<NBItemListImagesSubrow>(shared_from_this());
    const NBImageDownloadOperation* key = op.get();
    // The callback holds the row and the operation weakly; a strong pointer to the operation
    // inside its own observer would keep it alive. The file id is stored along with the watch
    // because the thumbnail's index may have changed, or the thumbnail gone, when the download
    // ends.
    m_statusTokens.push_back(
        {key,
         op->addObserver("status", "ImageDownloadStatus", platform::KeyValueObservingOptions::New,
                         [weak, key, weakOp = std::weak_ptr<NBImageDownloadOperation>(op)](
                             const platform::KeyValueChange&, const std::string&) {
                             auto strongOp = weakOp.lock();
                             if (!strongOp || !isEnding(strongOp->status()))
                                 return;
                             // Read here, on the download's thread, while its file is still held.
                             std::optional<std::string> saved;
                             // Only a finished download whose file has no error passes on a path.
                             // The other endings post an empty one, so the thumbnail is settled
                             // but no file is reported as saved.
                             if (static_cast<NBOperationStatus>(strongOp->status()) ==
                                 NBOperationStatus::Finished)
                                 if (auto done = strongOp->file(); done && !done->error())
                                     saved = done->path();
                             platform::MainThreadProxy().post([weak, key, saved] {
                                 if (auto row = weak.lock())
                                     row->downloadOperationDidFinish(key, saved);
                             });
                         }),
         m_imageFiles[index]});
    thumbnail->setDownloadFile(item);
    // indexOfOperation finds the thumbnail by this pointer, so reports of the download cannot be
    // matched until it is set.
    thumbnail->setLoadOperation(op);
    thumbnail->setLoading(true);
    // Queued last, once the observer, the status watch and the thumbnail are all in place, so that
    // no report is missed.
    if (m_loader.queueOperation)
        m_loader.queueOperation(group->server(), op);
}

void NBItemListImagesSubrow::loadSelectedImages() {
    for (uint64_t i : m_selectionIndexes)
        if (i < m_thumbnails.size() && m_thumbnails[i]->bitmap().isNull())
            loadImageAtIndex(i);
}

// Thumbnails that already show a picture keep their load; cancelImageLoadAtIndex makes no such
// exception.
void NBItemListImagesSubrow::cancelImageLoads() {
    for (const auto& t : m_thumbnails)
        if (t->bitmap().isNull())
            t->cancelLoad();
}

void NBItemListImagesSubrow::cancelImageLoadAtIndex(uint64_t index) {
    if (index < m_thumbnails.size())
        m_thumbnails[index]->cancelLoad();
}

std::shared_ptr<NBImageDownloadOperation>
NBItemListImagesSubrow::downloadOperationAtIndex(uint64_t index) const {
    return index < m_thumbnails.size() ? m_thumbnails[index]->loadOperation() : nullptr;
}

int32_t NBItemListImagesSubrow::statusForThumbnailAtIndex(uint64_t index) const {
    auto op = downloadOperationAtIndex(index);
    return op ? op->status() : 0;
}

// Judged by the thumbnails' operations. One that was only marked through markFileLoading does not
// count.
bool NBItemListImagesSubrow::isLoading() const {
    return std::any_of(m_thumbnails.begin(), m_thumbnails.end(),
                       [](const auto& t) { return static_cast<bool>(t->loadOperation()); });
}

// Marks each entry that refers to the file, should it occur more than once.
void NBItemListImagesSubrow::markFileLoading(const NBRef<NBDatabaseObjectID>& file, bool loading) {
    for (uint64_t i = 0; i < m_imageFiles.size(); ++i)
        if (NBDatabaseObjectID::RefEqual()(m_imageFiles[i], file))
            m_thumbnails[i]->setLoading(loading);
}

const QImage* NBItemListImagesSubrow::imageAtIndex(uint64_t index) const {
    if (index >= m_thumbnails.size() || m_thumbnails[index]->bitmap().isNull())
        return nullptr;
    // Points at the thumbnail's own bitmap, so it must not be kept beyond a change of picture or
    // the deletion of the thumbnail.
    return &m_thumbnails[index]->bitmap();
}

// Covers the picture alone, whereas rectOfObjectAtIndex covers the whole thumbnail.
QRectF NBItemListImagesSubrow::rectOfImageAtIndex(uint64_t index) const {
    if (index >= m_thumbnails.size())
        return {};
    const auto& t = m_thumbnails[index];
    return t->convertRectTo(t->rectOfImage(), this);
}

void NBItemListImagesSubrow::setImageForFile(const QImage& image, const NBRef<NBDatabaseObjectID>& file) {
    auto it = std::find_if(m_imageFiles.begin(), m_imageFiles.end(),
                           [&file](const auto& f) { return NBDatabaseObjectID::RefEqual()(f, file); });
    if (it == m_imageFiles.end()) {
        platform::conditionFailed("image not found in imageFiles array");
        return;
    }
    // Goes the same way as the end of a download, with a re-tile because the thumbnail's content
    // has changed.
    m_thumbnails[static_cast<size_t>(it - m_imageFiles.begin())]->finishedLoading(image);
    retileNow();
}

// Looks the index up afresh for each report, since deletions shift the indexes while downloads
// run. The operation must not be null: a thumbnail without one would match.
std::optional<uint64_t> NBItemListImagesSubrow::indexOfOperation(const NBImageDownloadOperation* op) const {
    for (uint64_t i = 0; i < m_thumbnails.size(); ++i)
        if (m_thumbnails[i]->loadOperation().get() == op)
            return i;
    return std::nullopt;
}

QImage NBItemListImagesSubrow::snapshotOf(NBIncrementalImage& image) {
    // Held until the return, because the view below uses the picture's pixel memory directly. Both
    // copy() and scaled() give the result memory of its own.
    std::lock_guard lock(image.lock());
    const int w = image.width(), h = image.height();
    // Three bytes a pixel: 640 x 480 needs 921600. The product is computed as size_t, so large
    // sizes don't overflow int. A buffer that is still too short gives a null image.
    if (w <= 0 || h <= 0 || image.pixels().size() < static_cast<size_t>(w) * h * 3)
        return {};
    // The line length is passed explicitly because QImage would otherwise expect lines padded to
    // four bytes: at a width of 101 that is 304 instead of the 303 stored here.
    const QImage view(image.pixels().data(), w, h, w * 3, QImage::Format_RGB888);
    const int side = NBItemListImageThumbnail::kMaxBitmapSide;
    if (w <= side && h <= side)
        return view.copy();
    const QRectF fit = NBItemListImageThumbnail::boundsForImage(QSize(w, h), side, side);
    // The fit already has the proportions, so Qt is told to ignore them. A very flat picture could
    // round to zero: 4800 x 5 reduced to a width of 240 is 0.25 high, which is raised to 1.
    return view.scaled(std::max(1, static_cast<int>(std::lround(fit.width()))),
                       std::max(1, static_cast<int>(std::lround(fit.height()))), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
}

void NBItemListImagesSubrow::updateImage(const std::shared_ptr<NBIncrementalImage>& image,
                                         const NBImageDownloadOperation* op) {
    if (m_observer)
        m_observer->clearUpdating();
    const auto index = indexOfOperation(op);
    if (!index || !image)
        return;
    const QImage snapshot = snapshotOf(*image);
    // A null snapshot leaves what the thumbnail shows untouched. Partial pictures don't re-tile
    // the grid; that waits for finishedImage.
    if (!snapshot.isNull())
        m_thumbnails[*index]->setImage(snapshot);
}

void NBItemListImagesSubrow::finishedImage(const std::shared_ptr<NBIncrementalImage>& image,
                                           const NBImageDownloadOperation* op) {
    const auto index = indexOfOperation(op);
    if (!index)
        return;
    QImage snapshot;
    if (image) {
        NBIncrementalImage::LoadStatus status;
        {
            // Locked only to read the status and released before snapshotOf, which takes the same
            // lock itself.
            std::lock_guard lock(image->lock());
            status = image->lastStatus();
        }
        if (status != NBIncrementalImage::LoadStatus::Failed &&
            status != NBIncrementalImage::LoadStatus::Unsupported)
            snapshot = snapshotOf(*image);
    }
    // A missing, failed or unsupported picture arrives here as a null image, which puts the
    // thumbnail in the broken state.
    m_thumbnails[*index]->finishedLoading(snapshot);
    retileNow();
}

// Runs for each ending, whether or not finishedImage came before. The saved file is reported
// first, before the thumbnail is looked up, so it is passed on even if the thumbnail has been
// deleted meanwhile.
void NBItemListImagesSubrow::downloadOperationDidFinish(const NBImageDownloadOperation* op,
                                                        const std::optional<std::string>& savedPath) {
    const auto watch = std::find_if(m_statusTokens.begin(), m_statusTokens.end(),
                                    [op](const StatusWatch& entry) { return entry.op == op; });
    // The saved picture becomes the file's downloaded copy, which the viewer opens.
    if (watch != m_statusTokens.end() && savedPath && m_loader.fileSaved && watch->file)
        m_loader.fileSaved(watch->file, *savedPath);
    // Done after the watch's file id was used, since erasing invalidates the iterator. With the
    // entry gone, a repeated call for this operation reports no file a second time.
    m_statusTokens.erase(std::remove_if(m_statusTokens.begin(), m_statusTokens.end(),
                                        [op](const StatusWatch& entry) { return entry.op == op; }),
                         m_statusTokens.end());
    const auto index = indexOfOperation(op);
    if (!index)
        return;
    const auto& thumbnail = m_thumbnails[*index];
    // A cancelled download goes through cancelLoad instead of finishing with a null image, so that
    // it is not shown as broken.
    if (thumbnail->loadOperation()->operationStatus() == NBOperationStatus::Cancelled) {
        thumbnail->cancelLoad();
        return;
    }
    // Still waiting for a picture the download never delivered.
    thumbnail->finishedLoading(QImage());
    retileNow();
}
