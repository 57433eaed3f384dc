// SPDX-License-Identifier: MIT
// A tree view that sets no cursor of its own over its cells and starts no
// type-to-search while it has no rows. Main thread only.
#pragma once

#include <QTreeView>

class ZCTrackingOutlineView : public QTreeView {
public:
    explicit ZCTrackingOutlineView(QWidget* parent = nullptr);
    void keyboardSearch(const QString& search) override;
};
