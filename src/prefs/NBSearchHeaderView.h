// SPDX-License-Identifier: MIT
// The strip at the top of the web search panel that holds its controls: a
// light grey gradient with a dark line along the bottom edge. Main thread.
#pragma once

#include "ZCGradientView.h"

class NBSearchHeaderView : public ZCGradientView {
public:
    explicit NBSearchHeaderView(QWidget* parent = nullptr);

    static constexpr int kHeight = 32;

protected:
    void paintEvent(QPaintEvent* event) override;
};
