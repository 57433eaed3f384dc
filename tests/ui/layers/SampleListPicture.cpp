// SPDX-License-Identifier: MIT
// Builds a small layer list the way list rows are built (gradient rows,
// icons, truncated text, a progress bar, a pill badge, an expanded sublist)
// and writes it to sample-layer-list.png in the build folder for a person to
// look at; also checks a few pixels.
#include "GradientLayer.h"
#include "LayerDelegate.h"
#include "LayerHostWidget.h"
#include "TextLayer.h"
#include "TransactionScope.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

#include <numbers>

namespace {

// Builds a three-entry message list with one open sublist from nested layers, renders it in a host
// widget, saves the picture and compares it with the host's own backing image. Row descriptions go
// through makeRow, which assembles the sublayers of one row, and the test then stacks finished
// rows downwards from the top edge. Layer coordinates have y pointing up while the grabbed image
// has y pointing down, so checked pixels must be converted. The disclosure triangle is the one
// part painted by a delegate; its two shared instances differ only in colour.
class TriangleDelegate : public LayerDelegate {
public:
    void drawLayer(Layer& layer, QPainter& painter) override {
        QRectF b = layer.bounds();
        painter.save();
        // The shape is given y up.
        painter.translate(0, b.height());
        // Must follow the translate: together they map y to height - y, so in a 16 high box the
        // tip at y 8.5 is painted at 7.5. In the other order the shape would land outside the box.
        painter.scale(1, -1);
        double mx = b.width() / 2, my = b.height() / 2;
        QPainterPath path;
        path.moveTo(mx - 4, my - 4);
        path.lineTo(mx + 4, my + 0.5);
        path.lineTo(mx - 4, my + 5);
        path.closeSubpath();
        painter.fillPath(path, m_white ? QColor(Qt::white) : QColor(128, 128, 128));
        painter.restore();
    }
    explicit TriangleDelegate(bool white) : m_white(white) {}
    bool m_white;
};

QImage fileIcon(QColor tint) {
    QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the page outline is drawn over
    // part of it.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(6, 2);
    page.lineTo(20, 2);
    page.lineTo(26, 8);
    page.lineTo(26, 30);
    page.lineTo(6, 30);
    page.closeSubpath();
    p.fillPath(page, Qt::white);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawPath(page);
    p.fillRect(QRectF(9, 18, 14, 8), tint);
    return icon;
}

LayerPtr plain(QRectF frame, QColor background = QColor()) {
    LayerPtr l = Layer::create();
    // With the anchor at (0, 0) a layer's position is its lower left corner, which is why the test
    // can later move rows and the well with setPosition alone.
    l->setAnchorPoint(QPointF(0, 0));
    l->setFrame(frame);
    // A default QColor is invalid, so callers that pass no colour get a layer whose background is
    // never set.
    if (background.isValid())
        l->setBackgroundColor(background);
    return l;
}

std::shared_ptr<TextLayer> text(QRectF frame, const QString& s, double size, QColor color,
                                TextLayer::Truncation t = TextLayer::Truncation::Tail) {
    auto l = TextLayer::create();
    l->setAnchorPoint(QPointF(0, 0));
    l->setFrame(frame);
    l->setString(s);
    l->setFontSize(size);
    l->setForegroundColor(color);
    l->setTruncationMode(t);
    return l;
}

// A progress of 0 still draws an empty track; only a negative value leaves it out. The expanded
// flag merely turns the triangle, and only when expandable is set; the sublist itself is built by
// the test.
struct RowSpec {
    QString title;
    QString detail;
    double progress; // < 0: no bar
    int badge;       // 0: none
    bool selected;
    bool expandable;
    bool expanded;
    QColor iconTint;
};

// Layers are handed plain pointers to these, so they live at file scope and outlast every layer
// that uses them. Neither changes after construction, so rows can share them.
TriangleDelegate g_grey(false), g_white(true);

// About ten layers a row. Rows use anchor (0, 0); y is up.
LayerPtr makeRow(const RowSpec& s, double width, double indent) {
    // The test repeats this height as a literal 40 when it stacks rows and sizes the well, so the
    // values must change together.
    const double h = 40;
    auto row = GradientLayer::create();
    row->setAnchorPoint(QPointF(0, 0));
    row->setBounds(QRectF(0, 0, width, h));
    if (s.selected)
        row->setColors({QColor(92, 147, 222), QColor(38, 100, 200)});
    else
        row->setColors({QColor(252, 252, 252), QColor(234, 237, 242)});
    // y is up, so the gradient runs from the top edge (1) to the bottom edge (0) and the first
    // colour is the upper one.
    row->setStartPoint(QPointF(0.5, 1));
    row->setEndPoint(QPointF(0.5, 0));
    QColor ink = s.selected ? QColor(Qt::white) : QColor(20, 20, 20);
    QColor soft = s.selected ? QColor(225, 235, 255) : QColor(110, 110, 110);

    if (s.expandable) {
        LayerPtr tri = plain(QRectF(indent + 4, 12, 16, 16));
        tri->setDelegate(s.selected ? &g_white : &g_grey);
        // Turned to point down when open; about the centre.
        tri->setAnchorPoint(QPointF(0.5, 0.5));
        // The frame was set with a corner anchor, so once the anchor is the centre the position
        // has to be given again as the centre of the 16 by 16 box: indent + 4 + 8 and 12 + 8.
        tri->setPosition(QPointF(indent + 12, 20));
        if (s.expanded)
            tri->setTransform(QTransform().rotateRadians(-std::numbers::pi / 2));
        row->addSublayer(tri);
    }
    LayerPtr icon = plain(QRectF(indent + 22, 4, 32, 32));
    icon->setContents(fileIcon(s.iconTint));
    row->addSublayer(icon);

    // Right edge of the space still free. The badge and then the bar each take their width plus a
    // gap of 10 from it, and the text gets what remains: at width 520 a badge moves it from 510 to
    // 466, while a bar alone moves it to 390.
    double right = width - 10;
    if (s.badge > 0) {
        LayerPtr pill =
            plain(QRectF(right - 34, 12, 34, 16), s.selected ? QColor(Qt::white) : QColor(130, 146, 176));
        // Half the pill's height of 16, which makes the ends fully round; the track and its fill
        // follow the same rule.
        pill->setCornerRadius(8);
        auto count = text(QRectF(0, 1, 34, 14), QString::number(s.badge), 11,
                          s.selected ? QColor(38, 100, 200) : QColor(Qt::white), TextLayer::Truncation::None);
        count->setAlignmentMode(TextLayer::Alignment::Center);
        pill->addSublayer(count);
        row->addSublayer(pill);
        right -= 44;
    }
    // The icon ends at indent + 54, which leaves a gap of 8. Rows without a triangle keep its
    // space empty, so titles at one indent line up.
    double textLeft = indent + 62;
    if (s.progress >= 0) {
        LayerPtr track = plain(QRectF(right - 110, 14, 110, 12), QColor(205, 210, 218));
        track->setCornerRadius(6);
        track->setBorderWidth(1);
        track->setBorderColor(QColor(150, 156, 168));
        auto fill = GradientLayer::create();
        fill->setAnchorPoint(QPointF(0, 0));
        // Inset by the 1 wide border on each side, so a progress of 1.0 fills 108 of the 110 and
        // 0.37 fills about 40.
        fill->setFrame(QRectF(1, 1, (110 - 2) * s.progress, 10));
        fill->setColors({QColor(120, 190, 255), QColor(30, 110, 220)});
        fill->setStartPoint(QPointF(0.5, 1));
        fill->setEndPoint(QPointF(0.5, 0));
        fill->setCornerRadius(5);
        track->addSublayer(fill);
        row->addSublayer(track);
        right -= 120;
    }
    row->addSublayer(text(QRectF(textLeft, 20, right - textLeft, 16), s.title, 13, ink));
    row->addSublayer(
        text(QRectF(textLeft, 4, right - textLeft, 14), s.detail, 10, soft, TextLayer::Truncation::Middle));
    LayerPtr separator = plain(QRectF(0, 0, width, 1), QColor(200, 204, 210));
    row->addSublayer(separator);
    return row;
}

TEST(SampleLayerList, WritesAPictureOfAListWithASublist) {
    const double width = 520;
    LayerHostWidget host;
    host.setBackgroundColor(QColor(245, 246, 248));
    host.resize(static_cast<int>(width), 330);
    TransactionScope quiet(true);
    const RowSpec top[] = {
        {QStringLiteral("Holiday pictures from the mountains, part one of a very long series"),
         QStringLiteral("alt.binaries.pictures.landscapes  -  48 files, 312.4 MB"), -1, 12, false, true, true,
         QColor(70, 150, 90)},
        {QStringLiteral("Ubuntu 24.04 desktop amd64.iso"), QStringLiteral("downloading  -  2.1 of 5.7 GB"),
         0.37, 0, false, false, false, QColor(200, 90, 40)},
        {QStringLiteral("Re: Which newsreader handles yEnc best?"),
         QStringLiteral("comp.os.linux.misc  -  Ann"), -1, 3, true, true, false, QColor(60, 100, 200)},
    };
    const RowSpec sub[] = {
        {QStringLiteral("mountains-001.jpg"), QStringLiteral("4.2 MB  -  complete"), 1.0, 0, false, false,
         false, QColor(70, 150, 90)},
        {QStringLiteral("mountains-002-with-a-name-too-long-for-this-row.jpg"),
         QStringLiteral("3.9 MB  -  17 of 40 parts"), 0.42, 0, false, false, false, QColor(70, 150, 90)},
        {QStringLiteral("mountains.par2"), QStringLiteral("recovery set  -  5 blocks"), -1, 5, false, false,
         false, QColor(150, 150, 150)},
    };
    // Top-down from the top edge, y up.
    double y = 330;
    // Lowers the shared y before placing, so the order of calls is the order on screen. The four
    // calls put their layers at y 290, 170, 130 and 90, leaving 90 of bare background at the
    // bottom.
    auto place = [&](LayerPtr row, double h) {
        y -= h;
        row->setPosition(QPointF(0, y));
        host.rootLayer().addSublayer(row);
    };
    place(makeRow(top[0], width, 0), 40);
    // The expanded sublist: an inset well with its rows indented.
    LayerPtr well = plain(QRectF(0, 0, width, 3 * 40), QColor(222, 226, 232));
    well->setMasksToBounds(true);
    for (int i = 0; i < 3; ++i) {
        LayerPtr r = makeRow(sub[i], width, 24);
        // Inside the well y is up as well, so the first row gets the highest position: 80, then
        // 40, then 0.
        r->setPosition(QPointF(0, (2 - i) * 40));
        well->addSublayer(r);
    }
    // A shadow line along the well's top edge, at y 119 to 120. The first row covers that strip
    // too, so the line is added after the rows.
    LayerPtr inner = plain(QRectF(0, 3 * 40 - 1, width, 1), QColor(160, 166, 176));
    well->addSublayer(inner);
    place(well, 3 * 40);
    place(makeRow(top[1], width, 0), 40);
    place(makeRow(top[2], width, 0), 40);

    host.flush();
    QImage picture = host.grab().toImage();
    const QString path = QStringLiteral(NB_LAYERS_TEST_OUTPUT_DIR "/sample-layer-list.png");
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
    // QImage comparison also takes the format into account, so both sides are converted to the
    // same one first.
    EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32),
              host.backingImage().convertToFormat(QImage::Format_RGB32));
    // The selected row (the last one) is blue; the background below the rows shows.
    QColor selected = picture.pixelColor(300, 236); // widget y 200-240
    EXPECT_GT(selected.blue(), 180);
    EXPECT_LT(selected.red(), 120);
    EXPECT_EQ(picture.pixelColor(5, 325), QColor(245, 246, 248));
}

} // namespace
