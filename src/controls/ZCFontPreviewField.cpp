// SPDX-License-Identifier: MIT
#include "ZCFontPreviewField.h"

// Keeps the font it is given, sets its own text in it and shows its description, so the label and
// previewFont() change together.
ZCFontPreviewField::ZCFontPreviewField(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setMargin(3);
}

QString ZCFontPreviewField::describe(const QFont& font) {
    // A font sized in pixels reports -1 as its point size, so its pixel size is shown instead.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    return QStringLiteral("%1, %2").arg(font.family()).arg(size, 0, 'f', 1);
}

void ZCFontPreviewField::setPreviewFont(const QFont& font) {
    m_font = font;
    setFont(font);
    setText(describe(font));
}
