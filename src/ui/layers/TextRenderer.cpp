// SPDX-License-Identifier: MIT
#include "TextRenderer.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

#include <array>
#include <cmath>

namespace {

// Lays out a string for a width and paints the resulting lines. Setters that change something
// invalidate the layout; draw() and displayedText() both go through layoutFor(), so painted and
// reported text agree for the same box. Single lines come from a table shared by all renderers,
// while wrapped text is laid out by each renderer for itself. The shared tables have no lock, so
// calls must stay on one thread.
Qt::TextElideMode elideMode(TextRenderer::Truncation t) {
    switch (t) {
    case TextRenderer::Truncation::Head:
        return Qt::ElideLeft;
    case TextRenderer::Truncation::Middle:
        return Qt::ElideMiddle;
    case TextRenderer::Truncation::Tail:
        return Qt::ElideRight;
    case TextRenderer::Truncation::None:
        break;
    }
    return Qt::ElideNone;
}

// One line as laid out for a font, width and truncation. Lists show the same
// names, posters, dates and sizes in many rows: each is shaped once.
struct LaidOutLine {
    QString shown;
    QStaticText text;
    double width = 0;
    double lineHeight = 0;
};

// Everything the layout of a single line depends on. A new setting that changes the result must
// also go in here, in operator== and in qHash(), or renderers would share wrong lines.
struct LineKey {
    QString text;
    QString font; // QFont::key()
    double width;
    int truncation;
    bool operator==(const LineKey& other) const {
        return width == other.width && truncation == other.truncation && text == other.text &&
               font == other.font;
    }
};

size_t qHash(const LineKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.text, key.font, key.width, key.truncation);
}

QHash<LineKey, LaidOutLine>& laidOutLines() {
    static QHash<LineKey, LaidOutLine> lines;
    return lines;
}

// QFont::key() spells the whole font out, which costs more than laying out
// a short line; rows made afresh ask for the same few fonts over and over.
QString fontKeyOf(const QFont& font) {
    struct Known {
        QFont font;
        QString key;
    };
    // Four slots refilled in turn: a fifth font replaces the first. An empty key marks a slot not
    // yet used, which the search must skip because its default font could match.
    static std::array<Known, 4> known;
    static size_t next = 0;
    for (const Known& k : known)
        if (!k.key.isEmpty() && k.font == font)
            return k.key;
    Known& slot = known[next];
    next = (next + 1) % known.size();
    slot.font = font;
    slot.key = font.key();
    return slot.key;
}

QStaticText preparedText(const QString& s, const QFont& font) {
    QStaticText st(s);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    // The font must be the one draw() sets on the painter, or QStaticText would lay the text out
    // again.
    st.prepare(QTransform(), font);
    return st;
}

} // namespace

void TextRenderer::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // No box has a width of -1, so the next layoutFor() rebuilds the lines.
    m_cachedWidth = -1;
}

void TextRenderer::setFont(const QFont& font) {
    if (font == m_font)
        return;
    m_font = font;
    // The key names the old font; keeping it would fetch lines shaped in that font from the shared
    // table.
    m_fontKey.clear();
    m_cachedWidth = -1;
}

void TextRenderer::setTruncation(Truncation truncation) {
    if (truncation == m_truncation)
        return;
    m_truncation = truncation;
    m_cachedWidth = -1;
}

void TextRenderer::setWrapped(bool wrapped) {
    if (wrapped == m_wrapped)
        return;
    m_wrapped = wrapped;
    m_cachedWidth = -1;
}

// Measures the full text afresh, whatever the wrapping and truncation, and leaves the cached
// layout alone.
QSizeF TextRenderer::naturalSize() const {
    QFontMetricsF fm(m_font);
    return QSizeF(fm.horizontalAdvance(m_text), fm.height());
}

void TextRenderer::layoutFor(double width, double height) {
    if (width == m_cachedWidth && (height == m_cachedHeight || !m_wrapped))
        return;
    m_cachedWidth = width;
    m_cachedHeight = height;
    m_lines.clear();
    m_lineStrings.clear();
    if (!m_wrapped) {
        QHash<LineKey, LaidOutLine>& cache = laidOutLines();
        if (m_fontKey.isEmpty())
            m_fontKey = fontKeyOf(m_font);
        const LineKey key{m_text, m_fontKey, width, static_cast<int>(m_truncation)};
        auto found = cache.constFind(key);
        if (found == cache.constEnd()) {
            QFontMetricsF fm(m_font);
            LaidOutLine line;
            line.shown = m_truncation == Truncation::None
                             ? m_text
                             : fm.elidedText(m_text, elideMode(m_truncation), width);
            line.text = preparedText(line.shown, m_font);
            line.width = fm.horizontalAdvance(line.shown);
            line.lineHeight = fm.height();
            // Bounded: started afresh when full.
            constexpr qsizetype kMaxLines = 4096;
            // Clearing must come before the insert, whose return value replaces the iterator that
            // clear() made invalid.
            if (cache.size() >= kMaxLines)
                cache.clear();
            found = cache.insert(key, line);
        }
        m_lineHeight = found->lineHeight;
        m_lineStrings << found->shown;
        m_lines.push_back(Line{found->text, found->width});
        return;
    }
    QFontMetricsF fm(m_font);
    m_lineHeight = fm.height();
    {
        // Whole lines only, but at least one: with a line height of 16, a height of 50 gives 3
        // lines and a height of 10 gives 1.
        int maxLines = std::max(1, static_cast<int>(std::floor(height / m_lineHeight)));
        QTextLayout layout(m_text, m_font);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width decides where this line ends, so it must be set before textLength() is
            // read or the next line is created.
            line.setLineWidth(width);
            if (m_lineStrings.size() + 1 == maxLines) {
                // The last line that fits takes the rest, elided.
                QString rest = m_text.mid(line.textStart()).simplified();
                Qt::TextElideMode mode =
                    m_truncation == Truncation::None ? Qt::ElideRight : elideMode(m_truncation);
                m_lineStrings << fm.elidedText(rest, mode, width);
                break;
            }
            // Trimming drops the space at the break, which would otherwise count in the width and
            // shift right-aligned or centred lines.
            m_lineStrings << m_text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    for (const QString& s : m_lineStrings)
        m_lines.push_back(Line{preparedText(s, m_font), fm.horizontalAdvance(s)});
}

QString TextRenderer::displayedText(double width, double height) {
    layoutFor(width, height);
    return m_lineStrings.join(QLatin1Char('\n'));
}

void TextRenderer::draw(QPainter& painter, const QRectF& rect, Alignment alignment, const QColor& color) {
    if (m_text.isEmpty())
        return;
    layoutFor(rect.width(), rect.height());
    painter.setFont(m_font);
    painter.setPen(color);
    double y = rect.top();
    for (const Line& line : m_lines) {
        double x = rect.left();
        if (alignment == Alignment::Right)
            x = rect.right() - line.width;
        else if (alignment == Alignment::Center)
            x = rect.left() + (rect.width() - line.width) / 2;
        painter.drawStaticText(QPointF(x, y), line.text);
        y += m_lineHeight;
    }
}
