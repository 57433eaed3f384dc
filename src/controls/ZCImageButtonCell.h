// SPDX-License-Identifier: MIT
// The background of an image button: one image per state (0 normal,
// 1 disabled, 2 pressed, 3 mouse over), each cut into a left cap, a
// one-point fill and a right cap and stretched across the button. The
// disabled and pressed sets are made from the normal one when missing.
// Main thread only; a copy shares the images.
#pragma once

#include <QImage>
#include <QRectF>

#include <array>

class QPainter;

class ZCImageButtonCell {
public:
    enum State { Normal = 0, Disabled = 1, Pressed = 2, Rollover = 3 };
    struct Parts {
        QImage leftCap;
        QImage fill;
        QImage rightCap;
        bool isNull() const { return leftCap.isNull() && fill.isNull() && rightCap.isNull(); }
    };

    void setBackgroundImage(const QImage& image, int state);
    const Parts& parts(int state) const { return m_parts.at(static_cast<size_t>(state)); }
    bool supportsRollover() const { return !m_parts[Rollover].rightCap.isNull(); }
    bool isRolloverHighlighted() const { return m_rollover; }
    void setRolloverHighlighted(bool rollover) { m_rollover = rollover; }
    void generateBackgroundImageForState(int state);
    // The set drawn for these flags (making a missing disabled or pressed set).
    int stateFor(bool enabled, bool highlighted);
    void drawBezel(QPainter& painter, const QRectF& frame, bool enabled, bool highlighted);

private:
    std::array<Parts, 4> m_parts;
    bool m_rollover = false;
};
