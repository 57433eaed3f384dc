// SPDX-License-Identifier: MIT
#include "NBItemListImages.h"

#include "Log.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace {

// Draws the item list's small icons in code and finds icons for file types. named() looks in its
// cache first and otherwise passes the name to draw(), which picks a helper by exact name or by
// prefix; a null image from there means an unknown name, which is reported. The helpers paint on a
// canvas that is cleared first, because a new QImage holds undefined pixels. fileTypeIcon() goes
// its own way: it asks the icon theme, draws a page if that gives nothing, and caches neither.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

const QColor kBlue(64, 128, 230);

QImage dot(bool half, bool selected) {
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = selected ? QColor(Qt::white) : kBlue;
    QRectF r(4, 4, 8, 8);
    // The half dot is a ring with its left half filled: the arc starts at the top (90 degrees) and
    // sweeps 180 counterclockwise to the bottom.
    if (half) {
        p.setPen(QPen(c, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        QPainterPath left;
        left.moveTo(r.center());
        left.arcTo(r, 90, 180);
        left.closeSubpath();
        p.fillPath(left, c);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(r);
    }
    return image;
}

// Sets the pen to fill and no brush, so shapes come out as outlines unless draw changes that. The
// painter is not scaled: a size other than 16 changes the canvas, not the drawing.
QImage symbol(const QColor& fill, const std::function<void(QPainter&)>& draw, int size = 16) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fill, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return image;
}

// Marks are written for a 16 by 16 grid and scaled to size. The scale also thins the pen: at size
// 12 a width of 1.4 becomes 1.05 pixels.
QImage roundBadge(const QColor& fill, const std::function<void(QPainter&)>& mark, int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Drawn before the scale below, as it is already measured in real pixels.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setPen(QPen(Qt::white, size > 12 ? 1.8 : 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.scale(size / 16.0, size / 16.0);
    mark(p);
    return image;
}

// Sets no pen of its own, so it comes out white on a badge and blue in status-downloaded.
void arrowDown(QPainter& p) {
    p.drawLine(QPointF(8, 4), QPointF(8, 11));
    p.drawLine(QPointF(5, 8.5), QPointF(8, 11.5));
    p.drawLine(QPointF(11, 8.5), QPointF(8, 11.5));
}
void cross(QPainter& p) {
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}
void loop(QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 4.5, 7, 7), 60 * 16, 280 * 16);
    p.drawLine(QPointF(11.3, 5), QPointF(11.3, 7.5));
    p.drawLine(QPointF(11.3, 7.5), QPointF(8.8, 7.5));
}
void magnifier(QPainter& p) {
    // roundBadge() leaves a white brush set, which would fill the lens.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4.5, 4.5, 5, 5));
    p.drawLine(QPointF(9, 9), QPointF(11.5, 11.5));
}

// draw() passes only download, cancel, retry and show, so the last return, the one that uses base,
// stands for show.
QImage transferButton(std::string_view action, bool active, int size) {
    const QColor base = active ? QColor(40, 90, 190) : QColor(120, 140, 170);
    if (action == "download")
        return roundBadge(active ? QColor(30, 110, 220) : QColor(70, 140, 230), arrowDown, size);
    if (action == "cancel")
        return roundBadge(active ? QColor(200, 50, 50) : QColor(150, 150, 150), cross, size);
    if (action == "retry")
        return roundBadge(active ? QColor(210, 120, 20) : QColor(230, 150, 40), loop, size);
    return roundBadge(base, magnifier, size);
}

// White on transparent, so these icons need a dark ground. A kind other than music, photo and
// movie gets the speech bubble, which is how text is drawn.
QImage media(std::string_view kind) {
    QImage image = canvas(14, 9);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(Qt::NoBrush);
    if (kind == "music") {
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(3, 5.5, 3, 2.5));
        p.drawEllipse(QRectF(8, 4.5, 3, 2.5));
        p.drawLine(QPointF(6, 7), QPointF(6, 1.5));
        p.drawLine(QPointF(11, 6), QPointF(11, 0.8));
        p.drawLine(QPointF(6, 1.5), QPointF(11, 0.8));
    } else if (kind == "photo") {
        p.drawRect(QRectF(2.5, 1.5, 9, 6.5));
        p.setBrush(Qt::white);
        QPainterPath hill;
        hill.moveTo(3, 8);
        hill.lineTo(6, 4.5);
        hill.lineTo(8, 6.5);
        hill.lineTo(9.5, 5);
        hill.lineTo(11.5, 8);
        hill.closeSubpath();
        p.fillPath(hill, Qt::white);
    } else if (kind == "movie") {
        p.drawRect(QRectF(2.5, 1.5, 9, 6.5));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Three pairs of holes at x = 3.5, 6.5 and 9.5, along the upper and lower edge of the
        // frame.
        for (int i = 0; i < 3; ++i) {
            p.drawRect(QRectF(3.5 + 3 * i, 2.5, 1.2, 1));
            p.drawRect(QRectF(3.5 + 3 * i, 6, 1.2, 1));
        }
    } else {
        p.drawRoundedRect(QRectF(2.5, 1, 9, 5.5), 1.5, 1.5);
        QPainterPath tail;
        tail.moveTo(4.5, 6.5);
        tail.lineTo(4, 8.5);
        tail.lineTo(6.5, 6.5);
        p.drawPath(tail);
    }
    return image;
}

// Gives the parts of a bar that can be widened: a left cap, a fill one pixel wide and a right cap.
// They share height, gradient and edge lines so that they join without a seam; change these for
// all three at once. A part other than fill and left gives the right cap.
QImage timestamp(std::string_view part) {
    const int w = part == "fill" ? 1 : 5;
    QImage image = canvas(w, 18);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 18);
    g.setColorAt(0, QColor(238, 238, 238));
    g.setColorAt(1, QColor(206, 206, 206));
    QPainterPath shape;
    if (part == "fill")
        shape.addRect(QRectF(0, 1, 1, 16));
    else if (part == "left")
        shape.addRoundedRect(QRectF(0.5, 1, 9, 16), 4, 4);
    else
        shape.addRoundedRect(QRectF(-4.5, 1, 9, 16), 4, 4);
    p.fillPath(shape, g);
    p.setPen(QPen(QColor(170, 170, 170), 1));
    p.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
    p.drawLine(QPointF(0, 17.5), QPointF(w, 17.5));
    return image;
}

// Returns a null image for a name it doesn't know, which named() relies on.
QImage draw(std::string_view name) {
    if (name == "status-unread")
        return dot(false, false);
    if (name == "status-unread-partial")
        return dot(true, false);
    if (name == "status-unread-partial-selected")
        return dot(true, true);
    if (name == "status-replied")
        return symbol(QColor(120, 120, 120), [](QPainter& p) {
            p.drawLine(QPointF(4, 8), QPointF(7.5, 4.5));
            p.drawLine(QPointF(4, 8), QPointF(7.5, 11.5));
            // A negative sweep runs clockwise, here from the top of the box at (8.5, 8) to its
            // right side at (13, 12).
            p.drawArc(QRectF(4, 8, 9, 8), 90 * 16, -90 * 16);
        });
    if (name == "status-complete")
        return symbol(QColor(40, 150, 60), [](QPainter& p) {
            p.drawLine(QPointF(4, 8.5), QPointF(7, 11.5));
            p.drawLine(QPointF(7, 11.5), QPointF(12, 4.5));
        });
    if (name == "status-missing" || name == "status-incomplete")
        return roundBadge(name == "status-missing" ? QColor(220, 70, 50) : QColor(230, 160, 30),
                          [](QPainter& p) {
                              p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
                              p.drawPoint(QPointF(8, 11.5));
                          },
                          12);
    if (name == "status-missing-flat" || name == "status-incomplete-flat")
        return symbol(name == "status-missing-flat" ? QColor(220, 70, 50) : QColor(230, 160, 30),
                      [](QPainter& p) {
                          QPainterPath tri;
                          tri.moveTo(8, 3);
                          tri.lineTo(13, 12);
                          tri.lineTo(3, 12);
                          tri.closeSubpath();
                          p.drawPath(tri);
                      });
    if (name == "status-queued")
        return symbol(QColor(110, 110, 110), [](QPainter& p) {
            p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
            p.drawLine(QPointF(8, 8), QPointF(8, 5.5));
            p.drawLine(QPointF(8, 8), QPointF(10, 9));
        });
    if (name == "status-downloaded")
        return symbol(kBlue, [](QPainter& p) {
            arrowDown(p);
            p.drawLine(QPointF(4, 13), QPointF(12, 13));
        });
    if (name == "status-playing")
        return symbol(kBlue, [](QPainter& p) {
            QPainterPath tri;
            tri.moveTo(5, 4);
            tri.lineTo(12, 8);
            tri.lineTo(5, 12);
            tri.closeSubpath();
            p.fillPath(tri, kBlue);
        });
    if (name == "button-message") {
        QImage image = canvas(14, 14);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(0.5, 1, 13, 9), 3, 3);
        bubble.moveTo(3, 9);
        bubble.lineTo(2.5, 13);
        bubble.lineTo(7, 9.5);
        p.drawPath(bubble.simplified());
        return image;
    }
    // The prefix test must come first: substr(6) throws on a name shorter than 6 characters.
    for (std::string_view kind : {"music", "photo", "movie", "text"})
        if (name.substr(0, 6) == "media-" && name.substr(6) == kind)
            return media(kind);
    if (name.substr(0, 10) == "timestamp-")
        return timestamp(name.substr(10));
    if (name.substr(0, 9) == "transfer-") {
        std::string_view rest = name.substr(9);
        // Suffixes are taken off from the end, so -active has to follow -small. For
        // transfer-retry-small-active, rest shrinks from retry-small-active to retry-small and
        // then to retry, giving an active button of 12 pixels. With the two swapped, retry-active
        // would remain and match nothing.
        const bool active = rest.size() > 7 && rest.substr(rest.size() - 7) == "-active";
        if (active)
            rest = rest.substr(0, rest.size() - 7);
        bool small = false;
        if (rest.size() > 6 && rest.substr(rest.size() - 6) == "-small") {
            small = true;
            rest = rest.substr(0, rest.size() - 6);
        }
        if (rest == "download" || rest == "cancel" || rest == "retry" || rest == "show")
            return transferButton(rest, active, small ? 12 : 16);
    }
    return {};
}

} // namespace

QImage NBItemListImages::named(std::string_view name) {
    // Kept for the life of the program and not locked, so calls must not overlap. std::less<> lets
    // find() take the string_view without building a string.
    static std::map<std::string, QImage, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    QImage image = draw(name);
    if (image.isNull()) {
        // Unknown names are not cached, so each request for one is reported again.
        platform::conditionFailed("unknown item list image " + std::string(name));
        return {};
    }
    cache.emplace(std::string(name), image);
    return image;
}

QImage NBItemListImages::fileTypeIcon(const std::string& type, double height) {
    // Fractions are cut off, and at least one pixel remains: 20.9 gives 20, 0.5 gives 1.
    const int size = std::max(1, int(height));
    QMimeDatabase mimes;
    // Matches by the extension of a made-up file name; no file is opened.
    QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(type),
                                           QMimeDatabase::MatchExtension);
    // Tries the icon of the exact type first, then that of its broader class.
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (!icon.isNull()) {
        // pixmap() may return less than the requested size, so the image is scaled afterwards. Its
        // proportions are kept, so the result can be narrower or lower than size.
        QImage image = icon.pixmap(size, size).toImage();
        if (!image.isNull())
            return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A page with a folded corner and the type on it.
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The page is laid out on a grid of 32: at size 16, s is 0.5 and the page spans x = 3 to 13.5.
    const double s = size / 32.0;
    QPainterPath page;
    page.moveTo(6 * s, 1 * s);
    page.lineTo(20 * s, 1 * s);
    page.lineTo(27 * s, 8 * s);
    page.lineTo(27 * s, 31 * s);
    page.lineTo(6 * s, 31 * s);
    page.closeSubpath();
    p.setPen(QPen(QColor(150, 150, 150), std::max(1.0, s)));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(page);
    p.drawLine(QPointF(20 * s, 1 * s), QPointF(20 * s, 8 * s));
    p.drawLine(QPointF(20 * s, 8 * s), QPointF(27 * s, 8 * s));
    // Below 24 pixels the type is left out; at 24 the font is already down to int(5.25) = 5
    // pixels. Only four letters are shown, so torrent reads TORR.
    if (size >= 24 && !type.empty()) {
        QFont font;
        font.setPixelSize(int(7 * s));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(90, 110, 150));
        p.drawText(QRectF(6 * s, 16 * s, 21 * s, 10 * s), Qt::AlignCenter,
                   QString::fromStdString(type).toUpper().left(4));
    }
    return image;
}
