// SPDX-License-Identifier: MIT
// One picture of the thumbnail grid: a grey placeholder with a load button
// while the picture is missing, the picture as it arrives (snapshots of a
// download still filling it), the file's name beneath and a selection ring.
// A download that ended without a picture leaves the broken state: the
// broken-picture icon with a button that tries again (the grid starts the
// download anew). Pictures larger than 240 pixels are kept as a reduced copy,
// so redraws stay cheap.
//
// Geometry is y-up, anchors at (0, 0): the label takes the bottom 12 points,
// the picture area starts 16 points up. Main thread only; calls from other
// threads are logged and carried on. The thumbnail owns its download item and
// operation references; the grid row owns the thumbnail.
#pragma once

#include "Layer.h"
#include "LayerDelegate.h"

#include <QImage>

#include <memory>

class NBDownloadFile;
class NBFile;
class NBImageDownloadOperation;
class TextLayer;

class NBItemListImageThumbnail : public Layer, private LayerDelegate {
public:
    // Reduced copies never exceed this many pixels a side.
    static constexpr int kMaxBitmapSide = 240;

    static std::shared_ptr<NBItemListImageThumbnail> thumbnailForFile(const NBFile& file);
    explicit NBItemListImageThumbnail(const QString& name);
    ~NBItemListImageThumbnail() override;

    double thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(double size);
    void sizeToFit();
    void layoutSublayers() override;

    // The picture of pixel size fitted into width x height: never enlarged,
    // centred horizontally, on the bottom edge.
    static QRectF boundsForImage(QSize pixels, double width, double height);
    // The picture area in the thumbnail's coordinates.
    QRectF rectOfImage() const;

    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);
    // The load button shows the queued look while loading.
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // Cancels a queued or running download; back to the load button.
    void cancelLoad();
    // A picture (or a partial one); empty ones are ignored.
    void setImage(const QImage& image);
    // The download ended: its picture, or a null image when it gave none
    // (the broken state with its try-again button).
    void finishedLoading(const QImage& image);
    bool isBroken() const { return m_broken; }

    const QImage& bitmap() const { return m_bitmap; }
    double textWidth() const { return m_textWidth; }
    const std::shared_ptr<NBDownloadFile>& downloadFile() const { return m_downloadFile; }
    void setDownloadFile(std::shared_ptr<NBDownloadFile> file) { m_downloadFile = std::move(file); }
    const std::shared_ptr<NBImageDownloadOperation>& loadOperation() const { return m_loadOperation; }
    void setLoadOperation(std::shared_ptr<NBImageDownloadOperation> op) { m_loadOperation = std::move(op); }
    // The load (or try-again) button; null once a picture finished.
    const LayerPtr& loadButton() const { return m_loadButton; }
    const LayerPtr& imageLayer() const { return m_imageLayer; }
    const LayerPtr& selectionLayer() const { return m_selectionLayer; }
    TextLayer& labelLayer() const { return *m_labelLayer; }

    // The drawn button and icon images (also for tests and the viewer).
    static QImage loadButtonImage();
    static QImage loadingButtonImage();
    static QImage retryButtonImage();
    static QImage brokenImageIcon();

private:
    void drawLayer(Layer& layer, QPainter& painter) override;
    void setPlaceholderLook(bool placeholder);
    void placeLoadButton();

    std::shared_ptr<NBDownloadFile> m_downloadFile;
    QImage m_bitmap;
    LayerPtr m_selectionLayer;
    LayerPtr m_imageLayer;
    std::shared_ptr<TextLayer> m_labelLayer;
    double m_thumbnailSize = 0;
    double m_textWidth = 0;
    LayerPtr m_loadButton;
    std::shared_ptr<NBImageDownloadOperation> m_loadOperation;
    bool m_isSelected = false;
    bool m_loading = false;
    bool m_broken = false;
};
