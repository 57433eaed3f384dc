// SPDX-License-Identifier: MIT
#include "FilesAndFoldersDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelection>
#include <QLineEdit>
#include <QListView>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// As a click in the chooser's list would: the named rows selected.
bool selectInList(QFileDialog& dialog, const QStringList& names) {
    // "listView" is the object name inside Qt's own file dialog. A dialog without that widget
    // makes this return false.
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!view || !view->model() || !view->selectionModel())
        return false;
    QAbstractItemModel* model = view->model();
    QItemSelection selection;
    int found = 0;
    // Looks only at rows under the root index, which is the folder the list shows, because the
    // model also holds other folders.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (names.contains(index.data().toString())) {
            selection.select(index, index);
            ++found;
        }
    }
    // One call with the whole selection: ClearAndSelect used row by row would keep just the last
    // row.
    view->selectionModel()->select(selection,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // False if any name was not listed, for instance because the folder had not finished loading.
    return found == names.size();
}

// Qt's file system model loads a folder on another thread, so its rows arrive through the event
// loop. This runs events for the full 300 ms, at most about 20 ms a pass.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Open takes a selected folder, as it takes files; a typed path still goes
// into the folder it names.
TEST(FilesAndFoldersDialog, OpenTakesSelectedFoldersAndFilesAndATypedPathGoesThere) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = QDir(root.path()).filePath(QStringLiteral("Season One"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(root.path()).filePath(QStringLiteral("notes.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
    }
    struct Case {
        QStringList select; // chosen in the list
        QString typed;      // typed into the name field instead
        bool accepted;
        QStringList chosen;
        QString directoryAfter;
    };
    // The last two cases type the same folder without and with a closing slash. Both must move the
    // dialog there without accepting.
    const Case cases[] = {
        {{QStringLiteral("Season One")}, {}, true, {folder}, root.path()},
        {{QStringLiteral("notes.txt")}, {}, true, {file}, root.path()},
        {{QStringLiteral("Season One"), QStringLiteral("notes.txt")}, {}, true, {folder, file}, root.path()},
        {{}, folder, false, {}, folder},
        {{}, folder + u'/', false, {}, folder},
    };
    for (const Case& c : cases) {
        uiqt::FilesAndFoldersDialog dialog(nullptr, QStringLiteral("Add Files"), root.path());
        dialog.show();
        settle();
        if (!c.select.isEmpty()) {
            ASSERT_TRUE(selectInList(dialog, c.select)) << c.select.join(u',').toStdString();
        } else {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(c.typed);
        }
        settle();
        // Called directly, in place of a click on Open.
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted)
            << c.select.join(u',').toStdString() << c.typed.toStdString();
        if (c.accepted) {
            const QStringList chosen = dialog.selectedFiles();
            // Compared as sets, since the order of the chosen paths does not matter.
            EXPECT_EQ(QSet<QString>(chosen.begin(), chosen.end()),
                      QSet<QString>(c.chosen.begin(), c.chosen.end()))
                << c.select.join(u',').toStdString();
        } else {
            // A refused accept must leave the dialog open in the new folder.
            EXPECT_TRUE(dialog.isVisible());
        }
        // canonicalPath resolves links and drops a closing slash, so two spellings of one folder
        // compare equal.
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(c.directoryAfter).canonicalPath());
        dialog.close();
    }
}

} // namespace
