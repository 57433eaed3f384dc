// SPDX-License-Identifier: MIT
#include "ZCMatrixCell.h"

#include "ImageAdditions.h"
#include "ImageStates.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

// Draws one segment from back to front: the gradient for its on or off state, a dark wash while
// pressed, the title, then the image. Each layer is optional, so a cell without gradients, title
// or image simply skips that step. The cell changes none of its own state here; the matrix
// supplies the frame, the font and the title style.
void ZCMatrixCell::drawInterior(QPainter& painter, const QRectF& frame, const QFont& font,
                                bool whiteSelectedTitle) const {
    // The bottom point is left for the matrix's bottom line.
    const QRectF body(frame.x(), frame.y(), frame.width(), frame.height() - 1);
    const std::optional<ZCControlGradient>& gradient = m_on ? m_selectedFill : m_fill;
    if (gradient)
        gradient->drawInRect(painter, body, 90);
    // Black at alpha 64 of 255 darkens the gradient by about a quarter, and goes on before the
    // title so the text keeps its full colour.
    if (m_highlighted)
        painter.fillRect(body, QColor(0, 0, 0, 64));

    if (!m_title.isEmpty()) {
        // A pressed segment takes the white title even while it is off.
        const bool selectedTitle = whiteSelectedTitle && (m_on || m_highlighted);
        QFont titleFont = font;
        if (selectedTitle)
            titleFont.setBold(true);
        // Measured after the bold is set, since bold text is wider and would otherwise be elided
        // too late. A 60-point segment leaves 54 for the text.
        QFontMetricsF fm(titleFont);
        const QString shown = fm.elidedText(m_title, Qt::ElideRight, body.width() - 6);
        painter.save();
        painter.setFont(titleFont);
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        // Text with a one-point shadow below it: light on the resting
        // segment, dark under a white selected title.
        painter.setPen(selectedTitle ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 204));
        painter.drawText(body.translated(0, 1), flags, shown);
        painter.setPen(selectedTitle
                           ? QColor(Qt::white)
                           : QGuiApplication::palette().color(QPalette::Active, QPalette::ButtonText));
        painter.drawText(body, flags, shown);
        painter.restore();
    }
    if (!m_image.isNull()) {
        // Centred at its own size in the full frame, not in the body: a 16 by 16 image in a 60 by
        // 24 frame starts 22 across and 4 down.
        QRectF target(frame.x() + (frame.width() - m_image.width()) / 2,
                      frame.y() + (frame.height() - m_image.height()) / 2, m_image.width(), m_image.height());
        controls::drawFlippedInRect(painter, m_highlighted ? controls::selectedImage(m_image) : m_image,
                                    target, QRectF(0, 0, target.width(), target.height()),
                                    QPainter::CompositionMode_SourceOver, 1.0);
    }
}
