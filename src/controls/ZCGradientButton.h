// SPDX-License-Identifier: MIT
// A small push button filled with a gradient of the control style table, a
// darker gradient while pressed, an optional one-point border and a focus
// ring along its outline; shows its icon (image only) or its title centred.
// Every gradient property lives in its ZCGradientButtonCell. Main thread.
#pragma once

#include "ZCGradientButtonCell.h"

#include <QAbstractButton>

class ZCGradientButton : public QAbstractButton {
public:
    explicit ZCGradientButton(QWidget* parent = nullptr);

    void setGradientStyle(int style);
    int gradientStyle() const { return m_cell.gradientStyle(); }
    void setGradientBezelStyle(int style);
    int gradientBezelStyle() const { return m_cell.gradientBezelStyle(); }
    ZCGradientButtonCell& cell() { return m_cell; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ZCGradientButtonCell m_cell;
};
