// SPDX-License-Identifier: MIT
#include "NBCenteredTextFieldCell.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

// Draws one line of text in a frame with the cell's own font, alignment and colour. drawWithFrame
// hands the stored string unshortened to drawText, which can also elide a string for subclasses. A
// highlighted cell ignores its set text colour and uses the palette's.
NBCenteredTextFieldCell::NBCenteredTextFieldCell() : m_font(QGuiApplication::font()) {}

void NBCenteredTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) {
    drawText(painter, frame, m_text, highlighted, Qt::ElideNone);
}

void NBCenteredTextFieldCell::drawText(QPainter& painter, const QRectF& frame, const QString& text,
                                       bool highlighted, Qt::TextElideMode elide) {
    QFontMetricsF fm(m_font);
    QColor color = m_textColor.value_or(QGuiApplication::palette().color(QPalette::Text));
    if (highlighted)
        color = QGuiApplication::palette().color(QPalette::HighlightedText);
    QRectF rect = frame;
    if (m_centerVertically) {
        double h = fm.height();
        // A frame 30 high with a font height of 16 starts the text 7 below the top. A taller font
        // gives a negative offset, and the clip to the frame then cuts both ends.
        rect = QRectF(frame.x(), frame.y() + (frame.height() - h) / 2, frame.width(), h);
    }
    QString shown = elide == Qt::ElideNone ? text : fm.elidedText(text, elide, rect.width());
    painter.save();
    painter.setFont(m_font);
    painter.setPen(color);
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.drawText(rect, static_cast<int>(m_alignment | Qt::AlignTop) | Qt::TextSingleLine, shown);
    painter.restore();
}
