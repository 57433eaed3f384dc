// SPDX-License-Identifier: MIT
#include "NBImageAttachmentCell.h"

#include "NBIncrementalImage.h"

#include <QPainter>

// Answers for one picture with its size, its place in the text and its current pixels. A finished
// picture wins over a loading one, which is read through a copy remade when more rows are decoded.
// cellSize() goes through pixelSize() and draw() through currentImage(); both take m_lock
// themselves, so neither may be called with it held. The loading image's lock is taken inside
// m_lock, and that order must stay.
NBImageAttachmentCell::NBImageAttachmentCell(std::shared_ptr<NBIncrementalImage> loading)
    : m_loading(std::move(loading)) {}

NBImageAttachmentCell::NBImageAttachmentCell(QImage image) : m_image(std::move(image)) {}

void NBImageAttachmentCell::setImage(QImage image) {
    std::lock_guard lock(m_lock);
    m_image = std::move(image);
    m_loading.reset();
    m_cachedRows = -1;
}

QSize NBImageAttachmentCell::pixelSize() const {
    std::lock_guard lock(m_lock);
    if (!m_image.isNull())
        return m_image.size();
    if (m_loading) {
        std::lock_guard imageLock(m_loading->lock());
        return {m_loading->width(), m_loading->height()};
    }
    return {};
}

void NBImageAttachmentCell::setRepresentedPath(std::string path) {
    std::lock_guard lock(m_lock);
    m_path = std::move(path);
}

std::string NBImageAttachmentCell::filePath() const {
    std::lock_guard lock(m_lock);
    return m_path;
}

QSizeF NBImageAttachmentCell::cellSize(double textWidth) const {
    QSize pixels = pixelSize();
    double p = pixels.width(), q = pixels.height();
    if (p <= 0 || q <= 0)
        return {1, 1};
    // A 1200 x 800 picture in a 600 point column becomes 600 x 400.
    if (m_scaleImage && p > textWidth && textWidth > 0)
        return {textWidth, q * textWidth / p};
    return {p, q};
}

QImage NBImageAttachmentCell::currentImage() const {
    std::lock_guard lock(m_lock);
    if (!m_image.isNull())
        return m_image;
    if (!m_loading)
        return {};
    std::lock_guard imageLock(m_loading->lock());
    if (m_cachedRows != m_loading->rowsDecoded() || m_cache.isNull()) {
        int w = m_loading->width(), h = m_loading->height();
        const auto& pixels = m_loading->pixels();
        if (w <= 0 || h <= 0 || pixels.size() < static_cast<size_t>(w) * h * 3)
            return {};
        // Rows are packed at w * 3 bytes: a width of 5 gives 15, where QImage would assume 16.
        // QImage only borrows the buffer, hence copy() while the lock is held.
        m_cache = QImage(pixels.data(), w, h, w * 3, QImage::Format_RGB888).copy();
        m_cachedRows = m_loading->rowsDecoded();
    }
    return m_cache;
}

void NBImageAttachmentCell::draw(QPainter& painter, const QRectF& frame) const {
    QImage image = currentImage();
    if (image.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(frame, image);
    painter.restore();
}
