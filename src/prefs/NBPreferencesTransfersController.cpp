// SPDX-License-Identifier: MIT
#include "NBPreferencesTransfersController.h"

#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "SettingBinding.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QVBoxLayout>

// Builds a preferences form whose controls read their starting state from the shared defaults and
// write user choices back there. The switches are tied to their keys through bindings, while the
// two popups go through handlers that store the value and synchronize at once. Choosing a folder
// runs from the popup's handler through the replaceable chooser function to a check that the
// result is a directory, and only then to the defaults and the popup's first item. The handlers
// use the popups, so loadView must have run before them.
NBPreferencesTransfersController::NBPreferencesTransfersController(platform::UserDefaults& defaults)
    : m_defaults(defaults) {
    m_chooseFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Select"), start);
        // A cancelled dialog returns an empty string; it becomes nullopt so that it can't be taken
        // for a path.
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    };
}

NBPreferencesTransfersController::~NBPreferencesTransfersController() = default;

QWidget* NBPreferencesTransfersController::loadView() {
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(40, 20, 40, 20);
    form->setVerticalSpacing(12);

    m_downloadTargetPopup = new QComboBox;
    m_downloadTargetPopup->setObjectName(QStringLiteral("downloadTargetPopup"));
    m_downloadTargetPopup->setMinimumWidth(260);
    // The layout stays fixed: item 0 is the current folder, 1 the separator, 2 "Other...". The
    // empty item only holds the place until setDownloadPath replaces it below.
    m_downloadTargetPopup->addItem(QString());
    m_downloadTargetPopup->insertSeparator(1);
    m_downloadTargetPopup->addItem(QStringLiteral("Other..."));
    form->addRow(QStringLiteral("Save downloads to:"), m_downloadTargetPopup);

    m_clearPopup = new QComboBox;
    m_clearPopup->setObjectName(QStringLiteral("clearDownloadItemsPopup"));
    m_clearPopup->addItem(QStringLiteral("Manually"), 0);
    m_clearPopup->addItem(QStringLiteral("When they have finished"), 1);
    form->addRow(QStringLiteral("Remove finished transfers:"), m_clearPopup);

    struct Switch {
        const char* title;
        const char* key;
    };
    static const Switch switches[] = {
        {"Create a folder for each file group", platform::NBPrefKeyShouldCreateFilegroupFolders},
        {"Repair downloads with PAR 2.0 files", platform::NBPrefKeyPerformPARRecovery},
        {"Delete PAR 2.0 files after a repair", platform::NBPrefKeyDeletePARSourceFiles},
        {"Join split files and extract archives", platform::NBPrefKeyPostprocessDownloads},
        {"Delete the parts after extracting", platform::NBPrefKeyDeletePostprocessedSourceFiles},
        // Off by default: a ZIP file from a stranger is handed to another program.
        {"Open downloaded ZIP files", platform::NBPrefKeyOpenDownloadedZIPFiles},
    };
    auto* box = new QVBoxLayout;
    for (const Switch& item : switches) {
        auto* check = new QCheckBox(QString::fromUtf8(item.title));
        check->setObjectName(QString::fromUtf8(item.key));
        check->setChecked(m_defaults.boolForKey(item.key));
        // The check box owns its binding.
        new SettingBinding(check, "checked", m_defaults, item.key);
        box->addWidget(check);
    }
    form->addRow(QStringLiteral("After downloading:"), box);

    setDownloadPath(
        QString::fromStdString(m_defaults.stringForKey(platform::NBPrefKeyDownloadFolder).value_or("")));
    m_clearPopup->setCurrentIndex(m_defaults.boolForKey(platform::NBPrefKeyShouldClearFinishedTransfers) ? 1
                                                                                                         : 0);
    // QComboBox::activated fires only on a user's choice, so the setCurrentIndex calls in this
    // class don't come back into the handlers. The lambdas capture this, and the connections end
    // with the popups, so the controller must live as long as they can be used.
    QObject::connect(m_clearPopup, &QComboBox::activated, m_clearPopup,
                     [this](int index) { clearDownloadItemsChanged(index); });
    QObject::connect(m_downloadTargetPopup, &QComboBox::activated, m_downloadTargetPopup,
                     [this](int index) { selectDownloadFolder(index); });
    return view;
}

void NBPreferencesTransfersController::clearDownloadItemsChanged(int index) {
    // Goes by the item's data, not its position: data 1 stores true, 0 stores false.
    m_defaults.setBool(m_clearPopup->itemData(index).toInt() == 1,
                       platform::NBPrefKeyShouldClearFinishedTransfers);
    m_defaults.synchronize();
}

void NBPreferencesTransfersController::selectDownloadFolder(int index) {
    // The folder item and the separator choose nothing.
    if (index < 2)
        return;
    const QString start =
        QString::fromStdString(m_defaults.stringForKey(platform::NBPrefKeyDownloadFolder).value_or(""));
    selectDownloadFolderEnd(m_chooseFolder(m_downloadTargetPopup->window(), start));
}

void NBPreferencesTransfersController::selectDownloadFolderEnd(const std::optional<QString>& folder) {
    // On cancel, or when the path is no directory, the stored folder stays and the popup returns
    // to item 0; otherwise it would keep showing "Other...".
    if (!folder || !QFileInfo(*folder).isDir()) {
        m_downloadTargetPopup->setCurrentIndex(0);
        return;
    }
    m_defaults.setString(folder->toStdString(), platform::NBPrefKeyDownloadFolder);
    m_defaults.synchronize();
    setDownloadPath(*folder);
}

// Replaces the folder item without storing anything. Removing from the front until two items
// remain leaves the separator and "Other...", so three items become two and then three again.
void NBPreferencesTransfersController::setDownloadPath(const QString& path) {
    while (m_downloadTargetPopup->count() > 2)
        m_downloadTargetPopup->removeItem(0);
    // The title is the last path component, "Downloads" for "/data/Downloads". A path ending in a
    // slash, such as "/", has none and is shown whole; an empty path gives an empty title.
    QString title = QFileInfo(path).fileName();
    if (title.isEmpty())
        title = path;
    m_downloadTargetPopup->insertItem(0, QFileIconProvider().icon(QFileIconProvider::Folder), title, path);
    m_downloadTargetPopup->setCurrentIndex(0);
}
