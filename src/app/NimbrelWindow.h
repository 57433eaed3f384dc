// SPDX-License-Identifier: MIT
// The main window: files dropped on it go to the upload path when its
// controller accepts them (a newsgroup selected in the sidebar, a drag that
// offers to copy file names); closing it asks the controller whether the
// application may quit. Main thread only; the controller outlives it.
#pragma once

#include "ZCWindow.h"

#include <QStringList>

#include <functional>

class QMimeData;

class NimbrelWindow : public ZCWindow {
public:
    struct Controller {
        // Whether a drag with that data and those offered actions may drop.
        std::function<bool(const QMimeData* data, Qt::DropActions offered)> acceptsFileDrop;
        std::function<void(const QStringList& paths)> dropFiles;
        // Closing the window is a request to quit; true lets it close.
        std::function<bool()> windowShouldClose;
        // The window became active (key) or stopped being so.
        std::function<void(bool active)> keyStateChanged;
    };

    explicit NimbrelWindow(QWidget* parent = nullptr);
    void setController(Controller controller) { m_controller = std::move(controller); }

    // The local file paths a drag carries.
    static QStringList filePaths(const QMimeData* data);
    // The drop entry points, also used by tests without a real drag.
    bool dragEnter(const QMimeData* data, Qt::DropActions offered);
    bool performDrop(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Controller m_controller;
};
