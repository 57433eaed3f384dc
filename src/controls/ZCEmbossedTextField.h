// SPDX-License-Identifier: MIT
// An embossed label: its text with a light shadow one point below it, as on
// the application's gradient bars. Main thread only.
#pragma once

#include "ZCShadowedTextField.h"

class ZCEmbossedTextField : public ZCShadowedTextField {
public:
    explicit ZCEmbossedTextField(QWidget* parent = nullptr) : ZCShadowedTextField(parent) {}
};
