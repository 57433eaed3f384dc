// SPDX-License-Identifier: MIT
// A text layer that assistive programs read as static text: its name is its
// string, and listeners hear when it changes. Main thread only.
#pragma once

#include "TextLayer.h"
#include "ZCAccessibility.h"
#include "ZCListAccessibility.h"

class ZCAccessibleTextLayer : public TextLayer, public ZCAccessibility {
public:
    static std::shared_ptr<ZCAccessibleTextLayer> create() {
        return std::make_shared<ZCAccessibleTextLayer>();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleName() const override { return string(); }

protected:
    void stringChanged() override { ZCListAccessibility::nameChanged(*this); }
};
