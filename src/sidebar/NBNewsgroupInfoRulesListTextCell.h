// SPDX-License-Identifier: MIT
// Draws the rules list's cells without any selection highlight, so the
// stripes stay visible. Main thread only; holds no state.
#pragma once

#include <QStyledItemDelegate>

class NBNewsgroupInfoRulesListTextCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
