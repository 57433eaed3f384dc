// SPDX-License-Identifier: MIT
// Converts between the platform's Value (settings, observed values) and
// QVariant (widget properties): null, bool, integer, double, string and
// bytes; anything else becomes an invalid QVariant / a null Value. The
// target's type decides how a value is read (a checkbox's bool from an
// integer setting), so bindings convert to the property's own type.
#pragma once

#include "Value.h"

#include <QMetaType>
#include <QVariant>

namespace uiqt {

QVariant toVariant(const platform::Value& value);
// The value converted to `type` where the platform's lenient readers allow it.
QVariant toVariant(const platform::Value& value, QMetaType type);
platform::Value toValue(const QVariant& variant);

} // namespace uiqt
