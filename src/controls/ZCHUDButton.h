// SPDX-License-Identifier: MIT
// A push button of the dark HUD panels (see ZCHUDButtonCell for its look).
// Main thread only.
#pragma once

#include "ZCHUDButtonCell.h"

#include <QAbstractButton>

class ZCHUDButton : public QAbstractButton {
public:
    explicit ZCHUDButton(QWidget* parent = nullptr);

    void setCornerRadius(double radius);
    ZCHUDButtonCell& cell() { return m_cell; }
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZCHUDButtonCell m_cell;
    QImage m_image;
};
