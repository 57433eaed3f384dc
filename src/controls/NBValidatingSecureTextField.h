// SPDX-License-Identifier: MIT
// The password twin of NBValidatingTextField: the same status icon and
// spinner, with the entry hidden. Its text never leaves the field except
// through text(): it is shown as bullets, not offered to accessibility
// clients or input methods, cannot be copied or dragged, and is never
// logged. Main thread only.
#pragma once

#include "NBValidatingTextField.h"

class NBValidatingSecureTextField : public NBValidatingTextField {
public:
    explicit NBValidatingSecureTextField(QWidget* parent = nullptr);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
};
