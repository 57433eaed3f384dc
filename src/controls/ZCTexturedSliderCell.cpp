// SPDX-License-Identifier: MIT
#include "ZCTexturedSliderCell.h"

#include "ControlImages.h"
#include "ImageStates.h"
#include "RunLoop.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QSlider>

#include <cmath>

namespace {

// Draws the slider's bar and knob and runs the balloon window above it. The delayed request ends
// in timerFired, which starts a fade; the fade places the balloon and steps its window opacity
// from a repeating timer. The knob's rectangle, worked out from the slider's value, serves both
// the drawing and the balloon's placement. The balloon is built once and afterwards only hidden,
// so its label and text outlast turning it off. Both timers call back into the cell, so the
// destructor has to stop them.
constexpr double kFadeSeconds = 0.25;
// One fade is about 15 steps: 0.25 seconds at 60 steps a second.
constexpr double kFadeStep = 1.0 / 60.0;

// The balloon window: its image under a shadowed label.
class SizeBubble : public QWidget {
public:
    // It has no parent widget, so the cell's unique_ptr is its owner. The flags and attributes let
    // it appear without taking focus or activation from the slider's window.
    SizeBubble() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(ControlImages::named("size-balloon").size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, ControlImages::named("size-balloon"));
    }
};

QFont bubbleFont(double size) {
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(static_cast<int>(size));
    return font;
}

} // namespace

ZCTexturedSliderCell::ZCTexturedSliderCell(QWidget* control) : m_control(control) {
    setShowsSizeBubble(true);
}

ZCTexturedSliderCell::~ZCTexturedSliderCell() {
    stopBubbleTimer();
    stopFade();
}

void ZCTexturedSliderCell::makeBubble() {
    m_bubble = std::make_unique<SizeBubble>();
    const QSize balloon = m_bubble->size();
    m_label = new QLabel(m_bubble.get());
    m_label->setGeometry(0, 6, balloon.width(), 22);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(bubbleFont(13));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, QColor(29, 91, 170));
    m_label->setPalette(palette);
    // The label takes ownership of the effect. With no blur it is a sharp white copy of the text 2
    // points lower.
    auto* shadow = new QGraphicsDropShadowEffect(m_label);
    shadow->setColor(Qt::white);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(0);
    m_label->setGraphicsEffect(shadow);
}

void ZCTexturedSliderCell::setShowsSizeBubble(bool shows) {
    // The flag starts out false, so the constructor's call with true gets past this test and
    // builds the balloon.
    if (shows == m_showsSizeBubble)
        return;
    m_showsSizeBubble = shows;
    if (!shows || m_bubble) {
        stopFade();
        if (m_bubble)
            m_bubble->hide();
    }
    if (shows && !m_bubble)
        makeBubble();
}

void ZCTexturedSliderCell::setSizeBubbleString(const QString& text) {
    if (!m_label)
        return;
    m_label->setText(text);
    // Longer texts get the smaller font: "64" is drawn at 15 pixels, "100" at 13.
    m_label->setFont(bubbleFont(text.size() > 2 ? 13 : 15));
}

QString ZCTexturedSliderCell::sizeBubbleString() const {
    return m_label ? m_label->text() : QString();
}

double ZCTexturedSliderCell::sizeBubbleFontSize() const {
    return m_label ? m_label->font().pixelSize() : 0;
}

void ZCTexturedSliderCell::startBubbleTimer() {
    platform::RunLoop& loop = platform::RunLoop::main();
    // Dropping the earlier request first restarts the delay, so repeated calls leave one request
    // pending.
    loop.cancelPreviousPerformRequests(this);
    loop.performAfterDelay(
        0.5, [this] { timerFired(); }, this);
    m_bubblePending = true;
}

void ZCTexturedSliderCell::stopBubbleTimer() {
    if (!m_bubblePending)
        return;
    platform::RunLoop::main().cancelPreviousPerformRequests(this);
    m_bubblePending = false;
}

void ZCTexturedSliderCell::timerFired() {
    m_bubblePending = false;
    fadeSizeBubbleVisible(true);
}

bool ZCTexturedSliderCell::isBubbleVisible() const {
    return m_bubble && m_bubble->isVisible();
}

double ZCTexturedSliderCell::bubbleOpacity() const {
    return m_bubble ? m_bubble->windowOpacity() : 0;
}

void ZCTexturedSliderCell::stopFade() {
    if (m_fade) {
        m_fade->invalidate();
        m_fade.reset();
    }
}

void ZCTexturedSliderCell::fadeSizeBubbleVisible(bool visible) {
    if (!m_bubble)
        return;
    if (visible) {
        if (m_bubble->isVisible() && m_bubble->windowOpacity() > 0)
            return;
        positionSizeIndicator();
        // Made transparent before it is shown, or it would flash at its old opacity before the
        // first step.
        m_bubble->setWindowOpacity(0);
        m_bubble->show();
    } else {
        // Comes before the visibility test, so a pointer that leaves during the delay also cancels
        // the balloon that has not appeared yet.
        stopBubbleTimer();
        if (!m_bubble->isVisible())
            return;
    }
    // Only one fade may run, or two timers would set the opacity against each other.
    stopFade();
    platform::RunLoop& loop = platform::RunLoop::main();
    const double start = loop.now();
    // Starting from the current opacity avoids a jump when a fade-in is cut short: leaving at 0.6
    // gives 0.3 after 0.125 seconds and 0 after 0.25.
    const double from = m_bubble->windowOpacity();
    const double to = visible ? 1.0 : 0.0;
    m_fade = loop.scheduledTimer(kFadeStep, true, [this, start, from, to, &loop](platform::Timer& timer) {
        const double t = std::min(1.0, (loop.now() - start) / kFadeSeconds);
        m_bubble->setWindowOpacity(from + (to - from) * t);
        if (t < 1.0)
            return;
        timer.invalidate();
        if (to == 0.0)
            m_bubble->hide();
    });
}

QRectF ZCTexturedSliderCell::knobRect() const {
    // The constructor accepts any QWidget, but this cast requires the control to be a QSlider.
    auto* slider = static_cast<QSlider*>(m_control);
    const double range = slider->maximum() - slider->minimum();
    const double track = m_control->width();
    // With width 120, range 0 to 100 and value 50 the offset is 108 / 100 * 50 = 54, which puts
    // the knob's centre at 60. An empty range would divide by zero, so the knob stays at the left
    // end.
    const double offset =
        range > 0
            ? std::floor(static_cast<float>((track - 12) / range * (slider->value() - slider->minimum())))
            : 0;
    const double y = std::floor((m_control->height() - 12) / 2.0);
    return QRectF(offset, y, 12, 12);
}

void ZCTexturedSliderCell::positionSizeIndicator() {
    if (!m_bubble)
        return;
    const QRectF knob = knobRect();
    QPoint anchor =
        m_control->mapToGlobal(QPoint(static_cast<int>(knob.center().x()), static_cast<int>(knob.top() + 8)));
    // A window moves by its top left corner, so half the width and the whole height come off to
    // put the middle of its bottom edge on the anchor.
    m_bubble->move(anchor.x() - m_bubble->width() / 2, anchor.y() - m_bubble->height());
}

void ZCTexturedSliderCell::drawWithFrame(QPainter& painter) const {
    const QImage left = ControlImages::named("slider-textured-left");
    const QImage fill = ControlImages::named("slider-textured-fill");
    const QImage right = ControlImages::named("slider-textured-right");
    const double w = m_control->width();
    const double h = left.height();
    const double y = std::floor((m_control->height() - h) / 2) + 1;
    painter.drawImage(QRectF(0, y, left.width(), h), left);
    // The middle part is stretched over whatever width the two end images leave.
    painter.drawImage(QRectF(left.width(), y, w - left.width() - right.width(), h), fill);
    painter.drawImage(QRectF(w - right.width(), y, right.width(), h), right);
    QImage knob = ControlImages::named(m_highlighted ? "slider-textured-pressed" : "slider-textured-normal");
    // A disabled slider shows the dimmed normal knob, even if the pressed flag is still set.
    if (!m_control->isEnabled())
        knob = controls::disabledImage(ControlImages::named("slider-textured-normal"));
    painter.drawImage(knobRect(), knob, QRectF(0, 0, 12, 12));
}

QImage ZCTexturedSliderCell::bubbleImage() const {
    if (!m_bubble)
        return QImage();
    QImage image(m_bubble->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before the balloon is rendered
    // over it.
    image.fill(Qt::transparent);
    m_bubble->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}
