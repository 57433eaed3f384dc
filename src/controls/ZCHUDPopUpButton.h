// SPDX-License-Identifier: MIT
// A pop-up button of the dark HUD panels: the HUD background with radius 2,
// two small white arrows at the right and the current item's title in the
// small font (grey when disabled), cut in the middle. Menu and selection are
// the combo box's own. Main thread only.
#pragma once

#include <QComboBox>

class ZCHUDPopUpButton : public QComboBox {
public:
    explicit ZCHUDPopUpButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
