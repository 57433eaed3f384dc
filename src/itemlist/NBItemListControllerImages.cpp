// SPDX-License-Identifier: MIT
// The item list's picture grids: making the grid rows, decoding thumbnails of
// pictures already downloaded when they come into view, hurrying the visible
// downloads, and opening a picture on a double click.
#include "NBItemListController.h"

#include "JPEGThumbnail.h"
#include "Log.h"
#include "NBImageViewerWindow.h"
#include "NBIncrementalImage.h"
#include "NBAppPrefKeys.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBImageDownloadOperation.h"
#include "NBItemListImageThumbnail.h"
#include "NBItemListImagesSubrow.h"
#include "NBMessageDatabase.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBServerNetwork.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <filesystem>

#include <QImageReader>

namespace fs = std::filesystem;

// Makes the grid row for a set of picture ids and wires it to the controller: the loader fetches
// file parts, queues downloads, names the cache folder and records saved files. Each callback
// captures this, so the row must not run them once the controller is gone. loadImagesSubrowContent
// starts the pictures later.
std::shared_ptr<NBItemListImagesSubrow>
NBItemListController::imageRowForList(const NBItemListEntry::FileIDs& files) {
    loadUnloadedItemIDs(files);
    auto row = NBItemListImagesSubrow::rowForImageFiles(files);
    row->setStringEncoding(m_encoding);
    row->setThumbnailSize(m_thumbnailSize);
    row->setWidth(m_listView ? m_listView->width() : 400);
    NBItemListImagesSubrow::Loader loader;
    loader.loadFileParts = [this](const NBRef<NBFile>& file) {
        loadFileParts({NBRef<NBDatabaseObject>(file.get())});
    };
    loader.queueOperation = [this](NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
        if (m_queueOperation)
            m_queueOperation(server, op);
        else if (server)
            m_engine.networkOf(server).queueOperation(op);
    };
    loader.cacheFolderForNewsgroup = [this](const std::string& group) {
        auto folder = m_engine.folders().cacheFolderForNewsgroup(group);
        return folder.ok() ? folder.path : std::string();
    };
    // The path recorded here is what downloadedPathOf looks up later, so the picture can be
    // decoded from disk instead of being fetched again.
    loader.fileSaved = [this](const NBRef<NBDatabaseObjectID>& file, const std::string& path) {
        if (NBMessageDatabase* db = databaseForNewsgroup(file->newsgroup()))
            db->setFileIDDownloaded(*file, path);
    };
    row->setLoader(std::move(loader));
    row->setAction([this](NBItemListImagesSubrow& r) { imagesSubrowDoubleClicked(r); });
    // The list holds weak references, so rows dropped elsewhere leave dead entries behind. They
    // are swept out at each new grid, which keeps the vector from growing with every grid ever
    // made.
    m_thumbnailRows.erase(std::remove_if(m_thumbnailRows.begin(), m_thumbnailRows.end(),
                                         [](const auto& weak) { return weak.expired(); }),
                          m_thumbnailRows.end());
    m_thumbnailRows.push_back(row);
    return row;
}

// Hands out strong references, so a row stays alive while a caller works through the result, even
// if that work makes the list let go of it.
std::vector<std::shared_ptr<NBItemListImagesSubrow>> NBItemListController::thumbnailRows() const {
    std::vector<std::shared_ptr<NBItemListImagesSubrow>> rows;
    for (const auto& weak : m_thumbnailRows)
        if (auto row = weak.lock())
            rows.push_back(std::move(row));
    return rows;
}

void NBItemListController::cancelThumbnailLoads() {
    for (const auto& row : thumbnailRows())
        row->cancelImageLoads();
}

void NBItemListController::setThumbnailSize(double size) {
    m_thumbnailSize = size;
    m_defaults.setDouble(size, platform::NBPrefKeyThumbnailSize);
    for (const auto& row : thumbnailRows())
        row->setThumbnailSize(size);
}

// Gives a path only if the database has one and a regular file is there now; a null id, a
// newsgroup without a database, or a file since moved or deleted gives nullopt. The error_code
// form of is_regular_file returns false on a failed lookup instead of throwing. The database entry
// is left alone; imageAtIndexPath is what removes it.
std::optional<std::string>
NBItemListController::downloadedPathOf(const NBRef<NBDatabaseObjectID>& file) const {
    NBMessageDatabase* db = file ? databaseForNewsgroup(file->newsgroup()) : nullptr;
    std::optional<std::string> path = db ? db->pathForDownloadedFile(*file) : std::nullopt;
    std::error_code ec;
    if (path && fs::is_regular_file(*path, ec))
        return path;
    return std::nullopt;
}

void NBItemListController::loadImagesSubrowContent(NBItemListImagesSubrow& row) {
    // Looked up as an object first, so that a preference never set counts as on rather than as a
    // stored false.
    const bool automatic = m_defaults.objectForKey(platform::NBPrefKeyImagesDownloadAutomatically).isNull()
                               ? true
                               : m_defaults.boolForKey(platform::NBPrefKeyImagesDownloadAutomatically);
    for (uint64_t i = 0; i < row.imageFiles().size(); ++i) {
        const auto& file = row.imageFiles()[i];
        if (row.imageAtIndex(i) || row.downloadOperationAtIndex(i))
            continue;
        if (downloadedPathOf(file))
            row.markFileLoading(file, true); // decoded when it comes into view
        else if (automatic)
            row.loadImageAtIndex(i);
    }
}

// Returns false when the picture still has to come from a download, which tells
// updateVisibleThumbnails to move that download forward. True means there is nothing to hurry: the
// download runs already, the image is set, or it was decoded just now from the stored file.
bool NBItemListController::updateThumbnailInRow(NBItemListImagesSubrow& row, uint64_t index) {
    const int32_t status = row.statusForThumbnailAtIndex(index);
    if (status == static_cast<int32_t>(NBOperationStatus::Queued))
        return false;
    if (status == static_cast<int32_t>(NBOperationStatus::Running))
        return true;
    if (row.imageAtIndex(index))
        return true;
    if (index >= row.imageFiles().size())
        return true;
    const auto& file = row.imageFiles()[index];
    std::optional<std::string> path = downloadedPathOf(file);
    if (!path)
        return false;
    const QImage bitmap = itemlist::bitmapFromFile(*path, row.rectOfImageAtIndex(index).size());
    if (bitmap.isNull()) {
        // Takes back the loading mark that loadImagesSubrowContent set on finding the stored path,
        // as no image will come of this file.
        row.markFileLoading(file, false);
        return false;
    }
    row.setImageForFile(bitmap, file);
    return true;
}

void NBItemListController::updateVisibleThumbnails() {
    std::vector<std::shared_ptr<NBNetworkOperation>> hurried;
    const ZCIndexPathSet& visible = m_listView->visibleRowPaths();
    for (const auto& row : thumbnailRows()) {
        if (!row->superlayer() && !visible.contains(row->indexPath()))
            continue; // not shown
        for (uint64_t i = 0; i < row->subcontentsCount(); ++i)
            if (!updateThumbnailInRow(*row, i))
                if (auto op = row->downloadOperationAtIndex(i))
                    hurried.push_back(op);
    }
    if (hurried.empty())
        return;
    if (auto queue = hurried.front()->queue())
        queue->moveOperationsForward(hurried);
}

void NBItemListController::imagesSubrowDoubleClicked(NBItemListImagesSubrow& row) {
    const auto index = row.clickedIndex();
    if (!index)
        return;
    const ZCIndexPath path = row.indexPath().indexPathByAddingIndex(*index);
    m_listView->selectRowAtIndexPath(path, false);
    showImageAtIndexPath(path);
}

// ---- The image viewer

namespace {

// The viewer's link back to the controller.
class ViewerClient : public NBImageViewerWindow::ListController {
public:
    explicit ViewerClient(NBItemListController& controller) : m_controller(controller) {}
    void imageViewerPrevious() override { m_controller.imageViewerPrevious(); }
    void imageViewerNext() override { m_controller.imageViewerNext(); }
    void imageViewerDownload() override {
        m_controller.downloadFilesAtIndexPaths(m_controller.listView().selectionIndexPaths(), std::nullopt,
                                               false);
    }
    // Asks only whether a stored file lies in that direction. Decoding waits until the step is
    // taken.
    bool canShowPreviousImage() override { return m_controller.imageViewerStep(false).has_value(); }
    bool canShowNextImage() override { return m_controller.imageViewerStep(true).has_value(); }
    bool canDownloadImage() override { return !m_controller.listView().selectionIndexPaths().empty(); }

private:
    NBItemListController& m_controller;
};

std::string fileNameAt(NBItemListImagesSubrow& row, uint64_t index) {
    auto object = index < row.imageFiles().size() && row.imageFiles()[index]
                      ? row.imageFiles()[index]->object()
                      : nullptr;
    auto* file = dynamic_cast<NBFile*>(object.get());
    return file ? file->name() : std::string();
}

} // namespace

// Makes the window on first use and returns the same one afterwards. The window is given a bare
// pointer to the client, so m_imageViewerClient must keep the client alive, and the deleter cuts
// that link before the window is destroyed so that nothing on its way out calls the client.
NBImageViewerWindow& NBItemListController::imageViewer() {
    if (!m_imageViewer) {
        auto client = std::make_shared<ViewerClient>(*this);
        m_imageViewer =
            std::shared_ptr<NBImageViewerWindow>(new NBImageViewerWindow(), [](NBImageViewerWindow* w) {
                w->setListController(nullptr);
                delete w;
            });
        m_imageViewer->setListController(client.get());
        m_imageViewerClient = client;
    }
    return *m_imageViewer;
}

// Reads the full picture at a path whose last index picks the picture and whose parent is the grid
// row. A null image means no such grid or index, no stored file, or a file that can't be read.
QImage NBItemListController::imageAtIndexPath(const ZCIndexPath& path) {
    const auto parent = path.indexPathByRemovingLastIndex();
    auto row = parent ? std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_listView->rowAtIndexPath(*parent))
                      : nullptr;
    const uint64_t index = path.lastIndex().value_or(0);
    if (!row || index >= row->imageFiles().size())
        return {};
    const auto& file = row->imageFiles()[index];
    const std::optional<std::string> stored = downloadedPathOf(file);
    if (!stored)
        return {};
    QImageReader reader(QString::fromStdString(*stored));
    // The product below is taken in 64 bits because two int sides can overflow: 50000 by 50000 is
    // 2500000000, above the int limit of 2147483647. An invalid size skips the read and leaves the
    // image null.
    const QSize size = reader.size();
    QImage image;
    // The engine's pixel limit holds here too: the header is read before the pixels.
    if (size.isValid() && static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) <=
                              NBIncrementalImage::kMaxPixels)
        image = reader.read();
    if (image.isNull()) {
        // Forgetting the path makes the file count as not downloaded, so showImageAtIndexPath can
        // go on to fetch it again. A picture over the pixel limit ends here as well.
        if (NBMessageDatabase* db = databaseForNewsgroup(file->newsgroup()))
            db->removePathForDownloadedFile(*file);
        return {};
    }
    return image;
}

void NBItemListController::showImageAtIndexPath(const ZCIndexPath& path) {
    const auto parent = path.indexPathByRemovingLastIndex();
    auto row = parent ? std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_listView->rowAtIndexPath(*parent))
                      : nullptr;
    const uint64_t index = path.lastIndex().value_or(0);
    if (!row || index >= row->imageFiles().size())
        return;
    // A double click on a picture still waiting in the queue cancels its load instead of opening
    // it.
    if (row->statusForThumbnailAtIndex(index) == static_cast<int32_t>(NBOperationStatus::Queued)) {
        row->cancelImageLoadAtIndex(index);
        return;
    }
    const QImage image = imageAtIndexPath(path);
    if (image.isNull()) {
        // The download is asked for first, so that updateVisibleThumbnails can find its operation
        // and move it forward.
        row->loadImageAtIndex(index);
        updateVisibleThumbnails();
        return;
    }
    NBImageViewerWindow& viewer = imageViewer();
    viewer.setWindowTitle(QString::fromStdString(fileNameAt(*row, index)));
    viewer.setWindowOpacity(1.0);
    viewer.showImage(image, false, false);
    viewer.show();
    viewer.raise();
    viewer.activateWindow();
}

std::optional<uint64_t> NBItemListController::imageViewerStep(bool forward) {
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    if (selection.empty())
        return std::nullopt;
    const ZCIndexPath& path = selection.front();
    const auto parent = path.indexPathByRemovingLastIndex();
    auto row = parent ? std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_listView->rowAtIndexPath(*parent))
                      : nullptr;
    if (!row)
        return std::nullopt;
    const uint64_t i = path.lastIndex().value_or(0);
    const uint64_t count = row->imageFiles().size();
    // Going back, k runs one above the candidate so the unsigned counter stops at 0 without
    // wrapping. From picture 3 of 5, forward tries 4; back has k at 3, 2, 1 and tries 2, 1, 0.
    for (uint64_t k = forward ? i + 1 : i; forward ? k < count : k > 0; forward ? ++k : --k) {
        const uint64_t candidate = forward ? k : k - 1;
        if (downloadedPathOf(row->imageFiles()[candidate]))
            return candidate;
    }
    return std::nullopt;
}

namespace {

// Walks the grid as imageViewerStep does, but decodes each candidate and passes over those that
// give no image. At either end, or if none can be read, the viewer and the selection stay as they
// are.
void stepViewer(NBItemListController& controller, bool forward) {
    ZCLayerListView& list = controller.listView();
    const ZCIndexPathSet selection = list.selectionIndexPaths();
    if (selection.size() != 1)
        platform::conditionFailed("Expecting list view to have a single selection");
    if (selection.empty())
        return;
    const ZCIndexPath path = selection.front();
    const auto parent = path.indexPathByRemovingLastIndex();
    auto row =
        parent ? std::dynamic_pointer_cast<NBItemListImagesSubrow>(list.rowAtIndexPath(*parent)) : nullptr;
    if (!row)
        return;
    const uint64_t i = path.lastIndex().value_or(0);
    const uint64_t count = row->imageFiles().size();
    for (uint64_t k = forward ? i + 1 : i; forward ? k < count : k > 0; forward ? ++k : --k) {
        const uint64_t candidate = forward ? k : k - 1;
        const ZCIndexPath next = parent->indexPathByAddingIndex(candidate);
        const QImage image = controller.imageAtIndexPath(next);
        if (image.isNull())
            continue;
        // The selection moves with the viewer, since the next step starts from it.
        list.selectRowAtIndexPath(next, false);
        NBImageViewerWindow& viewer = controller.imageViewer();
        viewer.showImage(image, false, false);
        viewer.setWindowTitle(QString::fromStdString(fileNameAt(*row, candidate)));
        return;
    }
}

} // namespace

void NBItemListController::imageViewerPrevious() {
    stepViewer(*this, false);
}

void NBItemListController::imageViewerNext() {
    stepViewer(*this, true);
}
