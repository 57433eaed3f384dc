// SPDX-License-Identifier: MIT
// The disclosure triangle of a row with a sublist: a 16 x 16 button whose
// triangle points right while collapsed and turns to point down when
// disclosed (through the layer transform, so the turn animates unless the
// client switched implicit animations off). White while its row is
// selected, mid grey otherwise. Main thread only.
#pragma once

#include "ZCButtonLayer.h"

class ZCDisclosureButtonLayer : public ZCButtonLayer {
public:
    ZCDisclosureButtonLayer();
    static std::shared_ptr<ZCDisclosureButtonLayer> create() {
        return std::make_shared<ZCDisclosureButtonLayer>();
    }

    bool isDisclosed() const { return m_disclosed; }
    // Sets the turn and the accessibility description on every call.
    void setIsDisclosed(bool disclosed);
    bool isSelected() const { return m_selected; }
    void setIsSelected(bool selected);

    void drawInContext(QPainter& painter) override;

private:
    bool m_disclosed = false;
    bool m_selected = false;
};
