// SPDX-License-Identifier: MIT
#include "ZCHUDPopUpButton.h"

#include "ZCControlsConfiguration.h"
#include "ZCHUDButtonCell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

// Replaces the combo box's painting and fixes its preferred height at 20, drawing background,
// arrows and current text itself, so the style's own frame and arrow do not appear.
ZCHUDPopUpButton::ZCHUDPopUpButton(QWidget* parent) : QComboBox(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize ZCHUDPopUpButton::sizeHint() const {
    QSize base = QComboBox::sizeHint();
    return QSize(base.width(), 20);
}

void ZCHUDPopUpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(
        0, 0, ZCControlsConfiguration::HUDBackgroundImageWithFrame(QRectF(rect()), 2.0, isEnabled(), false));
    const QColor color = isEnabled() ? QColor(Qt::white) : QColor::fromRgbF(0.54f, 0.54f, 0.54f);
    QPainterPath arrows;
    // Both triangles are laid out around the origin, one pointing up and one down with 2 points
    // between them, so a single translation places the pair.
    arrows.addPolygon(QPolygonF({QPointF(-2.5, -1), QPointF(0, -5), QPointF(2.5, -1)}));
    arrows.closeSubpath();
    arrows.addPolygon(QPolygonF({QPointF(-2.5, 1), QPointF(2.5, 1), QPointF(0, 5)}));
    arrows.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(arrows.translated(width() - 10, height() / 2.0 - 1), color);
    const QFont font = ZCHUDButtonCell::titleFont();
    p.setFont(font);
    p.setPen(color);
    // The title ends 18 points before the right edge, clear of the arrows, which reach from 12.5
    // to 7.5 points before it.
    QRectF title(8, 0, width() - 26, height() - 2);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(currentText(), Qt::ElideMiddle, title.width()));
}
