// SPDX-License-Identifier: MIT
#include "AlertTextFieldCell.h"

#include "ControlImages.h"
#include "LocalizedStrings.h"

#include <QPainter>

// Draws a cell as an alert, a "Required" placeholder or its own text, in that order of precedence.
// m_alertText picks the case in both shownText and drawWithFrame, so a change to the order must be
// made in both. With text and no alert, drawing is left to the base class.
AlertTextFieldCell::AlertTextFieldCell() : m_alertIcon(ControlImages::named("caution")) {}

void AlertTextFieldCell::setAlertString(const QString& message) {
    m_alertText = message;
}

QString AlertTextFieldCell::shownText() const {
    if (!m_alertText.isEmpty())
        return m_alertText;
    if (stringValue().isEmpty())
        return QString::fromStdString(platform::localizedString("Required"));
    return stringValue();
}

void AlertTextFieldCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) {
    const QColor grey(128, 128, 128);
    if (!m_alertText.isEmpty() || stringValue().isEmpty()) {
        painter.save();
        painter.setFont(font());
        painter.setPen(grey);
        if (!m_alertText.isEmpty()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The icon is scaled to 16 x 16 and spans x 3 to 19 within the frame; the message
            // starts at 21, two points after it.
            painter.drawImage(QRectF(frame.x() + 3, frame.y() + 3, 16, 16), m_alertIcon);
            painter.drawText(QRectF(frame.x() + 21, frame.y() + 2, frame.width() - 21, frame.height() - 2),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, m_alertText);
        } else {
            painter.drawText(QRectF(frame.x() + 4, frame.y() + 3, frame.width() - 4, frame.height() - 3),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shownText());
        }
        painter.restore();
        return;
    }
    NBCenteredTextFieldCell::drawWithFrame(painter, frame, highlighted);
}
