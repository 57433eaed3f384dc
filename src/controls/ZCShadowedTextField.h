// SPDX-License-Identifier: MIT
// A label that draws its text over a soft shadow (by default white at alpha
// 0.8, one point below the text), for labels on gradient backgrounds and the
// slider's size bubble. Not editable, no border, no background. Main thread.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPointF>

class ZCShadowedTextField : public QLabel {
public:
    explicit ZCShadowedTextField(QWidget* parent = nullptr);

    void setShadowColor(QColor color);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowOffset(QPointF offset);
    QPointF shadowOffset() const { return m_shadowOffset; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The text's colour as drawn now (links change it while hovered).
    virtual QColor textColor() const;

private:
    QColor m_shadowColor{255, 255, 255, 204};
    QPointF m_shadowOffset{0, 1};
};
