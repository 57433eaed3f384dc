// SPDX-License-Identifier: MIT
// The base of the transfers list's rows: a file-type icon (with an error
// badge while the item has failed), the title, a status line, a progress bar
// and one button whose image and action follow the row's state (stop while
// running, retry when retryable, reveal when finished), swapped for its
// "-active" image while the pointer is over it. The button sends its action
// to the row's action target (the transfers pane) with the button layer as
// sender. Kinds override updateStatus() and isRunning(). Main thread only
// (calls from elsewhere are logged and carried out); the list owns its rows.
#pragma once

#include "Action.h"
#include "NBTransferRowState.h"
#include "ZCListRow.h"

#include <QString>

#include <memory>

class Responder;
class TextLayer;
class ZCButtonLayer;
class ZCProgressBarLayer;

class NBTransferListRow : public ZCListRow {
public:
    static constexpr double kRowHeight = 40;
    static constexpr double kIndent = 16;

    NBTransferListRow();
    ~NBTransferListRow() override;

    static const Action& stopAction();
    static const Action& retryAction();
    static const Action& showAction();

    virtual void updateStatus() = 0;
    virtual bool isRunning() const = 0;

    NBTransferRowState state() const { return m_state; }
    virtual void setFinished();
    virtual void retry();
    void setRetryable();
    void setCancelled();
    virtual void setErrored();
    void clearError();
    void updateButtonImage();
    void setProgress(float progress);
    void setStatusText(const QString& text);
    void setIndented(bool indented);
    bool isIndented() const;
    void setAlternatingBackground(bool alternate);
    void keyOrSelectionChanged() override;

    std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) override;
    void layerMouseEntered(QPointF point, const platform::Value& userInfo) override;
    void layerMouseExited(QPointF point, const platform::Value& userInfo) override;

    // Where the button's action goes.
    void setActionTarget(Responder* target);

    double preferredHeight() const override { return kRowHeight; }

    // For the pane and tests.
    TextLayer& titleLayer() const { return *m_titleLayer; }
    TextLayer& statusTextLayer() const { return *m_statusTextLayer; }
    ZCProgressBarLayer& progressBarLayer() const { return *m_progressBarLayer; }
    ZCButtonLayer& buttonLayer() const { return *m_buttonLayer; }
    Layer& iconLayer() const { return *m_iconLayer; }
    const LayerPtr& iconBadgeLayer() const { return m_iconBadgeLayer; }
    bool isProgressBarShown() const;
    bool mouseOverButton() const { return m_mouseOverButton; }
    static const QColor& alternatingColor();

protected:
    void setIcon(const QImage& image);
    void setTitle(const QString& title);
    void setState(NBTransferRowState state);
    void setProgressBarHidden(bool hidden);

private:
    LayerPtr m_iconLayer;
    LayerPtr m_iconBadgeLayer;
    std::shared_ptr<TextLayer> m_titleLayer;
    std::shared_ptr<ZCProgressBarLayer> m_progressBarLayer;
    std::shared_ptr<TextLayer> m_statusTextLayer;
    std::shared_ptr<ZCButtonLayer> m_buttonLayer;
    bool m_mouseOverButton = false;
    bool m_progressHidden = false;
    bool m_alternate = false;
    NBTransferRowState m_state = NBTransferRowState::Running;
};
