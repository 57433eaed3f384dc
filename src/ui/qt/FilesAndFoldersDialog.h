// SPDX-License-Identifier: MIT
// A chooser of files and folders at once, for the upload sheet's add button:
// Qt's own choosers open either files or one folder. Open takes what is
// selected in the list, folders included; double-clicking a folder, or
// typing a path that starts or ends with "/" or starts with "~", goes into
// it as in any chooser. It is always Qt's own dialog, since the desktop's
// choosers cannot mix the two. Main thread only.
#pragma once

#include <QFileDialog>
#include <QStringList>

namespace uiqt {

class FilesAndFoldersDialog : public QFileDialog {
    Q_OBJECT
public:
    FilesAndFoldersDialog(QWidget* parent, const QString& caption, const QString& folder);

    // Runs the chooser modally: the chosen paths, or none when cancelled.
    static QStringList choose(QWidget* parent, const QString& caption, const QString& folder);

    void accept() override;
};

} // namespace uiqt
