// SPDX-License-Identifier: MIT
// A split view whose 10-point divider is drawn from images: a gradient
// stretched over the divider and a small grip at its middle. Base of the
// item list's split between list and message pane. Main thread only.
#pragma once

#include <QSplitter>

class BorderedSplitView : public QSplitter {
public:
    explicit BorderedSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);
    static constexpr int dividerThickness() { return 10; }

protected:
    QSplitterHandle* createHandle() override;
};
