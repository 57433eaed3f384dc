// SPDX-License-Identifier: MIT
#include "NBTruncatingTextCell.h"

#include <QFontMetricsF>

// Shortens the cell's text with one elide mode, which both truncatedString() and drawing use, so
// they cut the text in the same style.
NBTruncatingTextCell::NBTruncatingTextCell() {
    setAlignment(Qt::AlignHCenter);
}

QString NBTruncatingTextCell::truncatedString(double width) const {
    return QFontMetricsF(font()).elidedText(stringValue(), m_mode, width);
}

void NBTruncatingTextCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) {
    if (stringValue().isEmpty())
        return;
    drawText(painter, frame, stringValue(), highlighted, m_mode);
}
