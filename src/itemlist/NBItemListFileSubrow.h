// SPDX-License-Identifier: MIT
// One file: a top-level row (black on white or light blue) or a row of a
// file group's sublist (white on dark grey, black on its colour label), with
// its type's icon, a small download button, a collapse button inside a
// group and, for music files, a play button (its playback comes with the
// music player). Main thread only.
#pragma once

#include "NBItemListFileRow.h"

class ZCButtonLayer;
class ZCScrubberLayer;
class NBDownloadFile;
class ZCSublistCollapseButton;

class NBItemListFileSubrow : public NBItemListFileRow {
public:
    static std::shared_ptr<NBItemListFileSubrow> row() { return std::make_shared<NBItemListFileSubrow>(); }

    double preferredHeight() const override { return 21; }
    void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) override;
    void setIndexPath(const ZCIndexPath& path) override;
    void resetBackgroundColor() override;
    void keyOrSelectionChanged() override;
    void layoutSublayers() override;
    void setCollapseButtonActive(bool active);
    ZCSublistCollapseButton* collapseButton() const { return m_collapseButton.get(); }
    ZCButtonLayer* playButton() const { return m_playButton.get(); }
    bool isPlaying() const { return m_playing; }
    // Playing: the stop image and a scrubber over the name (load progress,
    // play position, a click seeks). Main thread only; logged elsewhere.
    void setPlaying(bool playing);
    ZCScrubberLayer* scrubber() const { return m_scrubber.get(); }
    const std::shared_ptr<NBDownloadFile>& musicDownloadFile() const { return m_musicDownloadFile; }
    void setMusicDownloadFile(std::shared_ptr<NBDownloadFile> file) { m_musicDownloadFile = std::move(file); }

    static QColor rowColor(bool inGroup, uint64_t index);

protected:
    QColor textColor() const override;

private:
    bool inGroup() const { return indexPath().length() > 1; }
    std::shared_ptr<ZCSublistCollapseButton> m_collapseButton;
    std::shared_ptr<ZCButtonLayer> m_playButton;
    bool m_hasColor = false;
    bool m_playing = false;
    std::shared_ptr<ZCScrubberLayer> m_scrubber;
    std::shared_ptr<NBDownloadFile> m_musicDownloadFile;
};
