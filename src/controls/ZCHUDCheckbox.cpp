// SPDX-License-Identifier: MIT
#include "ZCHUDCheckbox.h"

#include "ControlImages.h"
#include "ZCControlsConfiguration.h"
#include "ZCHUDButtonCell.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

// Paints a check box from the HUD background, a check mark image and a shortened title, while the
// checked state and toggling stay with QCheckBox. The size hint and the painting use the same
// title font, so the measured width fits the drawn text.
ZCHUDCheckbox::ZCHUDCheckbox(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QRectF ZCHUDCheckbox::boxRect(const QRectF& frame) {
    // Rounding down keeps the box at a whole offset: in a height of 19 the 2.5 becomes 2.
    return QRectF(frame.x(), frame.y() + std::floor((frame.height() - 14) / 2), 14, 14);
}

QSize ZCHUDCheckbox::sizeHint() const {
    // The 22 covers the box of 14, the gap of 6 and 2 to spare.
    return QSize(22 + QFontMetrics(ZCHUDButtonCell::titleFont()).horizontalAdvance(text()), 18);
}

void ZCHUDCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box = boxRect(QRectF(rect()));
    p.drawImage(box.topLeft(), ZCControlsConfiguration::HUDBackgroundImageWithFrame(QRectF(0, 0, 14, 14), 2.0,
                                                                                    isEnabled(), isDown()));
    if (isChecked()) {
        QImage mark = ControlImages::named("HUDCheckmark");
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The mark is drawn 6 points smaller than its image each way and starts above and left of
        // the box.
        p.drawImage(QRectF(box.x() - 1, box.y() - 4, mark.width() - 6, mark.height() - 6), mark);
    }
    const QFont font = ZCHUDButtonCell::titleFont();
    p.setFont(font);
    p.setPen(isEnabled() ? QColor(Qt::white) : QColor::fromRgbF(0.54f, 0.54f, 0.54f));
    QRectF title(box.right() + 6, 0, width() - box.right() - 6, height());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(text(), Qt::ElideMiddle, title.width()));
}
