// SPDX-License-Identifier: MIT
#include "NBNewsgroupBrowserCell.h"

#include "NBNewsgroupBrowserModel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

// Paints a browser row from the model's roles, settling the widths before any text is drawn.
// paint() takes the arrow's and the unread count's width off the row, shortens the title to what
// remains, and places the count right behind the shortened title. unreadText() answers an empty
// string for zero or less, and paint() relies on that both when reserving room and when drawing.
QString NBNewsgroupBrowserCell::unreadText(qint64 count) {
    return count > 0 ? QStringLiteral("(%1)").arg(count) : QString();
}

QSize NBNewsgroupBrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    (void)index;
    // Before the view has laid the row out, the option's rectangle can be empty; 150 stands in for
    // the width then.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 150, kRowHeight);
}

void NBNewsgroupBrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QRectF r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // The view uses the same painter for its other rows, so font, pen, brush and render hint must
    // be put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The highlight ends one unit above the row's bottom, which keeps neighbouring selected rows
    // visibly apart.
    if (selected)
        painter->fillRect(QRectF(r.x(), r.y(), r.width(), r.height() - 1), palette.highlight());
    else
        painter->fillRect(r, palette.base());

    const QImage icon = index.data(Qt::DecorationRole).value<QImage>();
    if (!icon.isNull())
        painter->drawImage(QRectF(r.x() + 6, r.y() + (r.height() - 16) / 2, 16, 16), icon);

    const QColor text = selected ? palette.highlightedText().color() : palette.text().color();
    QFont font = option.font;
    font.setPixelSize(12);
    QFontMetricsF metrics(font);
    const double arrowWidth = 8;
    const double left = r.x() + 16 + 10;
    // In a 200 wide row this leaves 200 - 26 - 8 - 6 = 160 for the title; an unread text 20 wide
    // takes off another 26, leaving 134.
    double room = r.width() - (16 + 10) - arrowWidth - 6;
    const QString unread = unreadText(index.data(NBNewsgroupBrowserModel::kUnreadCountRole).toLongLong());
    QFont small = option.font;
    small.setPixelSize(9);
    QFontMetricsF smallMetrics(small);
    if (!unread.isEmpty())
        room -= 6 + smallMetrics.horizontalAdvance(unread);
    const QString title = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, room);
    const double titleWidth = metrics.horizontalAdvance(title);
    painter->setFont(font);
    painter->setPen(text);
    painter->drawText(QRectF(left, r.y(), titleWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      title);
    if (!unread.isEmpty()) {
        painter->setFont(small);
        painter->setPen(selected ? text : QColor(128, 128, 128));
        // Starting 3 lower with 3 less height moves the centre line down by 1.5 against the
        // title's.
        painter->drawText(QRectF(left + titleWidth + 4, r.y() + 3, smallMetrics.horizontalAdvance(unread) + 1,
                                 r.height() - 3),
                          Qt::AlignVCenter | Qt::AlignLeft, unread);
    }

    // The branch arrow: every entry opens a column to its right.
    QPainterPath arrow;
    // For a row from 0 to 200, ax is 190: the triangle's base is at 192 and its tip at 197, clear
    // of the title's room, which ends at 186.
    const double ax = r.right() - arrowWidth - 2, ay = r.center().y();
    arrow.moveTo(ax + 2, ay - 4);
    arrow.lineTo(ax + 7, ay);
    arrow.lineTo(ax + 2, ay + 4);
    arrow.closeSubpath();
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? text : QColor(110, 110, 110));
    painter->drawPath(arrow);
    painter->restore();
}
