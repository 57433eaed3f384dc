// SPDX-License-Identifier: MIT
// Measures the width of a line of text in the font a control draws with.
// Layout decisions that depend on text width (how much of a date fits a
// column) go through one of these, so tests can inject exact widths.
// FontTextMeasurer measures with QFontMetricsF. Main thread (fonts).
#pragma once

#include <QFont>
#include <QString>

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual double widthOfString(const QString& text) const = 0;
};

class FontTextMeasurer : public TextMeasurer {
public:
    explicit FontTextMeasurer(const QFont& font) : m_font(font) {}
    double widthOfString(const QString& text) const override;
    const QFont& font() const { return m_font; }

private:
    QFont m_font;
};
