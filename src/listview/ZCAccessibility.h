// SPDX-License-Identifier: MIT
// What a layer inside a list row says to assistive programs when it adopts
// this interface: its role, its name (the text it shows or describes), its
// value (a count, a progress), whether it is enabled and, for buttons, the
// press action. Row elements list the adopting layers under their row
// (ZCListAccessibility). Main thread only.
#pragma once

#include <QAccessible>
#include <QString>

class ZCAccessibility {
public:
    virtual ~ZCAccessibility() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    virtual QString accessibleName() const = 0;
    virtual QString accessibleValue() const { return {}; }
    virtual bool accessibleEnabled() const { return true; }
    // Does what a click does; false when the layer has no such action.
    virtual bool accessiblePress() { return false; }
};
