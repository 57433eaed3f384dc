// SPDX-License-Identifier: MIT
// A pill button holding a 12-point icon and a count written after it.
// Main thread only (setters called from another thread are logged and
// carried out).
#pragma once

#include "TextLayer.h"
#include "ZCPillButtonLayer.h"

class ZCNumberPillButtonLayer : public ZCPillButtonLayer {
public:
    ZCNumberPillButtonLayer();
    static std::shared_ptr<ZCNumberPillButtonLayer> create() {
        return std::make_shared<ZCNumberPillButtonLayer>();
    }

    void setIcon(const QImage& icon);
    void setCount(int32_t count);

    const LayerPtr& contents() const { return m_contents; }
    const std::shared_ptr<TextLayer>& countLayer() const { return m_countLayer; }
    const LayerPtr& imageLayer() const { return m_imageLayer; }

private:
    LayerPtr m_contents;
    std::shared_ptr<TextLayer> m_countLayer;
    LayerPtr m_imageLayer;
};
