// SPDX-License-Identifier: MIT
// One segment of the styled matrix: its title, on/off state, pressed
// (highlighted) flag, optional image and the resting and selected gradients
// the matrix handed it. Drawn edge to edge by its matrix; a copy is a plain
// value copy. Main thread only.
#pragma once

#include "ZCControlGradient.h"

#include <QImage>
#include <QString>

#include <optional>

class QPainter;
class QFont;
class QRectF;

class ZCMatrixCell {
public:
    explicit ZCMatrixCell(QString title = QStringLiteral("Label")) : m_title(std::move(title)) {}

    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    bool isOn() const { return m_on; }
    void setOn(bool on) { m_on = on; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }

    const std::optional<ZCControlGradient>& fillGradient() const { return m_fill; }
    const std::optional<ZCControlGradient>& selectedFillGradient() const { return m_selectedFill; }
    void setGradients(std::optional<ZCControlGradient> fill, std::optional<ZCControlGradient> selected) {
        m_fill = std::move(fill);
        m_selectedFill = std::move(selected);
    }

    // whiteSelectedTitle: the matrix's style draws selected titles white and bold.
    void drawInterior(QPainter& painter, const QRectF& frame, const QFont& font,
                      bool whiteSelectedTitle) const;

private:
    QString m_title;
    bool m_on = false;
    bool m_highlighted = false;
    QImage m_image;
    std::optional<ZCControlGradient> m_fill;
    std::optional<ZCControlGradient> m_selectedFill;
};
