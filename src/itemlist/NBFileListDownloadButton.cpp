// SPDX-License-Identifier: MIT
#include "NBFileListDownloadButton.h"

#include "Action.h"
#include "LocalizedStrings.h"
#include "NBItemListImages.h"
#include "NBTransferObject.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// Chooses and draws the face of a row's transfer button. A new item, an item change, new progress
// or the mouse updates m_progress, m_queued or m_mouseOver and leads to updateButtonImage, which
// derives m_face from them and the item's error. Faces other than Pie are images set as contents;
// Pie clears the contents and is painted by drawInContext. The bounds are set here before the
// first update because the image size depends on them.
NBFileListDownloadButton::NBFileListDownloadButton() {
    setAnchorPoint(QPointF(0.5, 0.5));
    setBounds(QRectF(0, 0, 16, 16));
    Layer::setAction(LayerProperty::Contents, std::nullopt);
    ZCButtonLayer::setAction(Action::named("rowDownloadButtonPressed:"));
    updateButtonImage();
}

void NBFileListDownloadButton::setDownloadItem(std::shared_ptr<NBTransferObject> item) {
    if (item == m_item)
        return;
    m_item = std::move(item);
    m_progress = m_item ? progressOfItem(*m_item) : 0;
    // Queued means nothing transferred yet and no error, so a finished item, whose progress is 1,
    // is not queued.
    m_queued = m_item && m_progress == 0 && !m_item->error();
    updateButtonImage();
}

void NBFileListDownloadButton::itemChanged() {
    if (!m_item)
        return;
    // A transfer can fail without its progress moving; the else branch below then still refreshes
    // the face.
    if (m_item->error())
        m_queued = false;
    const float progress = progressOfItem(*m_item);
    if (progress != m_progress)
        setProgress(progress);
    else
        updateButtonImage();
}

float NBFileListDownloadButton::progressOfItem(const NBTransferObject& item) {
    if (item.isFinished())
        return 1;
    const int64_t total = item.bytesTotal();
    if (total > 0) {
        const double done = double(item.bytesTransferred()) / double(total);
        // Not finished yet: the show face waits for the end.
        return float(std::clamp(done, 0.0, 0.999));
    }
    return std::clamp(item.progress(), 0.0f, 1.0f);
}

void NBFileListDownloadButton::setProgress(float progress) {
    // The exact comparison works for a finished item because progressOfItem returns a literal 1
    // for it and caps byte-based progress at 0.999.
    if (progress == 1) {
        m_queued = false;
        m_progress = progress;
        updateButtonImage();
        return;
    }
    const bool redraw = !m_mouseOver && m_progress > 0;
    m_progress = progress;
    if (m_progress > 0)
        m_queued = false;
    // The first step up from 0 finds another face than Pie and so switches to it; later steps
    // repaint the pie through redraw.
    if (redraw || m_face != Face::Pie)
        updateButtonImage();
}

void NBFileListDownloadButton::setIsSelected(bool selected) {
    m_selected = selected;
    if (!m_mouseOver && m_progress > 0 && m_progress < 1)
        setNeedsDisplay();
}

void NBFileListDownloadButton::setMouseOver(bool over) {
    m_mouseOver = over;
    updateButtonImage();
}

void NBFileListDownloadButton::updateButtonImage() {
    const bool small = bounds().width() == 12;
    const char* size = small ? "-small" : "";
    const char* state = m_mouseOver ? "-active" : "";
    std::string name;
    // The order of the tests decides: finished beats an error, an error beats running progress,
    // and progress beats queued.
    if (m_progress >= 1) {
        m_face = Face::Show;
        name = std::string("transfer-show") + state;
    } else if (m_item && m_item->error()) {
        // A failed transfer offers a retry, also when it failed before its first byte.
        m_face = Face::Retry;
        name = std::string("transfer-retry") + state;
    } else if (m_progress > 0) {
        if (m_mouseOver) {
            m_face = Face::Cancel;
            name = "transfer-cancel-active";
        } else {
            m_face = Face::Pie;
        }
    } else if (m_queued) {
        m_face = Face::Cancel;
        name = std::string("transfer-cancel") + state;
    } else {
        m_face = Face::Download;
        name = std::string("transfer-download") + size + state;
    }
    // Pie alone leaves the name empty: the old image is cleared and a repaint requested, which
    // reaches drawInContext.
    if (name.empty()) {
        setContents(QImage());
        setNeedsDisplay();
        return;
    }
    QImage image = NBItemListImages::named(name);
    // The 16-point cancel, retry and show images also serve the small button.
    if (small && image.width() != 12)
        image = image.scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    setContents(image);
    setNeedsDisplay();
}

QString NBFileListDownloadButton::accessibilityDescriptionText() const {
    const char* key = m_queued ? "Cancel Download" : m_progress == 1 ? "Show in Folder" : "Download";
    return QString::fromStdString(platform::localizedString(key));
}

void NBFileListDownloadButton::drawInContext(QPainter& painter) {
    if (m_face != Face::Pie)
        return;
    const double w = bounds().width(), h = bounds().height();
    const QColor colour = m_selected ? QColor(Qt::white) : QColor(128, 128, 128);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the 1.5-point stroke, 0.75 to either side, stays inside the bounds.
    QRectF oval(1, 1, w - 2, h - 2);
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(oval);
    if (m_progress > 0) {
        // Painter y down: the sector starts at 12 o'clock and runs clockwise.
        QPainterPath sector;
        const QPointF centre(w / 2, h / 2);
        sector.moveTo(centre);
        sector.lineTo(w / 2, 0);
        // Angles count counter-clockwise from 3 o'clock, hence 90 for the top and a negative
        // sweep: progress 0.25 sweeps -90 degrees and ends at 3 o'clock.
        sector.arcTo(QRectF(0, 0, w, h), 90, -360.0 * double(m_progress));
        sector.closeSubpath();
        painter.fillPath(sector, colour);
    }
    painter.restore();
}
