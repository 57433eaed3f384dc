// SPDX-License-Identifier: MIT
// The drawing and the size bubble of the textured slider: a three-part bar
// and a 12-point knob drawn from images, and a small balloon window above
// the knob that fades in half a second after the pointer comes to rest on
// the slider, follows the knob while it is dragged and fades out when the
// pointer leaves. The delay and the 0.25-second fades run on the main run
// loop's clock. Main thread only; owned by its slider, owns the balloon.
#pragma once

#include "Timer.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>

class QLabel;
class QPainter;
class QWidget;

class ZCTexturedSliderCell {
public:
    explicit ZCTexturedSliderCell(QWidget* control);
    ~ZCTexturedSliderCell();

    void setShowsSizeBubble(bool shows);
    bool shouldShowSizeBubble() const { return m_showsSizeBubble; }
    void setSizeBubbleString(const QString& text);
    QString sizeBubbleString() const;
    double sizeBubbleFontSize() const;

    void startBubbleTimer();
    void stopBubbleTimer();
    bool isBubbleTimerPending() const { return m_bubblePending; }
    void timerFired();
    void fadeSizeBubbleVisible(bool visible);
    bool isBubbleVisible() const;
    double bubbleOpacity() const;
    QWidget* bubbleWindow() const { return m_bubble.get(); }
    // Places the balloon centred over the knob, its tip 8 points below the knob's top.
    void positionSizeIndicator();

    static constexpr double knobThickness() { return 12; }
    QRectF knobRect() const;
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    bool isHighlighted() const { return m_highlighted; }
    void drawWithFrame(QPainter& painter) const;
    // The balloon as it looks, for screenshots.
    QImage bubbleImage() const;

private:
    void makeBubble();
    void stopFade();

    QWidget* m_control;
    std::unique_ptr<QWidget> m_bubble;
    QLabel* m_label = nullptr;
    bool m_showsSizeBubble = false;
    bool m_bubblePending = false;
    bool m_highlighted = false;
    std::shared_ptr<platform::Timer> m_fade;
};
