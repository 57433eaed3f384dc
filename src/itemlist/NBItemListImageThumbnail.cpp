// SPDX-License-Identifier: MIT
#include "NBItemListImageThumbnail.h"

#include "Log.h"
#include "NBFile.h"
#include "NBImageDownloadOperation.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCMainThreadCheck.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Builds one grid cell from four sublayers and moves it between placeholder, loading, picture and
// broken states. setThumbnailSize() fixes the cell's size, and layoutSublayers() places the parts
// from the current bitmap. During a download setImage() takes partial pictures; finishedLoading()
// ends it, drops the download references and leaves either the final look or the broken one. The
// image layer has no contents of its own: this object is its delegate and paints bitmap or broken
// icon in drawLayer(), so a change of either needs setNeedsDisplay().
constexpr double kLabelHeight = 12;
// The 12 points of the label plus a gap of 4, so a cell for a square of 100 is 116 high.
constexpr double kImageInset = 16;
constexpr double kButtonSide = 24;
constexpr double kRestingButtonOpacity = 0.5;

const QColor kSelectionBorderColor = QColor::fromRgbF(0.251f, 0.486f, 0.776f);
const QColor kPlaceholderColor = QColor::fromRgbF(0.4f, 0.4f, 0.4f);

// Used both for the label and for measuring the name, so that m_textWidth fits the text as drawn.
QFont labelFont() {
    QFont font;
    font.setBold(true);
    font.setPixelSize(10);
    return font;
}

// Has 48 pixels at a ratio of 2, so the marks are drawn in a 24 by 24 space, the side of the load
// button. mark is a plain function pointer: a lambda passed here can't capture anything.
QImage badge(const QColor& fill, void (*mark)(QPainter&)) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    mark(p);
    return image;
}

// Grows a rectangle to whole units, never cutting into it: a width of 66.7 from 0 becomes 67.
QRectF roundedOut(const QRectF& r) {
    const double x0 = std::floor(r.left()), y0 = std::floor(r.top());
    return QRectF(x0, y0, std::ceil(r.right()) - x0, std::ceil(r.bottom()) - y0);
}

} // namespace

QImage NBItemListImageThumbnail::loadButtonImage() {
    // Drawn on the first call and kept; later calls return shared copies of the same pixels.
    static const QImage image = badge(QColor(30, 30, 30, 200), [](QPainter& p) {
        p.drawEllipse(QRectF(6.5, 6.5, 8, 8));
        p.drawLine(QPointF(13.5, 13.5), QPointF(17.5, 17.5));
    });
    return image;
}

QImage NBItemListImageThumbnail::loadingButtonImage() {
    static const QImage image = badge(QColor(40, 90, 190, 220), [](QPainter& p) {
        p.drawLine(QPointF(12, 12), QPointF(12, 6.5));
        p.drawLine(QPointF(12, 12), QPointF(16, 14));
    });
    return image;
}

QImage NBItemListImageThumbnail::retryButtonImage() {
    static const QImage image = badge(QColor(210, 120, 20, 235), [](QPainter& p) {
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: from 60
        // over 280 degrees to 340, which leaves a gap of 80 on the right for the arrow head.
        p.drawArc(QRectF(6.5, 6.5, 11, 11), 60 * 16, 280 * 16);
        p.drawLine(QPointF(17.3, 6.5), QPointF(17.3, 10.5));
        p.drawLine(QPointF(17.3, 10.5), QPointF(13.3, 10.5));
    });
    return image;
}

QImage NBItemListImageThumbnail::brokenImageIcon() {
    static const QImage image = [] {
        QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        // A torn photograph: two halves with a jagged gap.
        QPainterPath left, right;
        left.moveTo(18, 24);
        left.lineTo(66, 24);
        left.lineTo(58, 48);
        left.lineTo(70, 66);
        left.lineTo(60, 86);
        left.lineTo(66, 104);
        left.lineTo(18, 104);
        left.closeSubpath();
        // Repeats the torn edge of the left half 10 units further right, point for point (66 to
        // 76, 58 to 68, 70 to 80), so the gap stays even. Move the points of both edges together.
        right.moveTo(76, 24);
        right.lineTo(110, 24);
        right.lineTo(110, 104);
        right.lineTo(76, 104);
        right.lineTo(70, 86);
        right.lineTo(80, 66);
        right.lineTo(68, 48);
        right.closeSubpath();
        for (const QPainterPath* half : {&left, &right}) {
            p.setPen(QPen(QColor(230, 230, 230), 3));
            p.setBrush(QColor(150, 155, 165));
            p.drawPath(*half);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 200, 80));
        p.drawEllipse(QRectF(30, 36, 16, 16));
        p.setBrush(QColor(95, 120, 95));
        QPainterPath hill;
        hill.moveTo(21, 101);
        hill.lineTo(44, 70);
        hill.lineTo(60, 88);
        hill.lineTo(63, 101);
        hill.closeSubpath();
        p.drawPath(hill);
        QPainterPath hill2;
        hill2.moveTo(78, 101);
        hill2.lineTo(90, 76);
        hill2.lineTo(107, 101);
        hill2.closeSubpath();
        p.drawPath(hill2);
        return icon;
    }();
    return image;
}

std::shared_ptr<NBItemListImageThumbnail> NBItemListImageThumbnail::thumbnailForFile(const NBFile& file) {
    std::string name = file.groupedName();
    if (name.empty())
        name = file.name();
    return std::make_shared<NBItemListImageThumbnail>(QString::fromStdString(name));
}

// The geometry set here is a starting state for a side of 100; sizeToFit() and the layout replace
// it once the grid sets a size.
NBItemListImageThumbnail::NBItemListImageThumbnail(const QString& name) {
    setBounds(QRectF(0, 0, 100, 116));
    setAnchorPoint(QPointF(0, 0));

    m_imageLayer = Layer::create();
    m_imageLayer->setBackgroundColor(kPlaceholderColor);
    m_imageLayer->setBorderColor(Qt::white);
    m_imageLayer->setBorderWidth(1);
    m_imageLayer->setCornerRadius(4);
    m_imageLayer->setMasksToBounds(true);
    m_imageLayer->setBounds(QRectF(0, 0, 100, 100));
    m_imageLayer->setAnchorPoint(QPointF(0, 0));
    m_imageLayer->setPosition(QPointF(0, kImageInset));
    // Makes drawLayer() paint this layer; the destructor has to undo it.
    m_imageLayer->setDelegate(this);
    m_imageLayer->setNeedsDisplayOnBoundsChange(true);

    m_selectionLayer = Layer::create();
    m_selectionLayer->setBounds(QRectF(0, 0, 106, 106));
    m_selectionLayer->setAnchorPoint(QPointF(0, 0));
    m_selectionLayer->setPosition(QPointF(-3, -3));
    m_selectionLayer->setCornerRadius(4);
    m_selectionLayer->setBorderColor(kSelectionBorderColor);
    m_selectionLayer->setBorderWidth(0);

    m_labelLayer = TextLayer::create();
    m_labelLayer->setFont(labelFont());
    m_labelLayer->setFontSize(10);
    m_labelLayer->setForegroundColor(Qt::white);
    m_labelLayer->setBounds(QRectF(0, 0, 100, kLabelHeight));
    m_labelLayer->setAnchorPoint(QPointF(0, 0));
    m_labelLayer->setPosition(QPointF(0, 0));
    m_labelLayer->setAlignmentMode(TextLayer::Alignment::Center);
    m_labelLayer->setTruncationMode(TextLayer::Truncation::Tail);
    m_labelLayer->setAction(LayerProperty::Contents, std::nullopt);
    m_labelLayer->setString(name);
    m_textWidth = QFontMetricsF(labelFont()).horizontalAdvance(name);

    m_loadButton = Layer::create();
    m_loadButton->setContents(loadButtonImage());
    m_loadButton->setBounds(QRectF(0, 0, kButtonSide, kButtonSide));
    // The centre of the first picture area: 16 + 100 / 2 = 66.
    m_loadButton->setPosition(QPointF(50, 66));
    m_loadButton->setOpacity(kRestingButtonOpacity);
    m_loadButton->setName("loadButton");

    addSublayer(m_imageLayer);
    addSublayer(m_selectionLayer);
    addSublayer(m_labelLayer);
    addSublayer(m_loadButton);
}

NBItemListImageThumbnail::~NBItemListImageThumbnail() {
    // The layer is shared and can outlive this object, which would leave it with a delegate that
    // no longer exists.
    m_imageLayer->setDelegate(nullptr);
}

void NBItemListImageThumbnail::setThumbnailSize(double size) {
    m_thumbnailSize = size;
    sizeToFit();
}

// Examples for a box of 100 by 100: 40 x 30 pixels keep their size at x = 30; 400 x 200 become 100
// x 50 at x = 0; 200 x 400 become 50 x 100 at x = 25. A size without pixels gets the whole box,
// which also avoids dividing by zero below.
QRectF NBItemListImageThumbnail::boundsForImage(QSize pixels, double width, double height) {
    const double w = pixels.width(), h = pixels.height();
    if (w <= 0 || h <= 0)
        return QRectF(0, 0, width, height);
    if (width >= w && height >= h)
        return QRectF((width - w) / 2, 0, w, h);
    // Compares w / width with h / height without dividing: if true, the width is the tighter
    // limit.
    if (w * height > h * width)
        return QRectF(0, 0, width, h * width / w);
    return QRectF((width - w * height / h) / 2, 0, w * height / h, height);
}

// Depends on m_thumbnailSize, which is 0 until setThumbnailSize() has run.
void NBItemListImageThumbnail::sizeToFit() {
    QRectF bounds;
    if (!m_bitmap.isNull()) {
        const QRectF r = boundsForImage(m_bitmap.size(), m_thumbnailSize, m_thumbnailSize);
        // A narrow picture leaves room for its name, up to the full size. With size 100, a picture
        // of 100 x 200 fits as 50 x 100; a name 80 wide makes the cell 80 x 116, and the layout
        // then centres the picture at x = 15.
        double width = r.width();
        if (width < m_textWidth)
            width = std::min(m_textWidth, m_thumbnailSize);
        bounds = QRectF(0, 0, width, r.height() + kImageInset);
    } else {
        bounds = QRectF(0, 0, m_thumbnailSize, m_thumbnailSize + kImageInset);
    }
    setBounds(roundedOut(bounds));
    setNeedsLayout();
    layoutIfNeeded();
}

void NBItemListImageThumbnail::layoutSublayers() {
    TransactionScope scope(true);
    const QRectF b = bounds();
    QRectF picture;
    if (!m_bitmap.isNull())
        picture =
            boundsForImage(m_bitmap.size(), b.width(), b.height() - kImageInset).translated(0, kImageInset);
    else
        picture = QRectF(0, kImageInset, b.width(), b.width());
    m_imageLayer->setFrame(picture);
    m_selectionLayer->setFrame(picture.adjusted(-3, -3, 3, 3));
    m_labelLayer->setBounds(QRectF(0, 0, b.width(), kLabelHeight));
    m_labelLayer->setPosition(QPointF(0, 0));
    placeLoadButton();
}

// Follows the image layer's frame, so it must run after that frame is set.
void NBItemListImageThumbnail::placeLoadButton() {
    if (m_loadButton)
        m_loadButton->setPosition(m_imageLayer->frame().center());
}

QRectF NBItemListImageThumbnail::rectOfImage() const {
    return m_imageLayer->frame();
}

void NBItemListImageThumbnail::setPlaceholderLook(bool placeholder) {
    m_imageLayer->setBorderWidth(placeholder ? 1 : 0);
    m_imageLayer->setCornerRadius(placeholder ? 4 : 0);
}

void NBItemListImageThumbnail::setIsSelected(bool selected) {
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    TransactionScope scope(true);
    if (selected) {
        setPlaceholderLook(false);
        m_selectionLayer->setBorderWidth(4);
    } else {
        // A cell with a picture stays without border and rounded corners when it is deselected.
        if (m_bitmap.isNull() && !m_broken)
            setPlaceholderLook(true);
        m_selectionLayer->setBorderWidth(0);
    }
}

void NBItemListImageThumbnail::setLoading(bool loading) {
    m_loading = loading;
    // Loading wins over broken, so a second try shows the queued look. If it is cancelled,
    // m_broken is still set and the retry image returns.
    if (m_loadButton)
        m_loadButton->setContents(loading    ? loadingButtonImage()
                                  : m_broken ? retryButtonImage()
                                             : loadButtonImage());
}

void NBItemListImageThumbnail::cancelLoad() {
    // With nothing under way the button is left alone.
    if (!m_loadOperation && !m_downloadFile)
        return;
    // Cancel before the reset below, which gives up the reference needed for it.
    if (m_loadOperation)
        m_loadOperation->cancel();
    m_loadOperation.reset();
    m_downloadFile.reset();
    setLoading(false);
}

void NBItemListImageThumbnail::setImage(const QImage& image) {
    listview::checkMainThread(__func__);
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return;
    // Both sides come from one fit, so the proportions hold although scaled() is told to ignore
    // them: 1200 x 300 becomes 240 x 60. For 2400 x 4 the height would be 0.4 and round to 0,
    // hence the minimum of 1.
    QImage bitmap = image;
    if (image.width() > kMaxBitmapSide || image.height() > kMaxBitmapSide) {
        const QRectF fit = boundsForImage(image.size(), kMaxBitmapSide, kMaxBitmapSide);
        bitmap = image.scaled(std::max(1, static_cast<int>(std::lround(fit.width()))),
                              std::max(1, static_cast<int>(std::lround(fit.height()))), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    }
    const bool hadBitmap = !m_bitmap.isNull();
    m_bitmap = std::move(bitmap);
    m_imageLayer->setNeedsDisplay();
    // Only the first picture moves the frame, within the present bounds; the cell itself is not
    // resized here. Later snapshots are painted into the same frame until the next layout.
    if (!hadBitmap) {
        TransactionScope scope(true);
        const QRectF b = bounds();
        m_imageLayer->setFrame(
            boundsForImage(m_bitmap.size(), b.width(), b.height() - kImageInset).translated(0, kImageInset));
        m_selectionLayer->setFrame(m_imageLayer->frame().adjusted(-3, -3, 3, 3));
        placeLoadButton();
    }
}

void NBItemListImageThumbnail::finishedLoading(const QImage& image) {
    if (!platform::isMainThread())
        platform::conditionFailed("finishedLoading should be called on the main thread");
    TransactionScope scope(true);
    // Released on success and failure alike, so a later cancelLoad() finds nothing to cancel.
    m_downloadFile.reset();
    m_loadOperation.reset();
    m_loading = false;
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        // No picture: the broken icon, and a button that tries again.
        m_broken = true;
        // Drops a partial picture too, since drawLayer() prefers a bitmap over the broken icon.
        m_bitmap = QImage();
        m_imageLayer->setBackgroundColor(QColor(60, 60, 60));
        setPlaceholderLook(true);
        m_imageLayer->setNeedsDisplay();
        if (m_loadButton) {
            m_loadButton->setContents(retryButtonImage());
            m_loadButton->setOpacity(1.0);
            m_loadButton->setName("retryButton");
        }
        // Without a bitmap the picture area is a square again, so the frame must be worked out
        // anew.
        setNeedsLayout();
        return;
    }
    m_broken = false;
    setImage(image);
    // From here on m_loadButton is null, which is why its other users check it first.
    if (m_loadButton) {
        m_loadButton->removeFromSuperlayer();
        m_loadButton.reset();
    }
    m_imageLayer->setCornerRadius(0);
    m_imageLayer->setBorderWidth(0);
    m_imageLayer->setBackgroundColor(QColor());
    m_imageLayer->setShadowRadius(3);
    // With y pointing up, -3 lets the shadow fall downwards.
    m_imageLayer->setShadowOffset(QPointF(0, -3));
    m_imageLayer->setShadowColor(Qt::black);
    m_imageLayer->setShadowOpacity(0.5);
    // The shadow lies outside the layer's bounds, so the clipping set in the constructor is turned
    // off.
    m_imageLayer->setMasksToBounds(false);
}

void NBItemListImageThumbnail::drawLayer(Layer& layer, QPainter& painter) {
    if (&layer != m_imageLayer.get())
        return;
    const QRectF area(QPointF(0, 0), layer.bounds().size());
    if (!m_bitmap.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(area, m_bitmap);
    } else if (m_broken) {
        // In an area of 100 x 100 the icon is 60 wide, from x = 20, and starts 8 from the top of
        // the area.
        const double side = std::min(area.width(), area.height()) * 0.6;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(area.center().x() - side / 2, area.top() + area.height() * 0.08, side, side),
                          brokenImageIcon());
    }
}
