// SPDX-License-Identifier: MIT
#include "NBItemListFileRow.h"

#include "NBDownloadFile.h"
#include "NBFileListDownloadButton.h"
#include "NBTransferGroup.h"
#include "TransactionScope.h"

#include <cmath>

namespace {
// One folder for all file rows. It is expected without a closing slash, because setListItem adds
// one before comparing.
std::string g_cacheFolder;
}

void NBItemListFileRow::setCacheFolder(std::string folder) {
    g_cacheFolder = std::move(folder);
}

void NBItemListFileRow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    NBItemListRow::setListItem(item, stringEncoding);
    TransactionScope scope(true);
    // The button is made once, and only when the row has a size column; later refreshes reuse it.
    if (!m_button && sizeColumn()) {
        m_button = NBFileListDownloadButton::create();
        m_button->setTarget(actionTarget());
        // In a column 80 wide the button sits at x 68 and the size text is cut to 52. The flexible
        // left margin keeps the button at the right edge when the column is resized.
        m_button->setPosition(
            QPointF(sizeColumn()->bounds().width() - 12, std::floor(sizeColumn()->bounds().height() / 2)));
        m_button->setAutoresizingMask(MinXMargin);
        sizeColumn()->addSublayer(m_button);
        // The size text ends left of the button.
        if (sizeText())
            sizeText()->setBounds(
                QRectF(0, 0, sizeColumn()->bounds().width() - 28, sizeText()->bounds().height()));
    }
    if (!m_downloadItem) {
        if (m_button)
            m_button->setDownloadItem(nullptr);
        return;
    }
    // A group's status has to be weighed over its files, which NBItemListFileGroupRow does in its
    // own setDownloadItem.
    if (dynamic_cast<NBTransferGroup*>(m_downloadItem.get()))
        return;
    if (m_button) {
        m_button->setDownloadItem(m_downloadItem);
        m_button->itemChanged();
    }
    // A prefix test: the added slash keeps a sibling such as "/a/cache2/x" from matching
    // "/a/cache". The button has been updated by now; only the status is skipped.
    if (auto* file = dynamic_cast<NBDownloadFile*>(m_downloadItem.get());
        file && !g_cacheFolder.empty() && file->path().rfind(g_cacheFolder + "/", 0) == 0)
        return;
    setStatus(statusForItem(*m_downloadItem));
}

// Complete gives 9, begun gives 8, and no progress gives 7. Only exactly 1 is complete, so 0.99 is
// still 8.
int NBItemListFileRow::statusForItem(const NBTransferObject& item) {
    const float progress = NBFileListDownloadButton::progressOfItem(item);
    if (progress == 1)
        return 9;
    return progress > 0 ? 8 : 7;
}

void NBItemListFileRow::setDownloadItem(std::shared_ptr<NBTransferObject> item) {
    // Set for a null item as well: that records that the lookup was made and found nothing. A null
    // item leaves the status as it is.
    m_lookedUp = true;
    m_downloadItem = std::move(item);
    if (m_button)
        m_button->setDownloadItem(m_downloadItem);
    if (m_downloadItem)
        setStatus(statusForItem(*m_downloadItem));
}

void NBItemListFileRow::downloadItemChanged() {
    if (!m_downloadItem)
        return;
    // Through the override, so that a group row weighs its files again.
    setDownloadItem(m_downloadItem);
    // An override may have kept the item from the button, so the button is told only if it holds
    // this very item.
    if (m_button && m_button->downloadItem() == m_downloadItem)
        m_button->itemChanged();
}

// The button and the status keep what they show until an item is set again.
void NBItemListFileRow::dropDownloadItem() {
    m_lookedUp = false;
    m_downloadItem.reset();
}

void NBItemListFileRow::keyOrSelectionChanged() {
    NBItemListRow::keyOrSelectionChanged();
    if (m_button)
        m_button->setIsSelected(isSelected());
}

std::vector<ZCListRow::TrackingArea> NBItemListFileRow::trackingAreasInRect(const QRectF& rect) {
    if (!m_button || !sizeColumn())
        return {};
    // The button's frame is relative to the size column, while the areas are in the row's
    // coordinates: a button at x 62 in a column starting at 300 gives 362.
    const QRectF frame = m_button->frame().translated(sizeColumn()->frame().topLeft());
    if (!frame.intersects(rect))
        return {};
    return {TrackingArea{frame, nullptr, {}}};
}

void NBItemListFileRow::layerMouseEntered(QPointF, const platform::Value&) {
    if (m_button)
        m_button->setMouseOver(true);
}

void NBItemListFileRow::layerMouseExited(QPointF, const platform::Value&) {
    if (m_button)
        m_button->setMouseOver(false);
}
