// SPDX-License-Identifier: MIT
#include "ZCHUDButtonCell.h"

#include "ImageStates.h"
#include "ZCControlsConfiguration.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

// Draws a HUD button in layers: background image, focus ring, then image and title. The background
// call also hands back the outline that the ring follows. draw() measures the title in the
// 11-pixel font and passes the width to layout(), which does only geometry: it centres image and
// title as one group and limits the title to the width left beside the image.
QColor ZCHUDButtonCell::titleColor(bool enabled) {
    return enabled ? QColor::fromRgbF(0.9f, 0.9f, 0.9f) : QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

QFont ZCHUDButtonCell::titleFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(11);
    return font;
}

ZCHUDButtonCell::Content ZCHUDButtonCell::layout(const QRectF& frame, const QImage& image, double titleWidth,
                                                 bool imageOnly) const {
    const double w = frame.width() - 2;
    const double h = frame.height() - 2;
    double content = imageOnly ? 0 : titleWidth;
    if (!image.isNull())
        content += (content != 0 ? 6 : 0) + image.width();
    // With a title at least 16 points stay free in all: in a frame 100 wide w is 98 and the
    // content is capped at 82. A lone image is not capped.
    if (!imageOnly)
        content = std::min(content, w - 16);
    double left = frame.x() + 1 + std::floor((w - content) / 2);
    Content out;
    if (!image.isNull()) {
        out.imageRect = QRectF(left, frame.y() + 1 + (h - image.height()) / 2, image.width(), image.height());
        left += image.width() + 6;
        // The rest is the title's share: 82 less an image of 16 and the gap of 6 leaves 60. A wide
        // image can make it negative, which the limit below turns into a zero width, and draw()
        // then skips the title.
        content -= image.width() + 6;
    }
    if (!imageOnly && titleWidth > 0) {
        // Beside an image the title shares the image's vertical band, so both have the same centre
        // line.
        QRectF band = image.isNull() ? QRectF(0, frame.y(), 0, h) : out.imageRect;
        out.titleRect = QRectF(left, band.y(), std::max(0.0, std::min(titleWidth, content)), band.height());
    }
    return out;
}

void ZCHUDButtonCell::draw(QPainter& painter, const QRectF& frame, const QString& title, const QImage& image,
                           bool enabled, bool highlighted, bool focused) const {
    QPainterPath outline;
    QImage background = ZCControlsConfiguration::HUDBackgroundImageWithFrame(
        QRectF(0, 0, frame.width(), frame.height()), m_radius, enabled, highlighted, &outline);
    painter.drawImage(frame.topLeft(), background);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (focused) {
        painter.setPen(QPen(QColor(120, 170, 255, 200), 2));
        // The outline was built for a frame at the origin, so it is moved to where the background
        // was drawn.
        painter.drawPath(outline.translated(frame.topLeft()));
    }
    const QFont font = titleFont();
    QFontMetricsF fm(font);
    const double titleWidth = title.isEmpty() ? 0 : fm.horizontalAdvance(title);
    Content content = layout(frame, image, titleWidth, title.isEmpty());
    if (!content.imageRect.isEmpty())
        painter.drawImage(content.imageRect, enabled ? image : controls::pressedImage(image));
    if (!content.titleRect.isEmpty()) {
        painter.setFont(font);
        painter.setPen(titleColor(enabled));
        QRectF rect = content.titleRect;
        if (image.isNull())
            rect = QRectF(rect.x(), frame.y(), rect.width(), frame.height() - 2);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fm.elidedText(title, Qt::ElideRight, rect.width()));
    }
    painter.restore();
}
