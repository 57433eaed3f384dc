// SPDX-License-Identifier: MIT
// Draws one string in a box: a single line elided at the head, middle or tail,
// or wrapped lines whose last visible line is elided. The laid-out text is
// cached per width, so redrawing at the same width costs a QStaticText draw.
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>

#include <vector>

class QPainter;

class TextRenderer {
public:
    enum class Truncation { None, Head, Middle, Tail };
    enum class Alignment { Natural, Left, Right, Center, Justified };

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    void setTruncation(Truncation truncation);
    void setWrapped(bool wrapped);

    // Draws in rect (y down), the first line at its top.
    void draw(QPainter& painter, const QRectF& rect, Alignment alignment, const QColor& color);
    // The text as it is drawn at width (elided lines joined by newlines).
    QString displayedText(double width, double height = 1e9);
    // Natural size of the whole text on one line.
    QSizeF naturalSize() const;

private:
    struct Line {
        QStaticText text;
        double width;
    };
    void layoutFor(double width, double height);

    QString m_text;
    QFont m_font;
    QString m_fontKey; // made when first needed
    Truncation m_truncation = Truncation::None;
    bool m_wrapped = false;
    // Cache for the last width and height.
    double m_cachedWidth = -1;
    double m_cachedHeight = -1;
    std::vector<Line> m_lines;
    QStringList m_lineStrings;
    double m_lineHeight = 0;
};
