// SPDX-License-Identifier: MIT
#include "NBGroupListImages.h"

#include "ImageAdditions.h"
#include "NBSourceListImages.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <string>

namespace {

// Draws the newsgroup pane's pictures in code and hands them out by name. A request looks in a
// process-wide cache first; on a miss, make() picks a drawing routine or asks NBSourceListImages,
// and the result is stored under its name. The routines start from a transparent square and paint
// over it, and the subscribed icon is built on top of a finished page. Drag images bypass the
// cache because they depend on the number of names or on the name's text.
QImage canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A newspaper page, drawn at any size.
QImage page(int size, const QColor& fill, const QColor& lines) {
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below lie on a 16-unit grid. At size 128, s is 8 and the 12 x 13 page covers 96
    // x 104 pixels. At size 16 a pen of 0.8 would result, so its width has a floor of 1.
    const double s = size / 16.0;
    p.setPen(QPen(QColor(90, 100, 120), std::max(1.0, s * 0.8)));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2 * s, 1.5 * s, 12 * s, 13 * s), 1.5 * s, 1.5 * s);
    p.setPen(QPen(lines, std::max(1.0, s * 0.8)));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(4.5 * s, (4.5 + 2.5 * i) * s), QPointF(11.5 * s, (4.5 + 2.5 * i) * s));
    return image;
}

// A stack of files: a group that looks like it carries binaries.
QImage files() {
    QImage image = canvas(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(110, 90, 60), 1));
    p.setBrush(QColor(236, 214, 160));
    // The half-pixel offsets centre the 1-pixel pen on whole pixels. The rear sheet comes first,
    // so the front one covers it.
    p.drawRect(QRectF(4.5, 1.5, 9, 11));
    p.setBrush(QColor(250, 232, 184));
    p.drawRect(QRectF(2.5, 3.5, 9, 11));
    p.setPen(QPen(QColor(160, 130, 80), 1));
    p.drawLine(QPointF(4.5, 7.5), QPointF(9.5, 7.5));
    p.drawLine(QPointF(4.5, 10.5), QPointF(9.5, 10.5));
    return image;
}

// The page with a green check mark over its corner.
QImage subscribed() {
    QImage image = page(16, QColor(250, 250, 252), QColor(120, 130, 150));
    // QImage takes one active painter at a time; the one in page() ended when that function
    // returned.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 160, 72));
    p.drawEllipse(QRectF(7, 7, 9, 9));
    QPainterPath check;
    check.moveTo(9.2, 11.6);
    check.lineTo(11, 13.4);
    check.lineTo(14, 9.6);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
    return image;
}

QImage make(const std::string& name) {
    if (name == "Group")
        return NBSourceListImages::named("Group");
    if (name == "Group-large")
        return page(128, QColor(250, 250, 252), QColor(150, 160, 180));
    if (name == "folder")
        return NBSourceListImages::named("folder");
    if (name == "newsgroup-messages")
        return page(16, QColor(250, 250, 252), QColor(120, 130, 150));
    if (name == "newsgroup-files")
        return files();
    if (name == "newsgroup-subscribed")
        return subscribed();
    return {};
}

} // namespace

QImage NBGroupListImages::named(std::string_view name) {
    // std::less<> allows the lookup by string_view without building a std::string. There is no
    // lock around the map.
    static std::map<std::string, QImage, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    QImage image = make(std::string(name));
    // A null image for an unknown name is stored too, so make() runs once per name.
    cache.emplace(std::string(name), image);
    return image;
}

std::pair<QImage, QSizeF> NBGroupListImages::dragImage(size_t count, const QString& name) {
    constexpr int kScale = 2; // drawn at twice the point size, as the lists' images are
    QImage image;
    QSizeF size;
    if (count < 2) {
        QFont font;
        font.setPointSizeF(11);
        const double width = std::ceil(QFontMetricsF(font).horizontalAdvance(name));
        size = QSizeF(20 + width, 16);
        image = QImage((size * kScale).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens, so that drawing is in points: a name 101 points wide gives
        // 121 x 16 points on 242 x 32 pixels.
        image.setDevicePixelRatio(kScale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 16, 16), NBSourceListImages::iconAtPixelSize("Group", 16 * kScale));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(20, 0, width, 15), Qt::AlignLeft | Qt::AlignVCenter, name);
        return {image, QSizeF(-10, 2)};
    }
    const QImage badge = controls::badgeImageWithCount(static_cast<long long>(count));
    const QSizeF badgeSize = badge.deviceIndependentSize();
    // The badge starts 14 points in and sets the width: a 30-point badge gives 44 x 42 points. It
    // is drawn last, over the icon.
    size = QSizeF(badgeSize.width() + 14, 42);
    image = QImage((size * kScale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 10, 32, 32), NBSourceListImages::iconAtPixelSize("Group", 32 * kScale));
    painter.drawImage(QRectF(QPointF(14, 0), badgeSize), badge);
    painter.end();
    return {image, QSizeF(-36, 8)};
}
