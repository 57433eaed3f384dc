// SPDX-License-Identifier: MIT
// A text field of the dark HUD panels: a flat grey body (66/255) between a
// dark top line and a lighter bottom line, white text, no focus ring.
// Editing is the line edit's own. Main thread only.
#pragma once

#include <QLineEdit>

class ZCHUDTextField : public QLineEdit {
public:
    explicit ZCHUDTextField(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
