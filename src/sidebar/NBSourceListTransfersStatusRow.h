// SPDX-License-Identifier: MIT
// The one row under the sidebar's TRANSFERS header: what is being
// transferred ("Downloading 3 files at 120 KB/s"), the overall progress as a
// bar with a detail line under it, and a pause / resume button. While the
// queue is paused the row shrinks from 61 to 41 points and drops the bar;
// its level moves the rows below. The controller feeds it the transfers'
// state (setStatus); the button asks the pause handler for the opposite of
// the current paused state. Main thread only (update() elsewhere is logged
// and carried out).
#pragma once

#include "Action.h"
#include "NBSourceListRow.h"
#include "Responder.h"

#include <functional>

class TextLayer;
class ZCButtonLayer;
class ZCProgressBarLayer;

class NBSourceListTransfersStatusRow : public NBSourceListRow, public Responder {
public:
    static constexpr double kRunningHeight = 61;
    static constexpr double kPausedHeight = 41;

    struct Status {
        uint64_t downloadsRemaining = 0;
        uint64_t failed = 0; // stopped with an error, not remaining
        uint64_t uploadsRemaining = 0;
        double transferRate = 0; // bytes per second
        bool paused = false;
        float progress = 0;
        std::string progressText;
    };

    explicit NBSourceListTransfersStatusRow(NBSourceListNodePtr node);
    static const Action& pauseResumeAction();

    const Status& status() const { return m_status; }
    // Stores the state, lays the row out for its paused state and updates the texts.
    void setStatus(const Status& status);
    void setPauseHandler(std::function<void(bool paused)> handler) { m_pauseHandler = std::move(handler); }
    // Bytes per kilobyte for the rate (1000 or 1024).
    void setBytesPerKilobyte(double bytes) { m_bytesPerKilobyte = bytes; }

    // The status line as shown: the bold part, then the rate when there is one.
    QString statusLine() const;
    TextLayer& statusText() const { return *m_statusText; }
    TextLayer& rateText() const { return *m_rateText; }
    TextLayer& progressText() const { return *m_progressText; }
    ZCProgressBarLayer& progressBar() const { return *m_progressBar; }
    ZCButtonLayer& pauseResumeButton() const { return *m_pauseResumeButton; }
    bool isBarShown() const;

    void update();
    void pauseResumeButtonClicked();
    double preferredHeight() const override { return m_status.paused ? kPausedHeight : kRunningHeight; }
    bool leaveGapInSelection() const override { return false; }

    // Responder: the button's action.
    bool implements(Action action) const override { return action == pauseResumeAction(); }
    void perform(Action action, void* sender) override;

    void layoutSublayers() override;

private:
    void layOutForPausedState();

    Status m_status;
    std::function<void(bool)> m_pauseHandler;
    double m_bytesPerKilobyte = 1000;
    LayerPtr m_background;
    std::shared_ptr<TextLayer> m_statusText;
    std::shared_ptr<TextLayer> m_rateText;
    std::shared_ptr<ZCProgressBarLayer> m_progressBar;
    std::shared_ptr<ZCButtonLayer> m_pauseResumeButton;
    std::shared_ptr<TextLayer> m_progressText;
    bool m_laidOutPaused = false;
};
