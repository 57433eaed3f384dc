// SPDX-License-Identifier: MIT
#include "NimbrelWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

// Turns drag, drop, close and activation events into calls on the controller's callbacks, each of
// which may be empty. A drop must pass the same acceptsFileDrop test as the drag's entry before
// its paths go to dropFiles. With no callbacks set, drags are refused and the window closes
// freely.
NimbrelWindow::NimbrelWindow(QWidget* parent) : ZCWindow(parent) {
    setAcceptDrops(true);
}

QStringList NimbrelWindow::filePaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool NimbrelWindow::dragEnter(const QMimeData* data, Qt::DropActions offered) {
    return m_controller.acceptsFileDrop && m_controller.acceptsFileDrop(data, offered);
}

// Leaves the acceptance test to the caller; the paths are empty when the data holds no local
// files.
bool NimbrelWindow::performDrop(const QMimeData* data) {
    const QStringList paths = filePaths(data);
    if (m_controller.dropFiles)
        m_controller.dropFiles(paths);
    return true;
}

void NimbrelWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (dragEnter(event->mimeData(), event->possibleActions())) {
        // Forces a copy even if the source proposed a move, after which it might delete its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void NimbrelWindow::dropEvent(QDropEvent* event) {
    if (!dragEnter(event->mimeData(), event->possibleActions())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    performDrop(event->mimeData());
}

void NimbrelWindow::closeEvent(QCloseEvent* event) {
    // Without a callback the window just closes.
    if (m_controller.windowShouldClose && !m_controller.windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void NimbrelWindow::changeEvent(QEvent* event) {
    ZCWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && m_controller.keyStateChanged)
        m_controller.keyStateChanged(isActiveWindow());
}
