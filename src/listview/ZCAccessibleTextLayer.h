// SPDX-License-Identifier: MIT
// A text layer that assistive programs read as static text: its name is its
// string. Main thread only.
#pragma once

#include "TextLayer.h"
#include "ZCAccessibility.h"

class ZCAccessibleTextLayer : public TextLayer, public ZCAccessibility {
public:
    static std::shared_ptr<ZCAccessibleTextLayer> create() {
        return std::make_shared<ZCAccessibleTextLayer>();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleName() const override { return string(); }
};
