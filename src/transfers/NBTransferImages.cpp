// SPDX-License-Identifier: MIT
#include "NBTransferImages.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace {

// Paints the small transfer images and keeps them in maps local to the two public functions.
// named() maps a name to a button or badge drawing, while iconForFileType() asks the icon theme
// first and falls back to drawnPage(). The maps have no lock and are never emptied, so calls must
// stay on one thread and each new key stays in memory.
constexpr int kScale = 2;

// Sizes are in points: canvas(14, 14) holds 28 by 28 pixels, and the device pixel ratio lets the
// painters keep using 14-point coordinates. The fill is needed because a new QImage holds
// uninitialised pixels.
QImage canvas(int w, int h) {
    QImage image(w * kScale, h * kScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(kScale);
    return image;
}

// A round 14-point button with a white glyph: x (stop), a circular arrow (retry), a lens (show).
QImage roundButton(char glyph, bool active) {
    QImage image = canvas(14, 14);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(active ? QColor(90, 96, 108) : QColor(160, 166, 176));
    p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (glyph == 'x') {
        p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    } else if (glyph == 'r') {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc runs from 60 to 340 degrees, leaving an 80-degree gap on the right, and the
        // arrowhead sits at its 60-degree end.
        p.drawArc(QRectF(3.8, 3.8, 6.4, 6.4), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(8.6, 2.6);
        head.lineTo(10.6, 4.6);
        head.lineTo(8.0, 5.6);
        p.setBrush(Qt::white);
        p.drawPath(head);
    } else {
        p.drawEllipse(QRectF(3.5, 3.5, 5, 5));
        p.drawLine(QPointF(7.8, 7.8), QPointF(10.3, 10.3));
    }
    return image;
}

QImage failedBadge() {
    QImage image = canvas(14, 14);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(QColor(214, 40, 40));
    p.drawEllipse(QRectF(0.8, 0.8, 12.4, 12.4));
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 3.8), QPointF(7, 7.8));
    p.drawPoint(QPointF(7, 10.2));
    return image;
}

// A page with a folded corner and the extension written on it.
QImage drawnPage(const std::string& type, int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The page is laid out on a 32-unit grid and scaled, so at size 16 each unit is half a point,
    // outline width included.
    const double s = size / 32.0;
    QPainterPath page;
    page.moveTo(6 * s, 2 * s);
    page.lineTo(20 * s, 2 * s);
    page.lineTo(27 * s, 9 * s);
    page.lineTo(27 * s, 30 * s);
    page.lineTo(6 * s, 30 * s);
    page.closeSubpath();
    p.setPen(QPen(QColor(140, 146, 156), s));
    p.setBrush(QColor(252, 252, 253));
    p.drawPath(page);
    p.setBrush(QColor(226, 230, 236));
    QPainterPath corner;
    corner.moveTo(20 * s, 2 * s);
    corner.lineTo(20 * s, 9 * s);
    corner.lineTo(27 * s, 9 * s);
    corner.closeSubpath();
    p.drawPath(corner);
    if (!type.empty()) {
        QFont font;
        // At size 16 the scaled font would be int(3.5) = 3 pixels, so it is raised to 6. The text
        // is cut to four characters: "torrent" is written "TORR".
        font.setPixelSize(std::max(6, int(7 * s)));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(70, 90, 130));
        p.drawText(QRectF(6 * s, 16 * s, 21 * s, 10 * s), Qt::AlignCenter,
                   QString::fromStdString(type).left(4).toUpper());
    }
    return image;
}

} // namespace

namespace NBTransferImages {

QImage named(std::string_view name) {
    static std::map<std::string, QImage, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    QImage image;
    // The length test keeps the subtraction from wrapping on short names and leaves at least one
    // character before the 7-character suffix.
    const bool active = name.size() > 7 && name.substr(name.size() - 7) == "-active";
    const std::string_view base = active ? name.substr(0, name.size() - 7) : name;
    if (base == "transfer-cancel")
        image = roundButton('x', active);
    else if (base == "transfer-retry")
        image = roundButton('r', active);
    else if (base == "transfer-show")
        image = roundButton('s', active);
    else if (name == "dl-failedbadge")
        image = failedBadge();
    // Unknown names are cached too, as null images. The badge is matched on the full name, so
    // "dl-failedbadge-active" also ends up null.
    cache.emplace(std::string(name), image);
    return image;
}

QImage iconForFileType(const std::string& type, double height) {
    static std::map<std::pair<std::string, int>, QImage> cache;
    // The fraction is dropped before the key is made, so heights 16 and 16.9 share one image;
    // anything below 1 becomes 1.
    const int size = std::max(1, int(height));
    const auto key = std::make_pair(type, size);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    QImage image;
    QString iconName;
    if (type == "fldr") {
        iconName = QStringLiteral("folder");
    } else if (!type.empty()) {
        static QMimeDatabase mimes;
        // Only the extension is matched, so the made-up name "x.pdf" need not exist on disk. The
        // default type, returned when nothing matches, leaves the icon name empty and leads to the
        // drawn page.
        const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("x.") + QString::fromStdString(type),
                                                     QMimeDatabase::MatchExtension);
        if (mime.isValid() && !mime.isDefault())
            iconName = mime.iconName();
    }
    if (!iconName.isEmpty()) {
        QIcon themed = QIcon::fromTheme(iconName);
        if (!themed.isNull()) {
            // Size 16 asks the theme for 32 pixels, which the ratio of 2 then presents as 16
            // points.
            image = themed.pixmap(size * kScale, size * kScale).toImage();
            if (!image.isNull())
                image.setDevicePixelRatio(kScale);
        }
    }
    // Also reached when the theme lacks the icon. The folder marker is replaced by an empty type
    // so that "FLDR" is not written on the page.
    if (image.isNull())
        image = drawnPage(type == "fldr" ? std::string() : type, size);
    cache.emplace(key, image);
    return image;
}

} // namespace NBTransferImages
