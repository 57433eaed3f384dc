// SPDX-License-Identifier: MIT
#include "FileDialogFolders.h"

#include <QDir>
#include <QFileInfo>

namespace uiqt {

QString fileDialogFolder(QStandardPaths::StandardLocation kind) {
    const QString folder = QStandardPaths::writableLocation(kind);
    // A missing folder would send the chooser back to the working folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

QString fileDialogPath(QStandardPaths::StandardLocation kind, const QString& suggestedName) {
    const QString folder = fileDialogFolder(kind);
    return suggestedName.isEmpty() ? folder : QDir(folder).filePath(suggestedName);
}

} // namespace uiqt
