// SPDX-License-Identifier: MIT
// An inline picture, fitted to the text width when wider (aspect ratio
// kept), else shown one point per pixel. It draws either a picture that is
// still being decoded (NBIncrementalImage, read under that image's lock, so
// a frame is never drawn half-decoded) or a finished picture. Made on the
// loading thread; setters and drawing may run on different threads (own lock).
#pragma once

#include "NBAttachmentCell.h"

#include <QImage>

#include <memory>
#include <mutex>
#include <string>

class NBIncrementalImage;

class NBImageAttachmentCell : public NBAttachmentCell {
public:
    explicit NBImageAttachmentCell(std::shared_ptr<NBIncrementalImage> loading);
    explicit NBImageAttachmentCell(QImage image);

    bool scaleImage() const { return m_scaleImage; }
    void setScaleImage(bool scale) { m_scaleImage = scale; }
    // The finished picture replaces the loading one.
    void setImage(QImage image);
    // The pixel size of the picture (0 x 0 while unknown).
    QSize pixelSize() const;
    int fullWidth() const { return pixelSize().width(); }
    // The picture's temporary file (for drags), once complete.
    void setRepresentedPath(std::string path);
    std::string filePath() const override;

    QSizeF cellSize(double textWidth) const override;
    void draw(QPainter& painter, const QRectF& frame) const override;

    // The picture as it is now (main thread; copies the decoded rows).
    QImage currentImage() const;

private:
    bool m_scaleImage = true;
    mutable std::mutex m_lock;
    std::shared_ptr<NBIncrementalImage> m_loading; // guarded by m_lock
    QImage m_image;                                // guarded by m_lock
    std::string m_path;                            // guarded by m_lock
    mutable QImage m_cache;                        // guarded by m_lock
    mutable int m_cachedRows = -1;                 // guarded by m_lock
};
