// SPDX-License-Identifier: MIT
#include "NBImageViewerWindow.h"

#include "Log.h"
#include "NBImageViewerLayer.h"
#include "NBWindowFadeAnimation.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCResponderLayerHostingView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Shows one picture in a tool window with a bar of four buttons. showImage stores the picture, and
// sizeImageWithAnimation fits the window to the screen, places the image layer inside
// m_scrollLayer and has layoutBar arrange the rest from m_contentRect. Buttons reach perform,
// which like the arrow keys asks m_listController for another picture or a download; that pointer
// may be null. Scrolling moves the image layer within m_scrollLayer. Closing drops the layer, and
// the next sizing builds a new one.
constexpr double kButtonSide = 30;

// The bar's button images, 30 points, drawn at twice the resolution.
QImage buttonImage(const char* name) {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so the drawing below uses 30 x 30 points on 60 x 60
    // pixels.
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(QRectF(1, 1, 28, 28));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const std::string_view which(name);
    if (which == "preview-previous" || which == "preview-next") {
        QPainterPath arrow;
        // dir mirrors the arrow about x = 15: for next the tip is at 18 and the tails at 12, for
        // previous the reverse.
        const double dir = which == "preview-next" ? 1 : -1;
        arrow.moveTo(15 - 3 * dir, 9);
        arrow.lineTo(15 + 3 * dir, 15);
        arrow.lineTo(15 - 3 * dir, 21);
        p.drawPath(arrow);
    } else if (which == "preview-actualsize") {
        p.drawRect(QRectF(9, 9, 12, 12));
        p.drawLine(QPointF(12, 18), QPointF(18, 12));
        p.drawLine(QPointF(14.5, 12), QPointF(18, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
    } else {
        p.drawLine(QPointF(15, 8), QPointF(15, 18));
        p.drawLine(QPointF(11, 14.5), QPointF(15, 18.5));
        p.drawLine(QPointF(19, 14.5), QPointF(15, 18.5));
        p.drawLine(QPointF(9.5, 22), QPointF(20.5, 22));
    }
    return image;
}

// Shared by the buttons, implements and perform, so an action added here has to be added to both
// functions too.
const Action kPrevious = Action::named("imageViewerPrevious");
const Action kNext = Action::named("imageViewerNext");
const Action kToggleFullSize = Action::named("toggleFullSize");
const Action kDownload = Action::named("download:");

} // namespace

NBImageViewerWindow::NBImageViewerWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    // Closing keeps the object, so showImage can be called on it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_host = new ZCResponderLayerHostingView(this);
    m_host->setBackgroundColor(QColor(30, 30, 30));
    // Focus given to the host goes to this window, whose keyPressEvent handles the keys.
    m_host->setFocusProxy(this);
    layout->addWidget(m_host);

    Layer& content = m_host->rootLayer();
    m_scrollLayer = Layer::create();
    m_scrollLayer->setAnchorPoint(QPointF(0, 0));
    m_scrollLayer->setMasksToBounds(true);
    content.addSublayer(m_scrollLayer);

    auto makeButton = [&](const char* image, Action action, Responder* target) {
        auto button = ZCButtonLayer::create();
        button->setContents(buttonImage(image));
        button->setBounds(QRectF(0, 0, kButtonSide, kButtonSide));
        button->setAction(action);
        button->setTarget(target);
        button->setAccessibilityDescription(QString::fromLatin1(image));
        content.addSublayer(button);
        return button;
    };
    m_prevButton = makeButton("preview-previous", kPrevious, this);
    m_nextButton = makeButton("preview-next", kNext, this);
    m_fullSizeButton = makeButton("preview-actualsize", kToggleFullSize, this);
    m_downloadButton = makeButton("preview-download", kDownload, this);
    // Comes last: a resize event leads to layoutBar, which uses the scroll layer and all four
    // buttons.
    resize(static_cast<int>(kMinimumWidth), static_cast<int>(kMinimumWidth));
}

// The owner must clear m_listController first; a pointer still set at this point is reported.
NBImageViewerWindow::~NBImageViewerWindow() {
    if (m_listController)
        platform::conditionFailed("listController should have been cleared before dealloc");
}

QRect NBImageViewerWindow::visibleScreenFrame() const {
    // A set m_screenFrame overrides the real screen; without any screen a fixed 1024 x 768 is
    // used.
    if (m_screenFrame)
        return *m_screenFrame;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSizeF NBImageViewerWindow::imagePointSize() const {
    // A picture 2000 pixels wide at ratio 2 measures 1000 points; a ratio that is not positive
    // counts as 1.
    const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    return QSizeF(m_image.width() / scale, m_image.height() / scale);
}

// Every new picture starts fitted, whatever the last one was toggled to. m_image must be set
// before the sizing, which reads it.
void NBImageViewerWindow::showImage(const QImage& image, bool slowly, bool animate) {
    m_slow = slowly;
    m_isFullSize = false;
    m_image = image;
    sizeImageWithAnimation(animate);
}

void NBImageViewerWindow::sizeImageWithAnimation(bool animate) {
    const QRect c = visibleScreenFrame();
    const QSizeF img = imagePointSize();
    const double available = c.height() - kBarHeight;
    double w = img.width(), h = img.height();
    // Fitted, both sides shrink together: 2000 x 1000 on a screen 1000 wide becomes 1000 x 500. At
    // full size the sides are cropped separately, so w is 1000 and h stays 1000 until the height
    // test.
    if (img.width() > c.width()) {
        w = c.width();
        h = m_isFullSize ? img.height() : c.width() * img.height() / img.width();
    }
    // w is scaled with the old h before h is replaced: a fitted 500 x 1600 with 800 available
    // gives w = 250, h = 800.
    if (h > available) {
        if (!m_isFullSize)
            w = w * available / h;
        h = available;
    }
    const double width = std::max(kMinimumWidth, w);
    const int x = c.x() + static_cast<int>(std::floor((c.width() - width) / 2));
    const int y = c.y() + static_cast<int>(std::floor((c.height() - (h + kBarHeight)) / 2));
    // Must be set before setGeometry: the resize event runs layoutBar, which reads this rectangle
    // instead of the widget's size.
    m_contentRect =
        QRect(x, y, static_cast<int>(std::round(width)), static_cast<int>(std::round(h + kBarHeight)));
    setUpdatesEnabled(false);
    setGeometry(m_contentRect);
    m_host->resize(m_contentRect.size());
    {
        // Held in an optional so that the scope opens just when no animation is wanted and still
        // lasts to the end of the block.
        std::optional<TransactionScope> still;
        if (!animate)
            still.emplace(true);
        // Copies of one QImage share a cache key, so toggling the size keeps the layer while a
        // different picture gets a new one.
        if (!m_imageLayer || m_imageLayer->image().cacheKey() != m_image.cacheKey()) {
            if (m_imageLayer)
                m_imageLayer->removeFromSuperlayer();
            m_imageLayer = NBImageViewerLayer::create();
            m_imageLayer->setImage(m_image);
            m_scrollLayer->addSublayer(m_imageLayer);
        }
        layoutBar();
        if (m_isFullSize) {
            m_imageLayer->setBounds(QRectF(0, 0, img.width(), img.height()));
            // Centres the crop: 2000 points shown in 1000 start at -500.
            m_imageLayer->setPosition(
                QPointF(-std::floor((img.width() - w) / 2), -std::floor((img.height() - h) / 2)));
        } else {
            m_imageLayer->setFrame(QRectF(std::floor((width - w) / 2), 0, w, h));
        }
    }
    setUpdatesEnabled(true);
    m_imageLayer->setNeedsDisplay();
    m_host->update();
}

void NBImageViewerWindow::layoutBar() {
    TransactionScope scope(true);
    const double f = m_contentRect.isValid() ? m_contentRect.width() : width();
    const QRectF b(0, 0, m_contentRect.isValid() ? m_contentRect.width() : width(),
                   m_contentRect.isValid() ? m_contentRect.height() : height());
    m_scrollLayer->setBounds(QRectF(0, 0, b.width(), b.height() - kBarHeight));
    m_scrollLayer->setPosition(QPointF(std::floor((f - b.width()) / 2), kBarHeight));
    const double m = std::floor(f / 2);
    m_prevButton->setPosition(QPointF(m - 60, 20));
    m_nextButton->setPosition(QPointF(m - 20, 20));
    m_fullSizeButton->setPosition(QPointF(m + 20, 20));
    m_downloadButton->setPosition(QPointF(m + 60, 20));
    // Dimming changes only the look here; perform passes the request on without checking it.
    m_prevButton->setOpacity(m_listController && m_listController->canShowPreviousImage() ? 1.0 : 0.5);
    m_nextButton->setOpacity(m_listController && m_listController->canShowNextImage() ? 1.0 : 0.5);
    m_downloadButton->setOpacity(m_listController && m_listController->canDownloadImage() ? 1.0 : 0.5);
    const QSizeF img = imagePointSize();
    const bool doesNotFit = img.width() > b.width() || img.height() > b.height() - kBarHeight;
    m_fullSizeButton->setOpacity(doesNotFit ? 1.0 : 0.5);
}

void NBImageViewerWindow::toggleFullSize() {
    if (!m_imageLayer)
        return;
    const QSizeF img = imagePointSize();
    const QRectF area = m_scrollLayer->bounds();
    if (img.width() == area.width() && img.height() == area.height())
        return;
    m_isFullSize = !m_isFullSize;
    sizeImageWithAnimation(true);
}

void NBImageViewerWindow::scrollImageBy(double dx, double dy) {
    if (!m_imageLayer)
        return;
    const QRectF area = m_scrollLayer->bounds();
    const QRectF image = m_imageLayer->bounds();
    double x = m_imageLayer->position().x() + dx, y = m_imageLayer->position().y() - dy;
    // For a picture larger than the area, the position stays between area minus image and 0 so
    // that no gap opens: area 800 and image 2000 allow x from -1200 to 0.
    if (x > 0)
        x = 0;
    else if (area.width() - image.width() > x)
        x = area.width() - image.width();
    if (y > 0)
        y = 0;
    else if (area.height() - image.height() > y)
        y = area.height() - image.height();
    TransactionScope scope(true);
    m_imageLayer->setPosition(QPointF(x, y));
}

void NBImageViewerWindow::fadeOut() {
    if (m_fading)
        return;
    // Guards against re-entry: closing can deactivate the window, and changeEvent could then call
    // fadeOut again.
    m_fading = true;
    NBWindowFadeAnimation(this, m_fadeDuration).run();
    close();
    m_image = QImage();
    m_fading = false;
}

bool NBImageViewerWindow::implements(Action action) const {
    return action == kPrevious || action == kNext || action == kToggleFullSize || action == kDownload;
}

void NBImageViewerWindow::perform(Action action, void*) {
    if (action == kToggleFullSize) {
        toggleFullSize();
        return;
    }
    if (!m_listController)
        return;
    if (action == kPrevious)
        m_listController->imageViewerPrevious();
    else if (action == kNext)
        m_listController->imageViewerNext();
    else if (action == kDownload)
        m_listController->imageViewerDownload();
}

void NBImageViewerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        if (m_listController)
            m_listController->imageViewerPrevious();
        return;
    case Qt::Key_Right:
        if (m_listController)
            m_listController->imageViewerNext();
        return;
    case Qt::Key_Space:
    case Qt::Key_Escape:
        fadeOut();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NBImageViewerWindow::wheelEvent(QWheelEvent* event) {
    // Angle deltas come in eighths of a degree, so a wheel step of 120 becomes 15; pixel deltas
    // are used as they are when the device sends them.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 8 : event->pixelDelta();
    scrollImageBy(4 * delta.x() / 4.0, -4 * delta.y() / 4.0);
}

void NBImageViewerWindow::mousePressEvent(QMouseEvent* event) {
    // Recorded in both modes, ahead of the return, because mouseMoveEvent measures its first step
    // from here.
    m_lastDrag = event->position();
    if (m_isFullSize)
        return;
    // The picture area is above the bar: y-down widget points below its top.
    const QPointF p = event->position();
    const double areaHeight = height() - kBarHeight;
    if (p.y() >= 0 && p.y() < areaHeight && p.x() >= 0 && p.x() < width())
        fadeOut();
}

void NBImageViewerWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->position() - m_lastDrag;
    m_lastDrag = event->position();
    scrollImageBy(delta.x(), delta.y());
}

void NBImageViewerWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Losing activation closes the viewer, but only while it is fully opaque, so a window already
    // part way through a fade is left alone.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
        windowOpacity() == 1.0)
        fadeOut();
}

void NBImageViewerWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Covers a resize before any picture has been sized; afterwards sizeImageWithAnimation sets
    // the rectangle.
    if (!m_contentRect.isValid())
        m_contentRect = QRect(pos(), size());
    layoutBar();
}

void NBImageViewerWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // With the layer gone, scrolling and toggling return at once until a sizing makes a new one.
    if (m_imageLayer) {
        m_imageLayer->removeFromSuperlayer();
        m_imageLayer.reset();
    }
}
