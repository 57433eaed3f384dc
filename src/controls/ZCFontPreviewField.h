// SPDX-License-Identifier: MIT
// Shows a font by its own name and size ("DejaVu Sans, 12.0") set in that
// font, centred vertically and clipped at the edge rather than wrapped.
// Main thread only.
#pragma once

#include <QFont>
#include <QLabel>

class ZCFontPreviewField : public QLabel {
public:
    explicit ZCFontPreviewField(QWidget* parent = nullptr);

    void setPreviewFont(const QFont& font);
    const QFont& previewFont() const { return m_font; }
    static QString describe(const QFont& font);

private:
    QFont m_font;
};
