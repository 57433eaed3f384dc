// SPDX-License-Identifier: MIT
// A layer showing a string: font, size, colour, alignment, wrapping and
// truncation at the head, middle or tail. Text is drawn from the top of the
// bounds and cached per width (TextRenderer). Main thread only.
#pragma once

#include "Layer.h"
#include "TextRenderer.h"

class TextLayer : public Layer {
public:
    using Truncation = TextRenderer::Truncation;
    using Alignment = TextRenderer::Alignment;

    TextLayer();
    static std::shared_ptr<TextLayer> create() { return std::make_shared<TextLayer>(); }

    const QString& string() const { return m_renderer.text(); }
    void setString(const QString& string);
    const QFont& font() const { return m_renderer.font(); }
    void setFont(const QFont& font);
    double fontSize() const { return m_fontSize; }
    // Pixel size of the font.
    void setFontSize(double size);
    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color);
    Alignment alignmentMode() const { return m_alignment; }
    void setAlignmentMode(Alignment alignment);
    Truncation truncationMode() const { return m_truncation; }
    void setTruncationMode(Truncation truncation);
    bool isWrapped() const { return m_wrapped; }
    void setWrapped(bool wrapped);

    // The text as drawn at the current bounds (elided lines joined by newlines).
    QString displayedText();
    // Size of the string on one line with the current font.
    QSizeF preferredSize() const;

    void drawInContext(QPainter& painter) override;

protected:
    // Called after the string changed.
    virtual void stringChanged() {}

private:
    void applyFont();

    TextRenderer m_renderer;
    QFont m_baseFont;
    double m_fontSize = 12;
    QColor m_foregroundColor{Qt::black};
    Alignment m_alignment = Alignment::Natural;
    Truncation m_truncation = Truncation::None;
    bool m_wrapped = false;
};
