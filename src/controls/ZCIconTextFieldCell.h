// SPDX-License-Identifier: MIT
// A text cell with an icon in front: the icon at the frame's left edge,
// centred vertically, and the text in what remains (2 points after the
// icon). Without an icon it draws exactly as a plain text cell. Main thread.
#pragma once

#include "NBCenteredTextFieldCell.h"

#include <QImage>

class ZCIconTextFieldCell : public NBCenteredTextFieldCell {
public:
    const QImage& icon() const { return m_icon; }
    void setIcon(const QImage& icon) { m_icon = icon; }
    // The icon's rectangle in frame; empty without an icon.
    QRectF iconRectForFrame(const QRectF& frame) const;
    void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) override;

private:
    QImage m_icon;
};
