// SPDX-License-Identifier: MIT
// The 20-point sidebar row of a subscribed newsgroup (and of the fixed rows
// "Directory" and "All Groups"): an icon, a name that abbreviates itself to
// fit (NBNewsgroupNameTextLayer), an unread-count pill, a progress pie while
// a header load runs (a click on it cancels), a get-info button under the
// pointer, and half opacity while the group is unavailable. Rows of
// newsgroup nodes follow the node's "loadProgress", "newMessageCount" and
// "available". At the right end only one accessory shows: the pie, else the
// info button, else the pill.
//
// Main thread only. The controller is not owned; it receives the buttons'
// actions and hears which row the pointer is over.
#pragma once

#include "Action.h"
#include "NBSourceListRow.h"
#include "ObserverToken.h"

class NBNewsgroupNameTextLayer;
class NBSourceListController;
class TextMeasurer;
class ZCButtonLayer;
class ZCImageLayer;
class ZCNumberPillLayer;
class ZCProgressPieLayer;

class NBSourceListNewsgroupRow : public NBSourceListRow {
public:
    static constexpr double kHeight = 20;
    static const Action& getInfoAction();
    static const Action& cancelAction();

    explicit NBSourceListNewsgroupRow(NBSourceListNodePtr node, const TextMeasurer* measurer = nullptr);
    ~NBSourceListNewsgroupRow() override;
    static std::shared_ptr<NBSourceListNewsgroupRow> rowForNode(NBSourceListNodePtr node,
                                                                NBSourceListController* controller,
                                                                const TextMeasurer* measurer = nullptr);

    NBSourceListController* controller() const { return m_controller; }
    void setController(NBSourceListController* controller);
    const QString& groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    NBNewsgroupNameTextLayer& labelLayer() const { return *m_labelLayer; }
    ZCImageLayer& iconLayer() const { return *m_iconLayer; }
    const std::shared_ptr<ZCNumberPillLayer>& countLayer() const { return m_countLayer; }
    const std::shared_ptr<ZCProgressPieLayer>& progressLayer() const { return m_progressLayer; }
    const std::shared_ptr<ZCButtonLayer>& infoButton() const { return m_infoButton; }
    bool isInfoButtonShown() const;
    bool hasContextualHighlight() const { return static_cast<bool>(m_contextualHighlight); }
    bool windowIsKey() const { return m_windowIsKey; }
    bool mouseOver() const { return m_mouseOver; }

    virtual void setUnreadCount(int64_t count);
    virtual void setLoadProgress(float progress);
    void setAvailable(bool available);
    void setWindowIsKey(bool key);
    void setContextualHighlighting(bool on);
    void setIcon(const QImage& image);
    virtual void setInfoVisible(bool visible, bool mouseOver);
    void removeInfoButton() { setInfoVisible(false, false); }
    void keyOrSelectionChanged() override;
    QString accessibilityDescription() const override { return m_groupName; }
    double preferredHeight() const override { return kHeight; }

    std::vector<TrackingArea> trackingAreasInRect(const QRectF& rect) override;
    void layerMouseEntered(QPointF point, const platform::Value& userInfo) override;
    void layerMouseExited(QPointF point, const platform::Value& userInfo) override;

    void layoutSublayers() override;

protected:
    // Whether the pill may show at all (an expanded folder hides it).
    virtual bool pillAllowed() const { return true; }
    void updatePillVisibility();
    void dropProgressPie();
    void rebuildTrackingAreas();
    // Left edge of the icon for the row's depth.
    double indentation() const;

private:
    bool isForNewsgroupNode() const;
    QColor pillColor() const;

    QString m_groupName;
    std::shared_ptr<ZCImageLayer> m_iconLayer;
    std::shared_ptr<NBNewsgroupNameTextLayer> m_labelLayer;
    std::shared_ptr<ZCNumberPillLayer> m_countLayer;
    std::shared_ptr<ZCProgressPieLayer> m_progressLayer;
    LayerPtr m_contextualHighlight;
    std::shared_ptr<ZCButtonLayer> m_infoButton;
    bool m_windowIsKey = true;
    bool m_mouseOver = false;
    NBSourceListController* m_controller = nullptr;
    std::vector<platform::ObserverToken> m_nodeTokens;
};
