// SPDX-License-Identifier: MIT
// The transfers list's row of a file group: the group's icon and name, a
// disclosure triangle that opens the group's files below it (its action
// "disclosureButtonPressed:" goes to the pane, as does a double click), and
// a status line from the group's leading status. A download group being
// post-processed is left to post-processing, which writes its texts.
// Main thread only; holds its group.
#pragma once

#include "NBTransferGroup.h"
#include "NBTransferListRow.h"

class ZCDisclosureButtonLayer;

class NBTransferListFileGroupRow : public NBTransferListRow {
public:
    NBTransferListFileGroupRow();
    static std::shared_ptr<NBTransferListFileGroupRow> row() {
        return std::make_shared<NBTransferListFileGroupRow>();
    }
    static const Action& disclosureAction();
    static const Action& doubleClickAction();

    const std::shared_ptr<NBTransferGroup>& group() const { return m_group; }
    void setGroup(std::shared_ptr<NBTransferGroup> group);
    void setError(const std::optional<std::string>& error);
    void updateStatus() override;
    bool isRunning() const override { return m_group && m_group->isRunning(); }
    void setErrored() override;
    void retry() override;
    void keyOrSelectionChanged() override;
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;

    ZCDisclosureButtonLayer& disclosureTriangle() const { return *m_disclosureTriangle; }
    // Where the triangle's and the double click's actions go.
    void setGroupActionTarget(Responder* target);

private:
    std::shared_ptr<NBTransferGroup> m_group;
    std::shared_ptr<ZCDisclosureButtonLayer> m_disclosureTriangle;
    Responder* m_doubleClickTarget = nullptr;
};
