// SPDX-License-Identifier: MIT
#include "TextLayer.h"

#include <QPainter>

// Shows a string by keeping the text settings and leaving layout and painting to m_renderer.
// Setters pass on what the renderer needs and call setNeedsDisplay(); colour and alignment stay
// here and reach the renderer only in drawInContext(). Font and size meet in applyFont(), so
// either can be set first.
TextLayer::TextLayer() : m_baseFont(QStringLiteral("DejaVu Sans")) {
    applyFont();
}

void TextLayer::setString(const QString& string) {
    if (string == m_renderer.text())
        return;
    m_renderer.setText(string);
    setNeedsDisplay();
    stringChanged();
}

void TextLayer::setFont(const QFont& font) {
    m_baseFont = font;
    applyFont();
}

void TextLayer::setFontSize(double size) {
    m_fontSize = size;
    applyFont();
}

void TextLayer::applyFont() {
    QFont f = m_baseFont;
    // Rounds to whole pixels, 12.5 to 13, and keeps at least 1 because QFont rejects a pixel size
    // of 0.
    f.setPixelSize(std::max(1, static_cast<int>(m_fontSize + 0.5)));
    m_renderer.setFont(f);
    setNeedsDisplay();
}

void TextLayer::setForegroundColor(const QColor& color) {
    m_foregroundColor = color;
    setNeedsDisplay();
}

void TextLayer::setAlignmentMode(Alignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void TextLayer::setTruncationMode(Truncation truncation) {
    m_truncation = truncation;
    m_renderer.setTruncation(truncation);
    setNeedsDisplay();
}

void TextLayer::setWrapped(bool wrapped) {
    m_wrapped = wrapped;
    m_renderer.setWrapped(wrapped);
    setNeedsDisplay();
}

QString TextLayer::displayedText() {
    return m_renderer.displayedText(bounds().width(), bounds().height());
}

QSizeF TextLayer::preferredSize() const {
    return m_renderer.naturalSize();
}

void TextLayer::drawInContext(QPainter& painter) {
    // Only the size is used; the origin of the bounds does not move the text.
    QRectF b = presentedBounds();
    m_renderer.draw(painter, QRectF(0, 0, b.width(), b.height()), m_alignment, m_foregroundColor);
    Layer::drawInContext(painter);
}
