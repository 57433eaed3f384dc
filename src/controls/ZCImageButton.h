// SPDX-License-Identifier: MIT
// A button whose background is stretched from one image per state (see
// ZCImageButtonCell) with its icon or title centred over it; it follows the
// pointer only when a mouse-over image was given. Main thread only.
#pragma once

#include "ZCImageButtonCell.h"

#include <QAbstractButton>

class ZCImageButton : public QAbstractButton {
public:
    explicit ZCImageButton(QWidget* parent = nullptr);

    void setBackgroundImage(const QImage& image, int state);
    void setImageNamed(const char* name, int state);
    ZCImageButtonCell& cell() { return m_cell; }
    void setRolloverHighlighted(bool rollover);
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ZCImageButtonCell m_cell;
};
