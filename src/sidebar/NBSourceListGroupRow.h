// SPDX-License-Identifier: MIT
// The sidebar row of a folder: a newsgroup row with a folder icon and a
// disclosure triangle. While expanded it shows neither its own count pill
// nor a progress pie (the children show theirs). The triangle's action goes
// to the button target when one is set, else along the responder chain.
// Main thread only.
#pragma once

#include "NBSourceListNewsgroupRow.h"

class Responder;
class ZCDisclosureButtonLayer;

class NBSourceListGroupRow : public NBSourceListNewsgroupRow {
public:
    static const Action& disclosureAction();

    explicit NBSourceListGroupRow(NBSourceListNodePtr node, const TextMeasurer* measurer = nullptr);
    static std::shared_ptr<NBSourceListGroupRow> rowForNode(NBSourceListNodePtr node,
                                                            NBSourceListController* controller,
                                                            const TextMeasurer* measurer = nullptr);

    void setButtonTarget(Responder* target);
    ZCDisclosureButtonLayer& disclosureTriangle() const { return *m_disclosureTriangle; }
    bool isExpanded() const { return m_expanded; }
    void setIsExpanded(bool expanded);

    void setUnreadCount(int64_t count) override;
    void setLoadProgress(float progress) override;
    void setInfoVisible(bool visible, bool mouseOver) override;
    void keyOrSelectionChanged() override;
    void layoutSublayers() override;

protected:
    bool pillAllowed() const override { return !m_expanded; }

private:
    std::shared_ptr<ZCDisclosureButtonLayer> m_disclosureTriangle;
    bool m_expanded = false;
};
