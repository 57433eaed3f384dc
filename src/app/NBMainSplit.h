// SPDX-License-Identifier: MIT
// The split view of the main window: the sidebar on the left, the content
// side on the right, with a one-pixel divider drawn dark (64/255) while the
// window is active and light (135/255) otherwise. Main thread only.
#pragma once

#include <QSplitter>

class NBMainSplit : public QSplitter {
public:
    explicit NBMainSplit(QWidget* parent = nullptr);

    // The divider's grey for a window that is (not) the active one.
    static QColor dividerColor(bool keyWindow);

protected:
    QSplitterHandle* createHandle() override;
};
