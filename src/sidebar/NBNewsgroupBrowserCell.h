// SPDX-License-Identifier: MIT
// Draws one row of a browser column: the 16-point icon (folder for a level,
// group for a newsgroup), the title truncated at its end, the group's
// unread count as "(n)" in small grey type when above 0, and the branch
// arrow at the right. Rows are 20 points high. Selected rows use the
// palette's highlight. Main thread only; holds no state.
#pragma once

#include <QStyledItemDelegate>

class NBNewsgroupBrowserCell : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 20;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The unread text drawn for a count ("" for none).
    static QString unreadText(qint64 count);
};
