// SPDX-License-Identifier: MIT
// The row of a file group's sublist that shows its pictures as a grid of
// thumbnails (NBItemListImageThumbnail), tiled in flexible rows with 16
// points of padding. The list addresses each thumbnail as the row's path plus
// its index and selects it like a row; the arrow keys move between
// thumbnails. The row starts picture downloads (NBImageDownloadOperation at
// priority 1) and hands partial and finished pictures to their thumbnails; a
// download that ends without a picture, also one that never delivered a
// picture segment (a missing article), leaves its thumbnail in the broken
// state, whose button tries again.
//
// Threads: main thread only, except the download's observer calls, which
// come on the download's worker thread and are handed to the main thread
// without waiting (partial redraws coalesced: one waits at a time). The row
// owns its thumbnails; what it needs of the item list (loading a file's parts,
// queueing an operation, a newsgroup's cache folder) comes through Loader.
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBRef.h"
#include "ObserverToken.h"
#include "ZCGridLayer.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCListRow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NBFile;
class NBImageDownloadOperation;
class NBIncrementalImage;
class NBItemListImageThumbnail;
class NBNetworkOperation;
class NBServer;

class NBItemListImagesSubrow : public ZCListRow, public ZCLayerListSubcontentsLayer {
public:
    using FileIDs = std::vector<NBRef<NBDatabaseObjectID>>;
    struct Loader {
        std::function<void(const NBRef<NBFile>&)> loadFileParts;
        std::function<void(NBServer*, const std::shared_ptr<NBNetworkOperation>&)> queueOperation;
        // The newsgroup's cache folder, ending in "/"; empty when there is none.
        std::function<std::string(const std::string& newsgroup)> cacheFolderForNewsgroup;
        // A picture's download saved the whole file at path (main thread).
        std::function<void(const NBRef<NBDatabaseObjectID>&, const std::string& path)> fileSaved;
    };
    static constexpr double kCellPadding = 16;
    static constexpr uint64_t kDownloadPriority = 1;

    // The files' objects must be loaded (thumbnails take their names).
    static std::shared_ptr<NBItemListImagesSubrow> rowForImageFiles(FileIDs files);
    explicit NBItemListImagesSubrow(FileIDs files);
    ~NBItemListImagesSubrow() override;

    const FileIDs& imageFiles() const { return m_imageFiles; }
    const std::vector<std::shared_ptr<NBItemListImageThumbnail>>& thumbnails() const { return m_thumbnails; }
    ZCGridLayer& grid() const { return *m_grid; }
    void setLoader(Loader loader) { m_loader = std::move(loader); }
    uint64_t stringEncoding() const { return m_stringEncoding; }
    void setStringEncoding(uint64_t encoding) { m_stringEncoding = encoding; }
    // Sent on a double click on a thumbnail or a click on its button.
    void setAction(std::function<void(NBItemListImagesSubrow&)> action) { m_action = std::move(action); }
    std::optional<uint64_t> clickedIndex() const { return m_clickedIndex; }

    // Geometry: the grid's width and the thumbnails' size; both re-tile.
    void setWidth(double width);
    double thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(double size);
    void sizeToFit();
    void tile();
    void setIndexPath(const ZCIndexPath& path) override;
    double preferredHeight() const override;
    void layoutSublayers() override;

    // ZCLayerListSubcontentsLayer
    ZCLayerListSubcontentsLayer* subcontents() override { return this; }
    uint64_t subcontentsCount() const override { return m_imageFiles.size(); }
    ZCListItem contentObjectAtIndex(uint64_t index) const override;
    QRectF rectOfObjectAtIndex(uint64_t index) const override;
    std::optional<uint64_t> indexAtPoint(QPointF point) const override;
    ZCIndexSet selectionIndexes() const override { return m_selectionIndexes; }
    void setSelectionIndexes(const ZCIndexSet& indexes) override;
    std::optional<ZCIndexPath> handleKeypress(char32_t character, ZCLayerListView& view) override;
    bool deleteItemsAtIndexes(const ZCIndexSet& indexes) override;
    // The arrow-key rule alone: from thumbnail i, the index the key moves to.
    std::optional<uint64_t> indexForKey(char32_t character, uint64_t index) const;

    // Mouse
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) override;
    void layerMouseEntered(QPointF point, const platform::Value& userInfo) override;
    void layerMouseExited(QPointF point, const platform::Value& userInfo) override;

    // Loading
    void loadImageAtIndex(uint64_t index);
    void loadSelectedImages();
    void cancelImageLoads();
    void cancelImageLoadAtIndex(uint64_t index);
    std::shared_ptr<NBImageDownloadOperation> downloadOperationAtIndex(uint64_t index) const;
    // The status of the thumbnail's download (1 queued, 3 running, ...), 0 without one.
    int32_t statusForThumbnailAtIndex(uint64_t index) const;
    bool isLoading() const;
    void markFileLoading(const NBRef<NBDatabaseObjectID>& file, bool loading);
    const QImage* imageAtIndex(uint64_t index) const;
    QRectF rectOfImageAtIndex(uint64_t index) const;
    // A picture decoded from a downloaded file.
    void setImageForFile(const QImage& image, const NBRef<NBDatabaseObjectID>& file);

    // The download's reports, on the main thread.
    void updateImage(const std::shared_ptr<NBIncrementalImage>& image, const NBImageDownloadOperation* op);
    void finishedImage(const std::shared_ptr<NBIncrementalImage>& image, const NBImageDownloadOperation* op);
    // savedPath: where a download that finished without an error left the file.
    void downloadOperationDidFinish(const NBImageDownloadOperation* op,
                                    const std::optional<std::string>& savedPath = std::nullopt);

    // A snapshot of a picture a download is filling (taken under its lock),
    // reduced to at most 240 pixels a side; null while it has no size.
    static QImage snapshotOf(NBIncrementalImage& image);

private:
    class Observer;
    friend class Observer;
    std::optional<uint64_t> indexOfOperation(const NBImageDownloadOperation* op) const;
    void retileNow();

    FileIDs m_imageFiles;
    std::vector<ZCListItem> m_entries; // the list's item for each picture, kept alive here
    std::vector<std::shared_ptr<NBItemListImageThumbnail>> m_thumbnails;
    std::shared_ptr<ZCGridLayer> m_grid;
    std::shared_ptr<Observer> m_observer;
    ZCIndexSet m_selectionIndexes;
    std::optional<uint64_t> m_clickedIndex;
    uint64_t m_stringEncoding = 5;
    double m_thumbnailSize = 100;
    Loader m_loader;
    std::function<void(NBItemListImagesSubrow&)> m_action;
    struct StatusWatch {
        const NBImageDownloadOperation* op;
        platform::ObserverToken token;
        NBRef<NBDatabaseObjectID> file;
    };
    std::vector<StatusWatch> m_statusTokens;
};
