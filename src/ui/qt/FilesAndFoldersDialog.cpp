// SPDX-License-Identifier: MIT
#include "FilesAndFoldersDialog.h"

#include <QFileInfo>
#include <QLineEdit>

#include <algorithm>

namespace uiqt {

FilesAndFoldersDialog::FilesAndFoldersDialog(QWidget* parent, const QString& caption, const QString& folder)
    : QFileDialog(parent, caption, folder) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
}

QStringList FilesAndFoldersDialog::choose(QWidget* parent, const QString& caption, const QString& folder) {
    FilesAndFoldersDialog dialog(parent, caption, folder);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void FilesAndFoldersDialog::accept() {
    // A typed path is where the user wants to go, as in any chooser.
    const auto* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = nameField ? nameField->text().trimmed() : QString();
    const bool goes = typed.startsWith(u'/') || typed.startsWith(u'~') || typed.endsWith(u'/');
    const QStringList chosen = selectedFiles();
    const bool allThere =
        !chosen.isEmpty() &&
        std::all_of(chosen.begin(), chosen.end(), [](const QString& p) { return QFileInfo::exists(p); });
    const bool anyFolder =
        std::any_of(chosen.begin(), chosen.end(), [](const QString& p) { return QFileInfo(p).isDir(); });
    if (goes || !allThere || !anyFolder) {
        // Files alone, a typed path or a missing name: the chooser's own handling.
        QFileDialog::accept();
        return;
    }
    QDialog::accept();
}

} // namespace uiqt
