// SPDX-License-Identifier: MIT
// Where file choosers open. Without a folder Qt's chooser opens in the
// process's working folder, which for a program started from a terminal is
// wherever that terminal stood; the desktop's choosers open in the user's
// folders instead. Main thread only.
#pragma once

#include <QStandardPaths>
#include <QString>

namespace uiqt {

// The user's folder of that kind when it exists, else the home folder.
QString fileDialogFolder(QStandardPaths::StandardLocation kind);
// That folder joined with a suggested file name, for a save chooser.
QString fileDialogPath(QStandardPaths::StandardLocation kind, const QString& suggestedName);

} // namespace uiqt
