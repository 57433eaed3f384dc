// SPDX-License-Identifier: MIT
#include "NBNewsgroupInfoRulesListTextCell.h"

// Strips selection, focus and background after the base class has filled the option, since that
// call would set them again.
void NBNewsgroupInfoRulesListTextCell::initStyleOption(QStyleOptionViewItem* option,
                                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    option->backgroundBrush = Qt::NoBrush;
}
