// SPDX-License-Identifier: MIT
// What file rows and file-group rows share: the transfer item of the file or
// group and a download button in the size column; a real item sets the
// status (queued, under way, downloaded). Main thread only.
#pragma once

#include "NBItemListRow.h"

#include <memory>

class NBFileListDownloadButton;
class NBTransferObject;

class NBItemListFileRow : public NBItemListRow {
public:
    void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) override;
    // The transfer item; looked up is false until the controller has asked
    // for it (an empty item then means there is none).
    const std::shared_ptr<NBTransferObject>& downloadItem() const { return m_downloadItem; }
    bool hasLookedUpDownloadItem() const { return m_lookedUp; }
    virtual void setDownloadItem(std::shared_ptr<NBTransferObject> item);
    // The item moved on: the button and the status follow it.
    void downloadItemChanged();
    // Forgets the item so that the next refresh looks it up again.
    void dropDownloadItem();
    NBFileListDownloadButton* downloadButton() const { return m_button.get(); }
    void keyOrSelectionChanged() override;
    std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) override;
    void layerMouseEntered(QPointF point, const platform::Value& userInfo) override;
    void layerMouseExited(QPointF point, const platform::Value& userInfo) override;
    // Where files fetched for viewing or playing are kept; a download into it
    // leaves the status alone. Empty: no such folder.
    static void setCacheFolder(std::string folder);

protected:
    static int statusForItem(const NBTransferObject& item);
    std::shared_ptr<NBFileListDownloadButton> m_button;

private:
    std::shared_ptr<NBTransferObject> m_downloadItem;
    bool m_lookedUp = false;
};
