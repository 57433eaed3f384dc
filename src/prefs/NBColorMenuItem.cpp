// SPDX-License-Identifier: MIT
#include "NBColorMenuItem.h"

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

#include <cmath>

// Keeps the colour of a combo box item as an icon, a QColor under Qt::UserRole + 3 and an integer
// tag. Given a colour, setColor writes all three, and setTag goes through it for a non-zero tag.
// Channels are floored when packed: 0.5 x 255 = 127.5 gives 127.
int NBColorMenuItem::tagForColor(const QColor& color) {
    auto channel = [](double component) { return static_cast<int>(std::floor(component * 255.0)); };
    return channel(color.redF()) * 65536 + channel(color.greenF()) * 256 + channel(color.blueF());
}

QColor NBColorMenuItem::colorForTag(int tag) {
    return QColor((tag >> 16) & 0xFF, (tag >> 8) & 0xFF, tag & 0xFF);
}

QIcon NBColorMenuItem::swatch(const QColor& color) {
    QPixmap pixmap(24, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // A one-pixel outline reaches one pixel past the given size, so 23 x 11 frames the full 24 x
    // 12.
    painter.drawRect(0, 0, 23, 11);
    return QIcon(pixmap);
}

int NBColorMenuItem::tag() const {
    return m_popup->itemData(m_index, kTagRole).toInt();
}

void NBColorMenuItem::setTag(int tag) {
    if (tag != 0) {
        setColor(colorForTag(tag));
        return;
    }
    m_popup->setItemIcon(m_index, QIcon());
    m_popup->setItemData(m_index, QVariant(), Qt::UserRole + 3);
    // setColor without a colour leaves the tag alone, so the reset to 0 is done here.
    m_popup->setItemData(m_index, 0, kTagRole);
}

std::optional<QColor> NBColorMenuItem::color() const {
    const QVariant stored = m_popup->itemData(m_index, Qt::UserRole + 3);
    // Black also has the tag 0, so the stored QColor decides whether there is a colour.
    if (!stored.isValid())
        return std::nullopt;
    return stored.value<QColor>();
}

void NBColorMenuItem::setColor(const std::optional<QColor>& color) {
    if (!color) {
        m_popup->setItemIcon(m_index, QIcon());
        m_popup->setItemData(m_index, QVariant(), Qt::UserRole + 3);
        return;
    }
    m_popup->setItemData(m_index, *color, Qt::UserRole + 3);
    m_popup->setItemIcon(m_index, swatch(*color));
    m_popup->setItemData(m_index, tagForColor(*color), kTagRole);
}
