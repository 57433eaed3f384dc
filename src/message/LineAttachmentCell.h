// SPDX-License-Identifier: MIT
// The divider between the header block and the body: a 1-point grey rule
// 12 points below the top of a 21-point line as wide as the text. Takes no
// clicks. Immutable, so any thread may use it.
#pragma once

#include "NBAttachmentCell.h"

class LineAttachmentCell : public NBAttachmentCell {
public:
    static constexpr double kHeight = 21;
    QSizeF cellSize(double textWidth) const override;
    void draw(QPainter& painter, const QRectF& frame) const override;
    bool wantsToTrackMouse() const override { return false; }
};
