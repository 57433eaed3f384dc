// SPDX-License-Identifier: MIT
// The 18-point row of the newsgroup pane's flat lists (search results, new
// newsgroups, a Directory topic's groups): a status icon (subscribed, else
// files for a name holding "binaries", else messages), the group's name
// abbreviated to fit, and its header count right-aligned, in two column
// cells "name" and "count" that the list places under its header. A
// double-click marks the row subscribed and sends its action
// (openSelectedNewsgroups:) to its target, else along its responder chain.
// Main thread only; the row shares its group and does not own the chain.
#pragma once

#include "Action.h"
#include "NBNewsgroup.h"
#include "ZCColumnCellProvider.h"
#include "ZCListRow.h"

#include <memory>
#include <string>

class NBNewsgroupNameTextLayer;
class Responder;
class ResponderChain;
class TextLayer;
class ZCImageLayer;

class NBNewsgroupSearchRow : public ZCListRow, public ZCColumnCellProvider {
public:
    static constexpr double kHeight = 18;

    explicit NBNewsgroupSearchRow(std::shared_ptr<NBNewsgroup> group);
    ~NBNewsgroupSearchRow() override;
    static std::shared_ptr<NBNewsgroupSearchRow> rowForNewsgroup(std::shared_ptr<NBNewsgroup> group);

    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    Action action() const { return m_action; }
    void setAction(Action action) { m_action = action; }
    Responder* target() const { return m_target; }
    void setTarget(Responder* target) { m_target = target; }
    void setResponderChain(ResponderChain* chain) { m_chain = chain; }

    // The alternating background: light blue on odd rows, white on even ones.
    void setIndexPath(const ZCIndexPath& path) override;
    bool isSubscribed() const { return m_subscribed; }
    void setIsSubscribed(bool subscribed) { m_subscribed = subscribed; }
    // Shows the subscribed icon now.
    void setSubscribed();
    // Builds the cells once; a row that has them is left alone.
    void buildLayers();
    // The name of the icon shown ("" before buildLayers()).
    const std::string& iconName() const { return m_iconName; }
    TextLayer* countText() const;
    NBNewsgroupNameTextLayer* nameLayer() const { return m_nameLayer.get(); }

    void keyOrSelectionChanged() override;
    Layer* layerForColumn(const std::string& identifier) override;
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    double preferredHeight() const override { return kHeight; }

    static QColor alternateColor();

private:
    void showIcon(const std::string& name);

    std::shared_ptr<NBNewsgroup> m_newsgroup;
    Action m_action;
    Responder* m_target = nullptr;
    ResponderChain* m_chain = nullptr;
    bool m_subscribed = false;
    std::string m_iconName;
    LayerPtr m_nameColumn, m_countColumn;
    std::shared_ptr<ZCImageLayer> m_iconLayer;
    std::shared_ptr<NBNewsgroupNameTextLayer> m_nameLayer;
    std::shared_ptr<TextLayer> m_countText;
};
