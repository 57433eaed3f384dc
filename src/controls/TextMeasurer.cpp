// SPDX-License-Identifier: MIT
#include "TextMeasurer.h"

#include <QFontMetricsF>

// Returns the text's horizontal advance, with metrics made from the stored font at each call.
double FontTextMeasurer::widthOfString(const QString& text) const {
    return QFontMetricsF(m_font).horizontalAdvance(text);
}
