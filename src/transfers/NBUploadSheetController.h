// SPDX-License-Identifier: MIT
// The upload sheet: assembles one upload job before it is queued. A
// window-modal dialog over the main window with the files to upload (folders
// are walked into their files; each file opens to show the pieces and
// subject lines it posts as; the planned recovery files follow), the
// description, the newsgroup chosen from the sidebar favourites, the
// personality, the total size, and the advanced options (pieces and their
// size in MB, a PAR 2.0 set with its redundancy and name). It edits one
// NBUploadSet live; Upload validates, stores the options as the new
// defaults and hands the set to the transfers services. Folder walks skip
// hidden names, follow no symbolic link to a folder (so no loop) and take
// regular files only. Main thread only; owns its widgets and the set.
#pragma once

#include "NBUploadSet.h"
#include "ObserverToken.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AlertPresenter;
class NBSourceListNodeServices;
class NBTransfersServices;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace platform {
class UserDefaults;
}

class NBUploadSheetController : public QObject {
public:
    // The private drag type of rows moved inside the list.
    static constexpr const char* kDragType = "NimbrelUploadListDrag";
    static constexpr int kMinWidth = 479;
    static constexpr int kHiddenOptionsHeight = 285;
    static constexpr int kShownOptionsHeight = 531;

    NBUploadSheetController(platform::UserDefaults& defaults, NBTransfersServices* transfers);
    ~NBUploadSheetController() override;

    // Opens the sheet on parent with those files, the sidebar's favourites
    // (root nodes) and the selected node.
    void runInWindow(QWidget* parent, const std::vector<std::string>& files,
                     const std::vector<NBSourceListNodeServices*>& favorites,
                     NBSourceListNodeServices* selection);
    void setSelectedPersonality(const std::string& fullName);
    // Opens the preferences where personalities are edited (the last personality item).
    void setShowPersonalitiesHandler(std::function<void()> handler) {
        m_showPersonalities = std::move(handler);
    }

    const std::vector<std::string>& uploadFilePaths() const { return m_uploadFilePaths; }
    void setUploadFilePaths(std::vector<std::string> paths);
    NBUploadSet* uploadSet() const { return m_uploadSet.get(); }

    // Editing, as the sheet's controls do it.
    void addFiles(const std::vector<std::string>& paths);
    void addFiles(const std::vector<std::string>& paths, size_t index);
    void removeSelectedFiles();
    // Moves the input files (an internal drag) to the position in the input list.
    void moveFiles(const std::vector<std::string>& dragged, size_t target);

    // Dragging inside the file list. The input files among the dragged
    // top-level rows are remembered and the data names only the private
    // type; false (no drag) when there is none.
    bool writeRowsToPasteboard(const std::vector<int>& rows, QMimeData& data);
    const std::vector<std::string>& dragItems() const { return m_dragItems; }
    // The drag that started in the list is over (dropped or not).
    void dragEnded();
    // Where a drop lands (position in the list, and as a copy or a move):
    // onto a top-level row goes just below it, onto a piece's row nowhere;
    // files from outside are copied and the list's own rows moved.
    // row: the top-level row the pointer is over, or -1 past the end.
    struct DropTarget {
        size_t position;
        Qt::DropAction action;
    };
    std::optional<DropTarget> validateDrop(const QMimeData& data, int row, bool ontoRow,
                                           bool ontoPiece) const;
    // Takes a drop at a position validateDrop gave; false when nothing was taken.
    bool acceptDrop(const QMimeData& data, size_t position);
    void setDescription(const QString& text);
    void setSegmentFiles(bool on);
    void setSegmentSizeText(const QString& megabytes);
    void setCreatePAR2Set(bool on);
    void setRedundancyText(const QString& percent);
    void setParSetName(const QString& name);
    void setMoreOptionsVisible(bool visible);
    // false (and the sheet stays open) when an entry is not valid.
    bool uploadButtonPressed();
    void cancelButtonPressed();

    // Sizes as the sheet writes them ("%.2f MB" and so on).
    static QString sizeString(double bytes);
    QString totalSizeText() const;
    QDialog* sheet() const { return m_sheet; }
    QTreeWidget* fileListView() const { return m_fileList; }
    QString descriptionAlert() const;
    QString parNamePlaceholder() const;
    bool isOpen() const;

private:
    void buildSheet();
    bool addFilesToList(const std::vector<std::string>& paths, size_t index, std::vector<std::string>& list);
    size_t addSortedFilesAtPath(const std::string& folder, size_t index, std::vector<std::string>& list,
                                int depth);
    bool addFile(const std::string& path, size_t index, std::vector<std::string>& list);
    void updatePersonalities();
    void buildNewsgroupsPopup(const std::vector<NBSourceListNodeServices*>& favorites,
                              NBSourceListNodeServices* selection);
    void addNode(NBSourceListNodeServices* node, int depth, NBSourceListNodeServices* selection);
    void updateFileSize();
    void reloadList();
    void updateDescriptions();
    void closeSheet(int code);

    platform::UserDefaults& m_defaults;
    NBTransfersServices* m_transfers;
    std::shared_ptr<NBUploadSet> m_uploadSet;
    std::vector<std::string> m_uploadFilePaths;
    std::vector<std::string> m_dragItems;
    std::string m_selectedPersonality;
    std::vector<NBSourceListNodeServices*> m_nodes;
    std::function<void()> m_showPersonalities;
    platform::ObserverToken m_personalitiesToken;

    // Parented to the window it opens on, which may delete it first (at quit).
    QPointer<QDialog> m_sheet;
    bool m_cancelling = false;
    QTreeWidget* m_fileList = nullptr;
    QLineEdit* m_descriptionField = nullptr;
    QLabel* m_fileSizeField = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_moreOptionsButton = nullptr;
    QWidget* m_moreOptionsView = nullptr;
    QCheckBox* m_segmentCheckbox = nullptr;
    QLineEdit* m_segmentSizeField = nullptr;
    QCheckBox* m_parCheckbox = nullptr;
    QLineEdit* m_redundancyField = nullptr;
    QLineEdit* m_parNameField = nullptr;
    QComboBox* m_newsgroupsChooser = nullptr;
    QComboBox* m_personalityChooser = nullptr;
    QLabel* m_descriptionAlert = nullptr;
};
