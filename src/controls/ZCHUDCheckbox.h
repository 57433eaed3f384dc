// SPDX-License-Identifier: MIT
// A check box of the dark HUD panels: a 14-point HUD box with a white check
// mark when on, and its title in the small font, white (grey 0.54 when
// disabled) and cut in the middle. Main thread only.
#pragma once

#include <QCheckBox>

class ZCHUDCheckbox : public QCheckBox {
public:
    explicit ZCHUDCheckbox(const QString& title = QString(), QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The 14-point box within a frame of the given height.
    static QRectF boxRect(const QRectF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
