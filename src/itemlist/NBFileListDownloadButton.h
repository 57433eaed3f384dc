// SPDX-License-Identifier: MIT
// The per-row button of a file or file-group row that downloads, cancels,
// retries or shows the downloaded file, and draws a progress pie while the
// transfer runs. Its transfer item's progress reaches it from the engine's
// door through the controller (setProgress), never from a worker thread.
// Main thread only.
#pragma once

#include "ZCButtonLayer.h"

#include <QImage>
#include <QString>

#include <memory>

class NBTransferObject;

class NBFileListDownloadButton : public ZCButtonLayer {
public:
    enum class Face { Download, Cancel, Retry, Show, Pie };

    NBFileListDownloadButton();
    // Screen readers hear what a press does now.
    QString accessibleName() const override { return accessibilityDescriptionText(); }
    static std::shared_ptr<NBFileListDownloadButton> create() {
        return std::make_shared<NBFileListDownloadButton>();
    }

    const std::shared_ptr<NBTransferObject>& downloadItem() const { return m_item; }
    void setDownloadItem(std::shared_ptr<NBTransferObject> item);
    // The item moved on (progress, error): the face follows it.
    void itemChanged();
    // How far a transfer is, 0 to 1: 1 once finished, else its bytes when
    // known (the queue's own figure is updated later), else its progress.
    static float progressOfItem(const NBTransferObject& item);
    float progress() const { return m_progress; }
    void setProgress(float progress);
    bool isQueued() const { return m_queued; }
    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);
    bool mouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over);
    void updateButtonImage();
    Face face() const { return m_face; }
    QString accessibilityDescriptionText() const;
    void drawInContext(QPainter& painter) override;

private:
    std::shared_ptr<NBTransferObject> m_item;
    float m_progress = 0;
    bool m_queued = false;
    bool m_selected = false;
    bool m_mouseOver = false;
    Face m_face = Face::Download;
};
