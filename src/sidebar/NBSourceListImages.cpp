// SPDX-License-Identifier: MIT
#include "NBSourceListImages.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <string>

namespace {

// Paints small pictures in code and hands them out by name. named looks in a cache, and on a miss
// make turns the name into a call of one of the drawing functions, whose result is stored.
// iconAtPixelSize skips the cache and calls the two scalable functions directly. The hand-drawn
// pictures start from canvas, which clears its image because a new QImage holds undefined pixels.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A newspaper page: the icon of a subscribed group.
QImage groupIcon(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates are on a 16-unit grid scaled by s: at size 32, s is 2 and the page is 24 wide
    // and 26 high from (4, 3).
    double s = size / 16.0;
    p.setPen(QPen(QColor(90, 100, 120), s));
    p.setBrush(QColor(250, 250, 252));
    p.drawRoundedRect(QRectF(2 * s, 1.5 * s, 12 * s, 13 * s), 1.5 * s, 1.5 * s);
    p.setPen(QPen(QColor(120, 130, 150), s));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(4.5 * s, (4.5 + 2.5 * i) * s), QPointF(11.5 * s, (4.5 + 2.5 * i) * s));
    return image;
}

QImage folderIcon(int size) {
    QIcon themed = QIcon::fromTheme(QStringLiteral("folder"));
    if (!themed.isNull()) {
        // An icon that is not null can still give an empty pixmap, in which case the folder is
        // drawn below.
        QImage image = themed.pixmap(size, size).toImage();
        if (!image.isNull())
            return image;
    }
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    double s = size / 16.0;
    p.setPen(QPen(QColor(70, 110, 170), s));
    p.setBrush(QColor(120, 170, 230));
    QPainterPath path;
    // The tab is 3 units from the top as far as x = 6, then slopes to 4.5 units, where the body's
    // upper edge begins.
    path.moveTo(1.5 * s, 3 * s);
    path.lineTo(6 * s, 3 * s);
    path.lineTo(7.5 * s, 4.5 * s);
    path.lineTo(14.5 * s, 4.5 * s);
    path.lineTo(14.5 * s, 13.5 * s);
    path.lineTo(1.5 * s, 13.5 * s);
    path.closeSubpath();
    p.drawPath(path);
    p.setBrush(QColor(150, 195, 245));
    // The lighter front goes on last, as it covers the body from 6 units down.
    p.drawRect(QRectF(1.5 * s, 6 * s, 13 * s, 7.5 * s));
    return image;
}

QImage infoButton(const QColor& fill, const QColor& mark) {
    QImage image = canvas(13, 13);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
    p.setBrush(mark);
    // Dot and stem are both centred on x = 6.5, the middle of the disc: 5.6 + 0.9 and 5.7 + 0.8.
    p.drawEllipse(QRectF(5.6, 2.6, 1.8, 1.8));
    p.drawRoundedRect(QRectF(5.7, 5.4, 1.6, 5.2), 0.6, 0.6);
    return image;
}

QImage offlineBadge(const QColor& colour) {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2, 2, 12, 12));
    // The stroke ends just under 5 from the centre at (8, 8), inside the ring's radius of 6.
    p.drawLine(QPointF(4.5, 11.5), QPointF(11.5, 4.5));
    return image;
}

QImage sectionIcon(const std::string& which) {
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 2, 0, 30);
    shade.setColorAt(0, QColor(120, 140, 185));
    shade.setColorAt(1, QColor(70, 88, 130));
    p.setPen(QPen(QColor(50, 62, 95), 1));
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 6, 6);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Clearing the brush keeps the search circle from being filled with the shade.
    p.setBrush(Qt::NoBrush);
    if (which == "newsgroups") {
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(9, 10.5 + 5.5 * i), QPointF(23, 10.5 + 5.5 * i));
    } else if (which == "drafts") {
        p.drawLine(QPointF(10, 22), QPointF(21, 11));
        p.drawLine(QPointF(9, 23), QPointF(12, 23));
    } else if (which == "search") {
        p.drawEllipse(QRectF(9, 9, 10, 10));
        p.drawLine(QPointF(18, 18), QPointF(23, 23));
    } else {
        // Other names, "transfers" among them, get the downward arrow over a line.
        p.drawLine(QPointF(16, 8.5), QPointF(16, 22));
        p.drawLine(QPointF(11, 17), QPointF(16, 22));
        p.drawLine(QPointF(21, 17), QPointF(16, 22));
        p.drawLine(QPointF(10, 24.5), QPointF(22, 24.5));
    }
    return image;
}

QImage allGroupsIcon() {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 80, 130), 1));
    p.setBrush(QColor(110, 150, 215));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // Same height and centre as the disc but 6 wide, so it reads as a meridian.
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    return image;
}

QImage directoryIcon() {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 70, 40), 1));
    p.setBrush(QColor(200, 120, 70));
    p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
    p.setPen(QPen(QColor(250, 235, 215), 1));
    p.drawLine(QPointF(5, 5), QPointF(11, 5));
    p.drawLine(QPointF(5, 8), QPointF(11, 8));
    return image;
}

QImage activityButton(bool pause) {
    QImage image = canvas(14, 14);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    p.setBrush(QColor(60, 70, 90));
    if (pause) {
        // The bars run from 4.2 to 6.2 and from 7.8 to 9.8, even about the centre at 7.
        p.drawRect(QRectF(4.2, 3.8, 2, 6.4));
        p.drawRect(QRectF(7.8, 3.8, 2, 6.4));
    } else {
        QPainterPath arrow;
        arrow.moveTo(5, 3.5);
        arrow.lineTo(10.5, 7);
        arrow.lineTo(5, 10.5);
        arrow.closeSubpath();
        p.drawPath(arrow);
    }
    return image;
}

// The bar's template images: a plus, a minus and a gear, dark grey.
QImage templateImage(char which) {
    QImage image = canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(60, 60, 60);
    if (which == '+' || which == '-') {
        // The minus is the plus without its upright, so both share this bar.
        p.fillRect(QRectF(1.5, 5, 9, 2), ink);
        if (which == '+')
            p.fillRect(QRectF(5, 1.5, 2, 9), ink);
        return image;
    }
    // A character other than plus and minus ends up here; make passes '*'.
    QPainterPath gear;
    const QPointF c(6, 6);
    for (int i = 0; i < 8; ++i) {
        // A point is rotated first and then moved to the centre. The tooth reaches from 6 down to
        // 3 units from it, overlapping the 4.2 disc so that no gap shows.
        QTransform turn;
        turn.translate(c.x(), c.y());
        turn.rotate(45.0 * i);
        gear.addPolygon(
            turn.map(QPolygonF({QPointF(-1.2, -6), QPointF(1.2, -6), QPointF(1.2, -3), QPointF(-1.2, -3)})));
    }
    gear.addEllipse(c, 4.2, 4.2);
    // Must be set before simplified: the default odd-even rule would cut out the places where
    // teeth and disc overlap.
    gear.setFillRule(Qt::WindingFill);
    QPainterPath hole;
    hole.addEllipse(c, 1.7, 1.7);
    p.fillPath(gear.simplified().subtracted(hole), ink);
    return image;
}

QImage make(const std::string& name) {
    if (name == "template-add")
        return templateImage('+');
    if (name == "template-remove")
        return templateImage('-');
    if (name == "template-action")
        return templateImage('*');
    if (name == "Group")
        return groupIcon(16);
    if (name == "folder")
        return folderIcon(16);
    if (name == "getinfo-white")
        return infoButton(QColor(150, 158, 172), Qt::white);
    if (name == "getinfo-mouseover")
        return infoButton(QColor(95, 105, 125), Qt::white);
    if (name == "getinfo-selected")
        return infoButton(Qt::white, QColor(80, 110, 170));
    if (name == "getinfo-selected-mouseover")
        return infoButton(QColor(225, 232, 245), QColor(40, 70, 130));
    if (name == "offline-purple")
        return offlineBadge(QColor(92, 84, 140));
    if (name == "offline-translucent")
        return offlineBadge(QColor(255, 255, 255, 190));
    if (name == "header-newsgroups")
        return sectionIcon("newsgroups");
    if (name == "header-drafts")
        return sectionIcon("drafts");
    if (name == "header-search")
        return sectionIcon("search");
    if (name == "header-transfers")
        return sectionIcon("transfers");
    if (name == "groups-allgroups")
        return allGroupsIcon();
    if (name == "groups-directory")
        return directoryIcon();
    if (name == "activity-pause")
        return activityButton(true);
    if (name == "activity-retry")
        return activityButton(false);
    // An unknown name gives a null image, which named then caches like the others.
    return {};
}

} // namespace

QImage NBSourceListImages::named(std::string_view name) {
    // std::less<> lets find take the string_view without building a string.
    static std::map<std::string, QImage, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    QImage image = make(std::string(name));
    cache.emplace(std::string(name), image);
    // The caller gets a copy sharing the cached pixels; QImage detaches on writing, so painting on
    // it leaves the cache unchanged.
    return image;
}

QImage NBSourceListImages::iconAtPixelSize(std::string_view name, int pixels) {
    if (name == "Group")
        return groupIcon(pixels);
    if (name == "folder")
        return folderIcon(pixels);
    return QImage();
}
