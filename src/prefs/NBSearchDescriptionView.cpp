// SPDX-License-Identifier: MIT
#include "NBSearchDescriptionView.h"

#include "LocalizedStrings.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Paints a text banner and reports clicks in its close box. The constructor looks the text up
// under the key registered here, so both places must use the same key. heightForFrameWidth wraps
// the text and remembers its height; paintEvent and closeBoxRect place everything from that
// number, so it has to run before them and again after each change of width.
const platform::LocalizedStrings::Registration kTexts{
    {"WebSearchDescriptionText",
     "Search an NZB site here as in a web browser. When the site hands you an NZB file, Nimbrel reads it and "
     "queues its files in Transfers. Choose the site from the menu on the left; edit the list in the "
     "Search preferences."},
};

constexpr int kCloseSize = 14;

} // namespace

NBSearchDescriptionView::NBSearchDescriptionView(QWidget* parent)
    : ZCGradientView(parent),
      m_text(QString::fromStdString(platform::localizedString("WebSearchDescriptionText"))) {
    setStartingColor(QColor(165, 134, 215), QColor(101, 74, 154));
}

QFont NBSearchDescriptionView::textFont() const {
    QFont font = this->font();
    // One point smaller than the widget's font, but not below 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    return font;
}

double NBSearchDescriptionView::heightForFrameWidth(double width) {
    const QFontMetricsF metrics(textFont());
    // 52 is the 12 left of the text plus 40 kept for the close box. The huge height lets the text
    // wrap freely, and a banner narrower than 53 still gets a box 1 wide.
    const QRectF box(0, 0, std::max(1.0, width - 52), 1e7);
    m_textHeight = std::ceil(metrics.boundingRect(box, Qt::TextWordWrap, m_text).height());
    return m_textHeight + 24;
}

QRect NBSearchDescriptionView::closeBoxRect() const {
    // 20 x 20 around the close image, centred on the text's height.
    const int y = int(std::floor(m_textHeight * 0.5)) + 2;
    // Larger than the painted disc, to be easier to hit: with a text height of 30 this spans y 17
    // to 37, the disc 20 to 34.
    return QRect(width() - 32, y, 20, 20);
}

void NBSearchDescriptionView::paintEvent(QPaintEvent* event) {
    ZCGradientView::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    p.fillRect(QRect(dirty.left(), height() - 1, dirty.width(), 1), QColor(60, 52, 76));
    const QFont font = textFont();
    p.setFont(font);
    const double descent = std::floor(QFontMetricsF(font).descent() * 0.5);
    // The top moves up by half the descent and the height grows by as much, so the bottom edge
    // stays at 12 + m_textHeight.
    const QRectF textRect(12, 12 - descent, width() - 52, m_textHeight + descent);
    // Engraved: a dark copy one point above the white text.
    p.setPen(QColor(0, 0, 0, 128));
    p.drawText(textRect.translated(0, -1), Qt::TextWordWrap, m_text);
    p.setPen(Qt::white);
    p.drawText(textRect, Qt::TextWordWrap, m_text);
    // The close box: a light disc with a cross.
    const QRectF box(width() - 12 - kCloseSize, std::floor((m_textHeight - kCloseSize) * 0.5) + 12,
                     kCloseSize, kCloseSize);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(box);
    p.setPen(QPen(QColor(101, 74, 154), 1.6));
    const QRectF cross = box.adjusted(4.5, 4.5, -4.5, -4.5);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

void NBSearchDescriptionView::mousePressEvent(QMouseEvent* event) {
    // Acts on the press, not the release; without a close action a click does nothing.
    if (closeBoxRect().contains(event->position().toPoint()) && m_closeAction)
        m_closeAction(event->modifiers().testFlag(Qt::ShiftModifier));
}
