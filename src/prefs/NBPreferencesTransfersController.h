// SPDX-License-Identifier: MIT
// The Transfers pane: the download folder ("NBDownloadFolder", chosen in a
// folder dialog from the folder pop-up), whether finished transfers leave
// the list ("NBShouldClearFinishedTransfers"), and the post-processing
// switches bound to their settings, among them opening downloaded ZIP files
// with the desktop's program for them ("NBOpenDownloadedZIPFiles", off
// unless the user turns it on).
//
// Main thread only; the defaults must outlive the pane. A cancelled folder
// choice changes nothing.
#pragma once

#include "NBPreferencesPaneController.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;

namespace platform {
class UserDefaults;
}

class NBPreferencesTransfersController : public NBPreferencesPaneController {
public:
    // Asks for a folder, starting in the given one; nullopt on cancel.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start)>;

    explicit NBPreferencesTransfersController(platform::UserDefaults& defaults);
    ~NBPreferencesTransfersController() override;

    QString identifier() const override { return QStringLiteral("Transfers"); }
    QString label() const override { return QStringLiteral("Transfers"); }

    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    void clearDownloadItemsChanged(int index);
    void selectDownloadFolder(int index);
    void selectDownloadFolderEnd(const std::optional<QString>& folder);
    void setDownloadPath(const QString& path);

    QComboBox* downloadTargetPopup() const { return m_downloadTargetPopup; }
    QComboBox* clearDownloadItemsPopup() const { return m_clearPopup; }

protected:
    QWidget* loadView() override;

private:
    platform::UserDefaults& m_defaults;
    FolderChooser m_chooseFolder;
    QComboBox* m_downloadTargetPopup = nullptr;
    QComboBox* m_clearPopup = nullptr;
};
