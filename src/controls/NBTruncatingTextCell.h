// SPDX-License-Identifier: MIT
// A centred text cell that shortens long text with an ellipsis in the middle
// (or at the end) to fit its frame; an empty value draws nothing at all.
// Main thread only.
#pragma once

#include "NBCenteredTextFieldCell.h"

class NBTruncatingTextCell : public NBCenteredTextFieldCell {
public:
    NBTruncatingTextCell();

    void setLineBreakMode(Qt::TextElideMode mode) { m_mode = mode; }
    Qt::TextElideMode lineBreakMode() const { return m_mode; }
    void setTruncatesEnd() { m_mode = Qt::ElideRight; }
    void setTruncatesMiddle() { m_mode = Qt::ElideMiddle; }
    // The text as it fits width.
    QString truncatedString(double width) const;

    void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};
