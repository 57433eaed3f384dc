// SPDX-License-Identifier: MIT
#include "NBUploadSheetController.h"

#include "ButtonMnemonics.h"
#include "FileDialogFolders.h"
#include "FilesAndFoldersDialog.h"
#include "Formatting.h"
#include "LocalizedStrings.h"
#include "NBAppPrefKeys.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBSourceListNodeServices.h"
#include "NBTransferImages.h"
#include "NBTransfersServices.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Text after the last slash: "/a/b.txt" gives "b.txt", a path without a slash comes back whole,
// and one that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Symbolic links are looked through for files, never for folders, so a walk cannot loop.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses stat, so a link to a file counts as a file. A link to a folder is neither a regular file
// here nor a folder in isFolder, and a link with no target fails the call and gives false.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts the two shapes the preference can have: an array, from which the strings are taken and
// other values skipped, or one string with a header on each line. A null value gives an empty
// list.
std::vector<std::string> personalityHeaders(const platform::Value* value) {
    std::vector<std::string> headers;
    if (!value)
        return headers;
    if (const auto* array = value->array()) {
        for (const auto& entry : *array)
            if (const auto* text = entry.string())
                headers.push_back(*text);
    } else if (const auto* text = value->string()) {
        size_t start = 0;
        // The bound is <= so that text ending in a line break is handled as one last empty line,
        // which is skipped below. For "A: 1\r\nB: 2" the first pass cuts "A: 1\r", drops the
        // carriage return and moves start past the break; the second finds no break, takes "B: 2"
        // and leaves the loop.
        while (start <= text->size()) {
            const auto end = text->find('\n', start);
            std::string line =
                text->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                headers.push_back(line);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return headers;
}

// A missing key and a value that is not a string both give an empty string, so callers test only
// for empty.
std::string field(const platform::Value& personality, const char* key) {
    const platform::Value* value = personality.find(key);
    return value && value->string() ? *value->string() : std::string();
}

// The file list: drags its input rows inside itself and takes dropped
// files, through the controller's drag steps.
class UploadFileList : public QTreeWidget {
public:
    // The controller is kept by reference and must outlive the list. The list holds no file data
    // of its own: rows are turned into paths, and drops into positions, by the controller.
    UploadFileList(NBUploadSheetController& controller, QWidget* parent)
        : QTreeWidget(parent), m_controller(controller) {
        setDragEnabled(true);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }

protected:
    // The view's own drag handlers check these formats before they show a drop indicator. The
    // first marks a drag that began in this list, the second is how other programs hand over
    // files.
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(NBUploadSheetController::kDragType), QStringLiteral("text/uri-list")};
    }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        // Child items are pieces of a file and cannot be moved by themselves, so only top-level
        // rows are passed on.
        std::vector<int> rows;
        for (QTreeWidgetItem* item : items)
            if (!item->parent())
                rows.push_back(indexOfTopLevelItem(item));
        auto data = std::make_unique<QMimeData>();
        // Ownership passes to the caller only when there is something to drag. Otherwise the
        // unique_ptr frees the data and the null result tells the view that no drag is possible.
        return m_controller.writeRowsToPasteboard(rows, *data) ? data.release() : nullptr;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // The drop itself reorders the list; the view's own drag would also
    // remove the selected rows after a move, so the drag is run here.
    void startDrag(Qt::DropActions) override {
        std::vector<int> rows;
        for (QTreeWidgetItem* item : selectedItems())
            if (!item->parent())
                rows.push_back(indexOfTopLevelItem(item));
        // The selection comes in no promised order, so the rows are sorted into list order first.
        std::sort(rows.begin(), rows.end());
        auto data = std::make_unique<QMimeData>();
        if (!m_controller.writeRowsToPasteboard(rows, *data))
            return;
        // QDrag takes ownership of the mime data, hence the release on the next line. exec returns
        // when the drag is over, so a drop on this list has already run through acceptDrop by
        // then.
        auto* drag = new QDrag(this);
        drag->setMimeData(data.release());
        drag->exec(Qt::MoveAction, Qt::MoveAction);
        // Also needed when the drag was dropped elsewhere or given up: the remembered paths must
        // not outlive the drag, because validateDrop takes their presence as the sign of a live
        // drag.
        m_controller.dragEnded();
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // The base class runs first for its indicator and scrolling; take then overrides its
        // answer on whether the drop is accepted. The same order is used for move events.
        QTreeWidget::dragEnterEvent(event);
        take(event, false);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        QTreeWidget::dragMoveEvent(event);
        take(event, false);
    }
    // The base class is not called here, since it would insert items into the tree itself. The
    // rows are rebuilt from the controller's file list instead.
    void dropEvent(QDropEvent* event) override { take(event, true); }
    // The Delete key (or Backspace, the key that deletes on many keyboards)
    // removes the selected files, as the remove button does.
    void keyPressEvent(QKeyEvent* event) override {
        // The keypad modifier is masked out so that Delete on the number pad works too. With Ctrl,
        // Shift or another modifier held the key goes to the base class.
        if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
            !(event->modifiers() & ~Qt::KeypadModifier)) {
            m_controller.removeSelectedFiles();
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

private:
    // Turns the pointer position into a row, a flag for "on the row" and a flag for "on a piece",
    // and lets the controller decide. Below the last row there is no item, so row stays -1, which
    // validateDrop reads as the end of the list.
    void take(QDropEvent* event, bool drop) {
        const QPoint at = event->position().toPoint();
        QTreeWidgetItem* item = itemAt(at);
        int row = -1;
        bool onto = false;
        bool piece = false;
        if (item && item->parent()) {
            piece = true;
        } else if (item) {
            // The outer quarters of a row are the gaps above and below it.
            const QRect r = visualItemRect(item);
            row = indexOfTopLevelItem(item);
            // For a row 20 pixels high with its top at 0, bottom() is 19: y from 14 down means the
            // gap below, so the row number goes up by one; y from 6 to 13 means on the row; y from
            // 0 to 5 means the gap above.
            if (at.y() >= r.bottom() - r.height() / 4)
                ++row;
            else
                onto = at.y() > r.top() + r.height() / 4;
        }
        const auto target = m_controller.validateDrop(*event->mimeData(), row, onto, piece);
        if (!target) {
            event->ignore();
            return;
        }
        // The action is set before accept so that the source of the drag learns whether its files
        // were moved or copied.
        event->setDropAction(target->action);
        event->accept();
        if (drop)
            m_controller.acceptDrop(*event->mimeData(), target->position);
    }

    NBUploadSheetController& m_controller;
};

} // namespace

// The observer is registered before any widget exists; updatePersonalities returns early until
// buildSheet has made the chooser. The defaults are kept by reference and must outlive this
// object.
NBUploadSheetController::NBUploadSheetController(platform::UserDefaults& defaults,
                                                 NBTransfersServices* transfers)
    : m_defaults(defaults), m_transfers(transfers) {
    m_personalitiesToken = m_defaults.observeKey(platform::NBPrefKeyPersonalities,
                                                 [this](const std::string&, const platform::Value&,
                                                        const platform::Value&) { updatePersonalities(); });
}

NBUploadSheetController::~NBUploadSheetController() {
    // The token goes before the sheet, because its callback fills a chooser that is deleted along
    // with the sheet.
    m_personalitiesToken.reset();
    delete m_sheet;
}

// Picks the largest unit that the size exceeds, with two decimals up to ten units and one decimal
// above that. With 1000 bytes to the kilobyte, 12,345,678 is over 10 MB and shows as 12.3 MB,
// while 1500 shows as 1.50 KB. The comparisons are strict, so exactly 1000 bytes still shows in
// bytes.
QString NBUploadSheetController::sizeString(double bytes) {
    const double k = util::gBytesPerKilobyte.load();
    // The key is the English format string, but the translated text decides the precision: if it
    // contains "%.1f" the number is formatted again with one decimal. The number is put in by text
    // replacement, so the translation is never used as a printf format.
    auto format = [](const char* key, double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
        QString text = loc(key);
        const bool one = text.contains(QStringLiteral("%.1f"));
        if (one)
            std::snprintf(buffer, sizeof buffer, "%.1f", value);
        text.replace(QRegularExpression(QStringLiteral("%\\.[0-9]f")), QString::fromLatin1(buffer));
        return text;
    };
    if (bytes > k * k * k)
        return format(bytes > 10 * k * k * k ? "%.1f GB" : "%.2f GB", bytes / (k * k * k));
    if (bytes > k * k)
        return format(bytes > 10 * k * k ? "%.1f MB" : "%.2f MB", bytes / (k * k));
    if (bytes > k)
        return format(bytes > 10 * k ? "%.1f KB" : "%.2f KB", bytes / k);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", bytes);
    return loc("%.0f B").replace(QStringLiteral("%.0f"), QString::fromLatin1(buffer));
}

// Builds the widgets once; later runs reuse them, so runInWindow has to reset whatever the last
// run left in them. Slots for typed text use textEdited, which fires for typing but not for
// setText, so the setters can write to their fields without calling themselves again.
void NBUploadSheetController::buildSheet() {
    if (m_sheet)
        return;
    m_sheet = new QDialog();
    m_sheet->setWindowTitle(loc("Upload Files"));
    QObject::connect(m_sheet, &QDialog::rejected, this, [this] { cancelButtonPressed(); });
    auto* layout = new QVBoxLayout(m_sheet);
    // The sheet keeps the sizes it is given (479 x 285 with the options hidden).
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_fileList = new UploadFileList(*this, m_sheet);
    m_fileList->setColumnCount(2);
    m_fileList->setHeaderLabels({loc("Name"), loc("Size")});
    m_fileList->header()->setStretchLastSection(false);
    m_fileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_fileList->header()->resizeSection(1, 80);
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileList->setIconSize(QSize(16, 16));
    layout->addWidget(m_fileList, 1);
    QObject::connect(m_fileList, &QTreeWidget::itemSelectionChanged, this, [this] {
        bool input = false;
        // Only rows of input files carry a path in UserRole. Selecting nothing but pieces or
        // recovery files therefore leaves the remove button disabled.
        for (QTreeWidgetItem* item : m_fileList->selectedItems())
            input = input || !item->data(0, Qt::UserRole).toString().isEmpty();
        m_removeButton->setEnabled(input);
    });

    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("+"), m_sheet);
    m_removeButton = new QPushButton(QStringLiteral("\u2212"), m_sheet);
    m_removeButton->setEnabled(false);
    for (QPushButton* b : {add, m_removeButton})
        b->setFixedWidth(28);
    m_fileSizeField = new QLabel(m_sheet);
    buttons->addWidget(add);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    buttons->addWidget(m_fileSizeField);
    layout->addLayout(buttons);
    QObject::connect(add, &QPushButton::clicked, this, [this] {
        // Folders too: a folder adds the files inside it.
        const QStringList chosen = uiqt::FilesAndFoldersDialog::choose(
            m_sheet, loc("Add Files"), uiqt::fileDialogFolder(QStandardPaths::HomeLocation));
        std::vector<std::string> paths;
        for (const QString& p : chosen)
            paths.push_back(p.toStdString());
        // An empty result means that the dialog was cancelled or nothing was chosen, and the list
        // is left as it is.
        if (!paths.empty())
            addFiles(paths);
    });
    QObject::connect(m_removeButton, &QPushButton::clicked, this, [this] { removeSelectedFiles(); });

    auto* form = new QFormLayout();
    m_descriptionField = new QLineEdit(m_sheet);
    m_descriptionAlert = new QLabel(m_sheet);
    m_descriptionAlert->setStyleSheet(QStringLiteral("color: #b00000;"));
    auto* descriptionBox = new QVBoxLayout();
    descriptionBox->setSpacing(1);
    descriptionBox->addWidget(m_descriptionField);
    descriptionBox->addWidget(m_descriptionAlert);
    m_descriptionAlert->hide();
    form->addRow(loc("Description:"), descriptionBox);
    m_newsgroupsChooser = new QComboBox(m_sheet);
    form->addRow(loc("Newsgroup:"), m_newsgroupsChooser);
    m_personalityChooser = new QComboBox(m_sheet);
    form->addRow(loc("Personality:"), m_personalityChooser);
    layout->addLayout(form);
    QObject::connect(m_descriptionField, &QLineEdit::textEdited, this,
                     [this](const QString& t) { setDescription(t); });
    QObject::connect(m_personalityChooser, QOverload<int>::of(&QComboBox::activated), this,
                     [this](int index) {
                         // The last entry is "Edit Personalities...", a command and not a choice.
                         // After the editor callback, if one is set, the chooser goes back to the
                         // personality remembered in m_selectedPersonality.
                         if (index == m_personalityChooser->count() - 1) {
                             if (m_showPersonalities)
                                 m_showPersonalities();
                             setSelectedPersonality(m_selectedPersonality);
                         } else if (index >= 0) {
                             m_selectedPersonality = m_personalityChooser->itemText(index).toStdString();
                         }
                     });

    m_moreOptionsButton = new QPushButton(m_sheet);
    m_moreOptionsButton->setFlat(true);
    layout->addWidget(m_moreOptionsButton, 0, Qt::AlignLeft);
    QObject::connect(m_moreOptionsButton, &QPushButton::clicked, this, [this] {
        // Flips the stored preference rather than asking the view, and saves it at once, so the
        // next run opens in the same state even if this one is cancelled.
        const bool visible = !m_defaults.boolForKey(platform::NBPrefKeyUploadOptionsVisible);
        m_defaults.setBool(visible, platform::NBPrefKeyUploadOptionsVisible);
        setMoreOptionsVisible(visible);
    });

    m_moreOptionsView = new QGroupBox(m_sheet);
    auto* options = new QFormLayout(m_moreOptionsView);
    m_segmentCheckbox = new QCheckBox(loc("Split files into pieces of"), m_moreOptionsView);
    m_segmentSizeField = new QLineEdit(m_moreOptionsView);
    m_segmentSizeField->setFixedWidth(70);
    auto* segmentRow = new QHBoxLayout();
    segmentRow->addWidget(m_segmentSizeField);
    segmentRow->addWidget(new QLabel(loc("MB"), m_moreOptionsView));
    segmentRow->addStretch(1);
    options->addRow(m_segmentCheckbox, segmentRow);
    m_parCheckbox = new QCheckBox(loc("Create PAR 2.0 recovery files"), m_moreOptionsView);
    m_redundancyField = new QLineEdit(m_moreOptionsView);
    m_redundancyField->setFixedWidth(70);
    auto* parRow = new QHBoxLayout();
    parRow->addWidget(m_redundancyField);
    parRow->addWidget(new QLabel(loc("% redundancy"), m_moreOptionsView));
    parRow->addStretch(1);
    options->addRow(m_parCheckbox, parRow);
    m_parNameField = new QLineEdit(m_moreOptionsView);
    options->addRow(loc("Recovery file name:"), m_parNameField);
    layout->addWidget(m_moreOptionsView);
    // Unlike textEdited, toggled also fires when setChecked changes the state in code, so
    // runInWindow reaches these setters as well.
    QObject::connect(m_segmentCheckbox, &QCheckBox::toggled, this, [this](bool on) { setSegmentFiles(on); });
    QObject::connect(m_parCheckbox, &QCheckBox::toggled, this, [this](bool on) { setCreatePAR2Set(on); });
    QObject::connect(m_segmentSizeField, &QLineEdit::textEdited, this,
                     [this](const QString& t) { setSegmentSizeText(t); });
    QObject::connect(m_redundancyField, &QLineEdit::textEdited, this,
                     [this](const QString& t) { setRedundancyText(t); });
    QObject::connect(m_parNameField, &QLineEdit::textEdited, this,
                     [this](const QString& t) { setParSetName(t); });

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* cancel = new QPushButton(loc("Cancel"), m_sheet);
    auto* upload = new QPushButton(loc("Upload"), m_sheet);
    upload->setDefault(true);
    bottom->addWidget(cancel);
    bottom->addWidget(upload);
    layout->addLayout(bottom);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelButtonPressed(); });
    QObject::connect(upload, &QPushButton::clicked, this, [this] { uploadButtonPressed(); });
    uiqt::manageMnemonics(m_sheet);
}

// Starts a new upload: makes a fresh upload set, brings the reused widgets in line with the saved
// preferences, adds the given files and opens the sheet. It returns while the sheet is open; the
// result comes through uploadButtonPressed or cancelButtonPressed.
void NBUploadSheetController::runInWindow(QWidget* parent, const std::vector<std::string>& files,
                                          const std::vector<NBSourceListNodeServices*>& favorites,
                                          NBSourceListNodeServices* selection) {
    // The set must exist before the widgets are touched, because the setters and addFilesToList do
    // nothing without one. It takes over paths that were given through setUploadFilePaths before
    // the sheet was opened.
    m_uploadSet = NBUploadSet::uploadSet(m_defaults);
    m_uploadSet->setInputFileList(m_uploadFilePaths);
    // The encoding of the selected node is used; with no selection, or an encoding of zero, it
    // falls back to 4.
    m_uploadSet->stringEncoding = selection && selection->encoding() ? selection->encoding() : 4;
    buildSheet();
    if (parent) {
        // setParent with new flags hides the widget, which does no harm here because open shows it
        // at the end.
        m_sheet->setParent(parent, Qt::Sheet | Qt::Dialog);
        m_sheet->setWindowModality(Qt::WindowModal);
    }
    const bool visible = m_defaults.boolForKey(platform::NBPrefKeyUploadOptionsVisible);
    // This may itself grow or shrink the sheet, so it comes before the resize to the saved size,
    // which then has the last word.
    setMoreOptionsVisible(visible);
    const int savedWidth = static_cast<int>(m_defaults.objectForKey("NBUploadSheetWidth").toDouble(0));
    const int savedHeight = static_cast<int>(m_defaults.objectForKey("NBUploadSheetHeight").toDouble(0));
    // The saved size is a wish and not a limit: a smaller one, or 0, is raised to the minimum, and
    // the minimum height depends on whether the options are shown.
    m_sheet->resize(std::max(kMinWidth, savedWidth),
                    std::max(savedHeight, visible ? kShownOptionsHeight : kHiddenOptionsHeight));
    const bool par = m_defaults.boolForKey(platform::NBPrefKeyShouldCreatePARsForUpload);
    const bool segment = m_defaults.boolForKey(platform::NBPrefKeyShouldSegmentUploads);
    m_segmentCheckbox->setChecked(segment);
    m_parCheckbox->setChecked(par);
    // Set directly as well, because setChecked fires no signal when the box already had that
    // state, and the new set would then not hear of it.
    m_uploadSet->setSegmentFiles(segment);
    m_uploadSet->setCreatePARSet(par);
    m_parNameField->setEnabled(par);
    // setText does not fire textEdited, so these lines fill the fields without passing the values
    // to the upload set.
    m_segmentSizeField->setText(
        QString::number(m_defaults.integerForKey(platform::NBPrefKeyUploadSegmentSize)));
    m_redundancyField->setText(
        QString::number(m_defaults.integerForKey(platform::NBPrefKeyPARFileRedundancy)));
    m_parNameField->setText(QString::fromStdString(m_uploadSet->parSetName()));
    m_descriptionField->clear();
    m_descriptionAlert->hide();
    if (!files.empty())
        addFiles(files);
    updatePersonalities();
    buildNewsgroupsPopup(favorites, selection);
    // Puts back the normal hint, since a refused upload in an earlier run may have replaced it
    // with a request for a name.
    m_parNameField->setPlaceholderText(loc("Required"));
    // Done here too because addFiles is skipped when no files were given, and the total and the
    // rows would still be those of the last run.
    updateFileSize();
    reloadList();
    m_sheet->open();
}

bool NBUploadSheetController::isOpen() const {
    return m_sheet && m_sheet->isVisible();
}

// Keeps the set's input list equal to m_uploadFilePaths. Changes to the files should go through
// here so that the two do not drift apart. Without a set the paths wait for the next runInWindow.
void NBUploadSheetController::setUploadFilePaths(std::vector<std::string> paths) {
    m_uploadFilePaths = std::move(paths);
    if (m_uploadSet)
        m_uploadSet->setInputFileList(m_uploadFilePaths);
}

// Appends the files in sorted order. The overload with an index keeps the order it is given, so
// the order of a drop is not changed.
void NBUploadSheetController::addFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    addFiles(sorted, m_uploadFilePaths.size());
}

void NBUploadSheetController::addFiles(const std::vector<std::string>& paths, size_t index) {
    // Works on a copy, so m_uploadFilePaths and the upload set change together in
    // setUploadFilePaths once the whole list is ready.
    std::vector<std::string> list = m_uploadFilePaths;
    addFilesToList(paths, index, list);
    setUploadFilePaths(list);
    updateFileSize();
    reloadList();
}

// Inserts the paths into list from index on and returns whether anything was added. Along the way
// it suggests a description and a recovery file name, but only where the user has not given one
// yet.
bool NBUploadSheetController::addFilesToList(const std::vector<std::string>& paths, size_t index,
                                             std::vector<std::string>& list) {
    if (!m_uploadSet)
        return false;
    const std::string recoveryDefault = platform::localizedString("Recovery Set");
    // One folder dropped on an empty list is taken as the subject of the whole upload:
    // "/data/Holiday" gives the description "Holiday", and also the recovery name if that is still
    // the default.
    if (paths.size() == 1 && list.empty() && m_uploadSet->descriptionText().empty() && isFolder(paths[0])) {
        const std::string name = lastComponent(paths[0]);
        m_uploadSet->setDescriptionText(name);
        if (m_descriptionField)
            m_descriptionField->setText(QString::fromStdString(name));
        if (m_uploadSet->parSetName() == recoveryDefault) {
            m_uploadSet->setParSetName(name);
            if (m_parNameField)
                m_parNameField->setText(QString::fromStdString(name));
        }
    }
    // A name equal to the localized default counts as not chosen yet. If the folder case above has
    // just replaced it, this block is normally skipped.
    if (m_uploadSet->parSetName() == recoveryDefault && !paths.empty()) {
        std::string prefix = lastComponent(paths[0]);
        for (const auto& path : paths) {
            const std::string name = lastComponent(path);
            size_t n = 0;
            // Cuts the prefix down to what it shares with each name in turn. "show.part1.rar" and
            // "show.part2.rar" leave "show.part", which is used; "a1.txt" and "a2.txt" leave "a",
            // which is too short, so the default stays. A single file gives its full name.
            while (n < prefix.size() && n < name.size() && prefix[n] == name[n])
                ++n;
            prefix.resize(n);
        }
        if (prefix.size() > 3) {
            m_uploadSet->setParSetName(prefix);
            if (m_parNameField)
                m_parNameField->setText(QString::fromStdString(prefix));
        }
    }
    // The insert position moves on only past files that were really added, so the new files end up
    // next to each other in the given order, with no gap for skipped ones.
    size_t at = index;
    bool added = false;
    for (const auto& path : paths) {
        if (isFolder(path)) {
            const size_t next = addSortedFilesAtPath(path, at, list, 0);
            // A folder reports the position after its last file. The same position as before means
            // that it added nothing.
            added = added || next != at;
            at = next;
        } else if (addFile(path, at, list)) {
            ++at;
            added = true;
        }
    }
    return added;
}

// Adds the files of a folder and its subfolders at index and returns the index after the last one
// added. With index 3 and a folder holding b.txt and a subfolder A with x and y, A/x goes to 3,
// A/y to 4 and b.txt to 5, and the result is 6.
size_t NBUploadSheetController::addSortedFilesAtPath(const std::string& folder, size_t index,
                                                     std::vector<std::string>& list, int depth) {
    // Folders nest only so deep; links to folders are never entered.
    if (depth > 64)
        return index;
    std::vector<std::string> names;
    std::error_code ec;
    // The error code overloads do not throw. A folder that cannot be read ends the loop, and the
    // names gathered so far are still used.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // A directory is read in no fixed order, so the names are sorted without regard to case. Files
    // and subfolders are sorted together, so a subfolder's files appear where its name falls.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (const auto& name : names) {
        // Hidden entries are skipped here so that hidden folders are not entered; addFile would
        // only catch hidden files.
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = base + name;
        if (isFolder(path))
            index = addSortedFilesAtPath(path, index, list, depth + 1);
        else if (isRegularFile(path) && addFile(path, index, list))
            ++index;
    }
    return index;
}

// Adds one file and returns false, with the list unchanged, for a path already in it, a hidden
// name or anything that is not a regular file. Duplicates are found by comparing the path text, so
// two spellings of one path count as different files.
bool NBUploadSheetController::addFile(const std::string& path, size_t index, std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), path) != list.end())
        return false;
    const std::string name = lastComponent(path);
    if (name.empty() || name[0] == '.' || !isRegularFile(path))
        return false;
    // An index past the end is clamped, which makes the insert an append.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), path);
    return true;
}

// Pieces and recovery rows in the selection have no path and are ignored. The files stay on disk;
// only their entries leave the upload.
void NBUploadSheetController::removeSelectedFiles() {
    if (!m_fileList)
        return;
    std::vector<std::string> remove;
    for (QTreeWidgetItem* item : m_fileList->selectedItems()) {
        const QString path = item->data(0, Qt::UserRole).toString();
        if (!path.isEmpty())
            remove.push_back(path.toStdString());
    }
    std::vector<std::string> list;
    for (const auto& path : m_uploadFilePaths)
        if (std::find(remove.begin(), remove.end(), path) == remove.end())
            list.push_back(path);
    // Cleared before the rows are rebuilt: this reports a selection change, which disables the
    // remove button, whereas clearing the tree resets the selection without a signal.
    m_fileList->clearSelection();
    setUploadFilePaths(list);
    updateFileSize();
    reloadList();
}

// Notes the paths of the dragged rows in m_dragItems and marks the data as ours. The row numbers
// index displayFiles, which works because reloadList makes one top-level row for each entry, in
// the same order. Recovery files are left out, and if nothing remains there is no drag.
bool NBUploadSheetController::writeRowsToPasteboard(const std::vector<int>& rows, QMimeData& data) {
    m_dragItems.clear();
    if (!m_uploadSet)
        return false;
    const auto entries = m_uploadSet->displayFiles();
    for (int row : rows)
        if (row >= 0 && static_cast<size_t>(row) < entries.size() &&
            !entries[static_cast<size_t>(row)].isRecovery)
            m_dragItems.push_back(entries[static_cast<size_t>(row)].path);
    if (m_dragItems.empty())
        return false;
    // The paths stay here; the data only says that the drag is ours.
    data.setData(QString::fromLatin1(kDragType), QByteArray(kDragType));
    return true;
}

// Decides whether a drop is possible, where it would go and with which action, without changing
// anything, so it can run on each mouse move.
std::optional<NBUploadSheetController::DropTarget>
NBUploadSheetController::validateDrop(const QMimeData& data, int row, bool ontoRow, bool ontoPiece) const {
    if (ontoPiece)
        return std::nullopt;
    const size_t rows = m_uploadSet ? m_uploadSet->displayFiles().size() : 0;
    // A drop on a row goes after it, a drop in a gap goes at it. With four rows, on row 1 gives 2,
    // the gap above row 1 gives 1, and row -1 gives 4. Recovery rows are counted too, so the
    // position can be larger than the number of input files and is clamped when used.
    const size_t position = row < 0 ? rows : std::min(static_cast<size_t>(row) + (ontoRow ? 1 : 0), rows);
    // The format alone is not enough: without remembered paths there is nothing to move, and the
    // drop is refused.
    if (data.hasFormat(QString::fromLatin1(kDragType)))
        return m_dragItems.empty() ? std::nullopt : std::optional<DropTarget>({position, Qt::MoveAction});
    // Files from elsewhere are always copied: a move would let the program
    // they come from delete the originals.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            return DropTarget{position, Qt::CopyAction};
    return std::nullopt;
}

void NBUploadSheetController::dragEnded() {
    m_dragItems.clear();
}

// Carries out a drop that validateDrop has approved. Its own rows are moved and local files from
// elsewhere are added; true means that the drop was handled, even if addFiles found nothing new in
// it.
bool NBUploadSheetController::acceptDrop(const QMimeData& data, size_t position) {
    if (data.hasFormat(QString::fromLatin1(kDragType))) {
        if (m_dragItems.empty())
            return false;
        // Passes a copy, because moveFiles takes its argument by reference and clears m_dragItems
        // itself.
        moveFiles(std::vector<std::string>(m_dragItems), position);
        return true;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty())
        return false;
    addFiles(paths, std::min(position, m_uploadFilePaths.size()));
    if (m_fileList)
        m_fileList->clearSelection();
    return true;
}

// Moves the dragged paths so that they stand before the entry now at target. The target is counted
// in the old list, so it is lowered by the number of dragged files that were in front of it.
void NBUploadSheetController::moveFiles(const std::vector<std::string>& dragged, size_t target) {
    target = std::min(target, m_uploadFilePaths.size());
    size_t before = 0;
    std::vector<std::string> rest;
    for (size_t i = 0; i < m_uploadFilePaths.size(); ++i) {
        if (std::find(dragged.begin(), dragged.end(), m_uploadFilePaths[i]) != dragged.end()) {
            before += i < target;
        } else {
            rest.push_back(m_uploadFilePaths[i]);
        }
    }
    // With A B C D, dragging A and C to 3 leaves B D. Both dragged files stood before 3, so the
    // target becomes 1 and the result is B A C D.
    target -= before;
    std::vector<std::string> moved;
    // The moved files are collected by walking the list and not the drag, so they keep their order
    // among themselves.
    for (const auto& path : m_uploadFilePaths)
        if (std::find(dragged.begin(), dragged.end(), path) != dragged.end())
            moved.push_back(path);
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(std::min(target, rest.size())), moved.begin(),
                moved.end());
    m_dragItems.clear();
    setUploadFilePaths(rest);
    reloadList();
    if (m_fileList)
        m_fileList->clearSelection();
}

void NBUploadSheetController::setDescription(const QString& text) {
    if (!m_uploadSet)
        return;
    m_uploadSet->setDescriptionText(text.toStdString());
    // Written only if it differs, because setText would move the cursor to the end while the user
    // is typing.
    if (m_descriptionField && m_descriptionField->text() != text)
        m_descriptionField->setText(text);
    m_descriptionAlert->hide();
    // The description only changes the text of the pieces, so they are relabelled in place. A full
    // reload on each key press would rebuild the rows and lose the selection.
    updateDescriptions();
}

void NBUploadSheetController::setSegmentFiles(bool on) {
    if (!m_uploadSet)
        return;
    m_uploadSet->setSegmentFiles(on);
    updateFileSize();
    reloadList();
}

void NBUploadSheetController::setSegmentSizeText(const QString& megabytes) {
    if (!m_uploadSet)
        return;
    if (m_segmentSizeField->text() != megabytes)
        m_segmentSizeField->setText(megabytes);
    // The field holds whole megabytes and the set wants bytes. Text that is not a whole number,
    // such as an empty field, converts to 0.
    m_uploadSet->setSegmentSizeBytes(megabytes.toLongLong() * NBUploadSet::bytesPerMegabyte());
    updateFileSize();
    reloadList();
}

void NBUploadSheetController::setCreatePAR2Set(bool on) {
    if (!m_uploadSet)
        return;
    // The recovery name can be edited only while recovery files are to be made.
    m_parNameField->setEnabled(on);
    m_uploadSet->setCreatePARSet(on);
    updateFileSize();
    reloadList();
}

void NBUploadSheetController::setRedundancyText(const QString& percent) {
    if (!m_uploadSet)
        return;
    if (m_redundancyField->text() != percent)
        m_redundancyField->setText(percent);
    m_uploadSet->setParSetRedundancyPercent(percent.toLongLong());
    updateFileSize();
    reloadList();
}

void NBUploadSheetController::setParSetName(const QString& name) {
    if (!m_uploadSet)
        return;
    m_uploadSet->setParSetName(name.toStdString());
    if (m_parNameField->text() != name)
        m_parNameField->setText(name);
    updateFileSize();
    reloadList();
}

void NBUploadSheetController::setMoreOptionsVisible(bool visible) {
    if (!m_sheet)
        return;
    m_moreOptionsButton->setText(visible ? loc("Hide advanced options") : loc("Show advanced options"));
    uiqt::manageMnemonics(m_sheet);
    // isVisibleTo asks whether the view would show if the sheet did. That gives the right answer
    // before the sheet is open, when isVisible would be false in either case.
    if (visible == m_moreOptionsView->isVisibleTo(m_sheet))
        return;
    m_moreOptionsView->setVisible(visible);
    // The sheet does not follow its layout's size, so the height is changed by hand. Showing adds
    // the same amount that hiding takes away, and the minimum for the new state is the floor.
    const int delta = m_moreOptionsView->sizeHint().height() + 45;
    m_sheet->resize(m_sheet->width(), std::max(visible ? kShownOptionsHeight : kHiddenOptionsHeight,
                                               m_sheet->height() + (visible ? delta : -delta)));
}

QString NBUploadSheetController::totalSizeText() const {
    return m_fileSizeField ? m_fileSizeField->text() : QString();
}

QString NBUploadSheetController::descriptionAlert() const {
    // Tests isHidden and not isVisible, so the message can be read even while the sheet itself is
    // not on screen.
    return m_descriptionAlert && !m_descriptionAlert->isHidden() ? m_descriptionAlert->text() : QString();
}

QString NBUploadSheetController::parNamePlaceholder() const {
    return m_parNameField ? m_parNameField->placeholderText() : QString();
}

// Has the set work out its file list again before reading the total. Callers that change the files
// or options run this before reloadList, so the rows show the fresh list.
void NBUploadSheetController::updateFileSize() {
    if (!m_uploadSet || !m_fileSizeField)
        return;
    m_uploadSet->updateFileList();
    m_fileSizeField->setText(
        loc("total size: %@")
            .replace(QStringLiteral("%@"), sizeString(static_cast<double>(m_uploadSet->uploadSizeBytes()))));
}

// Rebuilds the tree from the set's displayFiles, with the pieces of each file as children. Item
// pointers from before the call are no longer valid.
void NBUploadSheetController::reloadList() {
    if (!m_fileList || !m_uploadSet)
        return;
    // Which rows are open is remembered by row number and not by path, and is applied to the new
    // rows in the same places.
    std::vector<bool> expanded;
    for (int i = 0; i < m_fileList->topLevelItemCount(); ++i)
        expanded.push_back(m_fileList->topLevelItem(i)->isExpanded());
    m_fileList->clear();
    const QIcon parIcon(QPixmap::fromImage(NBTransferImages::iconForFileType("par2", 16)));
    int row = 0;
    for (const auto& entry : m_uploadSet->displayFiles()) {
        auto* item = new QTreeWidgetItem(m_fileList);
        if (entry.isRecovery) {
            item->setText(0, QString::fromStdString(entry.name));
            item->setIcon(0, parIcon);
        } else {
            const std::string name = lastComponent(entry.path);
            // The type for the icon is the text after the last dot: "a.tar.gz" gives "gz", and a
            // name without a dot gives an empty type.
            const auto dot = name.rfind('.');
            item->setText(0, QString::fromStdString(name));
            item->setIcon(0, QIcon(QPixmap::fromImage(NBTransferImages::iconForFileType(
                                 dot == std::string::npos ? std::string() : name.substr(dot + 1), 16))));
            // The full path marks the row as an input file. Removing files and the state of the
            // remove button rely on it, and recovery rows and pieces go without.
            item->setData(0, Qt::UserRole, QString::fromStdString(entry.path));
        }
        item->setText(1, sizeString(static_cast<double>(entry.size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setForeground(1, QColor::fromRgbF(0.4, 0.4, 0.4));
        for (const auto& segment : entry.segments) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, QStringLiteral("     ") + QString::fromStdString(segment->descriptionText()));
            QFont small = child->font(0);
            small.setPointSizeF(small.pointSizeF() * 0.85);
            child->setFont(0, small);
            child->setText(1, sizeString(static_cast<double>(segment->bytesTotal())));
            child->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            child->setForeground(1, QColor::fromRgbF(0.4, 0.4, 0.4));
        }
        if (static_cast<size_t>(row) < expanded.size() && expanded[static_cast<size_t>(row)])
            item->setExpanded(true);
        ++row;
    }
}

// Updates the piece labels without rebuilding the rows. Rows and entries are matched by position,
// and both loops stop at the shorter side in case the list and the set differ.
void NBUploadSheetController::updateDescriptions() {
    if (!m_fileList || !m_uploadSet)
        return;
    const auto& entries = m_uploadSet->displayFiles();
    for (int i = 0; i < m_fileList->topLevelItemCount() && static_cast<size_t>(i) < entries.size(); ++i) {
        QTreeWidgetItem* item = m_fileList->topLevelItem(i);
        const auto& segments = entries[static_cast<size_t>(i)].segments;
        for (int j = 0; j < item->childCount() && static_cast<size_t>(j) < segments.size(); ++j)
            item->child(j)->setText(
                0, QStringLiteral("     ") +
                       QString::fromStdString(segments[static_cast<size_t>(j)]->descriptionText()));
    }
}

// Refills the chooser when the sheet starts and when the preference changes, and keeps the current
// choice by name, since its index may have moved.
void NBUploadSheetController::updatePersonalities() {
    if (!m_personalityChooser)
        return;
    // The last entry is the edit command, so it is not noted as a choice. With nothing noted, or a
    // name that is gone, the first entry is selected.
    const QString noted = m_personalityChooser->currentIndex() >= 0 &&
                                  m_personalityChooser->currentIndex() < m_personalityChooser->count() - 1
                              ? m_personalityChooser->currentText()
                              : QString();
    m_personalityChooser->clear();
    if (auto list = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities)) {
        for (const auto& personality : *list) {
            const std::string name = field(personality, platform::NBPrefKeyPersonalitiesName);
            // Personalities without a name are left out. uploadButtonPressed filters the same way,
            // and the two must agree, because the chooser's index is used there to find the
            // personality.
            if (!name.empty())
                m_personalityChooser->addItem(QString::fromStdString(name));
        }
    }
    m_personalityChooser->insertSeparator(m_personalityChooser->count());
    m_personalityChooser->addItem(loc("Edit Personalities..."));
    int select = 0;
    // The separator and the edit command take the last two places. With Home and Work the chooser
    // holds four entries, and only indexes 0 and 1 are names.
    for (int i = 0; i < m_personalityChooser->count() - 2; ++i)
        if (!noted.isEmpty() && m_personalityChooser->itemText(i) == noted)
            select = i;
    m_personalityChooser->setCurrentIndex(select);
}

// The name is remembered even if the chooser has no such entry; the visible choice changes only
// when it is found among the personalities, so the edit command cannot be selected by its text.
void NBUploadSheetController::setSelectedPersonality(const std::string& fullName) {
    m_selectedPersonality = fullName;
    if (!m_personalityChooser)
        return;
    const int index = m_personalityChooser->findText(QString::fromStdString(fullName));
    if (index >= 0 && index < m_personalityChooser->count() - 2)
        m_personalityChooser->setCurrentIndex(index);
}

// Fills the chooser and m_nodes side by side: entry i of one belongs to entry i of the other,
// which is how uploadButtonPressed finds the target. The node pointers are not owned and must stay
// valid while the sheet is in use.
void NBUploadSheetController::buildNewsgroupsPopup(const std::vector<NBSourceListNodeServices*>& favorites,
                                                   NBSourceListNodeServices* selection) {
    m_newsgroupsChooser->clear();
    m_nodes.clear();
    for (NBSourceListNodeServices* node : favorites)
        addNode(node, 0, selection);
}

void NBUploadSheetController::addNode(NBSourceListNodeServices* node, int depth,
                                      NBSourceListNodeServices* selection) {
    // A node without newsgroups cannot be posted to, so it is skipped along with its children.
    // uploadButtonPressed depends on this when it takes the last group of the chosen node.
    if (!node || node->newsgroups().empty())
        return;
    const auto children = node->childNodes();
    const QIcon icon(
        QPixmap::fromImage(NBTransferImages::iconForFileType(children.empty() ? "" : "fldr", 16)));
    // The tree is shown flat, with three spaces for each level, so a node at depth 2 is indented
    // by six. A node is added before its children, which gives the usual outline order.
    m_newsgroupsChooser->addItem(icon,
                                 QString(depth * 3, QLatin1Char(' ')) + QString::fromStdString(node->name()));
    m_nodes.push_back(node);
    if (node == selection)
        m_newsgroupsChooser->setCurrentIndex(m_newsgroupsChooser->count() - 1);
    for (NBSourceListNodeServices* child : children)
        addNode(child, depth + 1, selection);
}

// Checks the input, saves the options, closes the sheet, fills in the poster and target, and hands
// the set to the transfers. On a refusal it returns false with the sheet open and a message shown;
// nothing is saved by then.
bool NBUploadSheetController::uploadButtonPressed() {
    if (!m_uploadSet || !m_sheet)
        return false;
    bool valid = true;
    // Five characters are refused and six are enough. The checks go on after a failure, and as
    // most share one label, the last message set is the one shown.
    if (m_descriptionField->text().size() < 6) {
        m_descriptionAlert->setText(loc("Please enter a description"));
        m_descriptionAlert->show();
        valid = false;
    }
    if (m_parNameField->text().isEmpty()) {
        m_parNameField->setPlaceholderText(loc("Please enter a name"));
        valid = false;
    }
    const int personality = m_personalityChooser->currentIndex();
    const int node = m_newsgroupsChooser->currentIndex();
    auto personalities = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (node < 0 || static_cast<size_t>(node) >= m_nodes.size()) {
        m_descriptionAlert->setText(loc("Choose a newsgroup to post to"));
        m_descriptionAlert->show();
        valid = false;
    }
    // A filtered copy that lines up with the chooser's entries. The separator and the edit command
    // have indexes at or past its size, so the test below refuses them. Being a copy, it also
    // stays valid after the sheet is closed.
    std::vector<platform::Value> named;
    if (personalities)
        for (const auto& p : *personalities)
            if (!field(p, platform::NBPrefKeyPersonalitiesName).empty())
                named.push_back(p);
    if (personality < 0 || static_cast<size_t>(personality) >= named.size()) {
        m_descriptionAlert->setText(loc("Choose a personality to post as"));
        m_descriptionAlert->show();
        valid = false;
    }
    // Without files the job would vanish from the queue unseen.
    if (valid && m_uploadSet->inputFileList().empty()) {
        m_descriptionAlert->setText(loc("Add the files to upload"));
        m_descriptionAlert->show();
        valid = false;
    }
    if (valid && !m_uploadSet->oversizedPaths().empty()) {
        m_descriptionAlert->setText(loc("Files of 4 GB or more must be split into smaller pieces"));
        m_descriptionAlert->show();
        valid = false;
    }
    if (!valid)
        return false;
    // The size and options are stored only now that the upload goes ahead, so a refused attempt
    // changes no preference. The segment size is turned back into the megabytes that runInWindow
    // reads.
    m_defaults.setObject(platform::Value(static_cast<double>(m_sheet->width())), "NBUploadSheetWidth");
    m_defaults.setObject(platform::Value(static_cast<double>(m_sheet->height())), "NBUploadSheetHeight");
    m_defaults.setInteger(m_uploadSet->segmentSizeBytes() / NBUploadSet::bytesPerMegabyte(),
                          platform::NBPrefKeyUploadSegmentSize);
    m_defaults.setBool(m_uploadSet->segmentFiles(), platform::NBPrefKeyShouldSegmentUploads);
    m_defaults.setBool(m_uploadSet->createPARSet(), platform::NBPrefKeyShouldCreatePARsForUpload);
    m_defaults.setInteger(m_uploadSet->parSetRedundancyPercent(), platform::NBPrefKeyPARFileRedundancy);
    // Code 1 makes the dialog report acceptance and not rejection, so cancelButtonPressed does not
    // run and the set is still there for the lines below.
    closeSheet(1);
    const platform::Value& chosen = named[static_cast<size_t>(personality)];
    m_uploadSet->posterEmail = field(chosen, platform::NBPrefKeyPersonalitiesEmail);
    m_uploadSet->posterName = field(chosen, platform::NBPrefKeyPersonalitiesName);
    const std::string organization = field(chosen, platform::NBPrefKeyPersonalitiesOrganization);
    // An empty organization is stored as no value, which keeps "not given" apart from an empty
    // text.
    m_uploadSet->posterOrganization =
        organization.empty() ? std::nullopt : std::optional<std::string>(organization);
    m_uploadSet->customHeaders =
        personalityHeaders(chosen.find(platform::NBPrefKeyPersonalitiesCustomHeaders));
    NBSourceListNodeServices* target = m_nodes[static_cast<size_t>(node)];
    const auto groups = target->newsgroups();
    // The server is owned elsewhere, so the shared pointer gets a deleter that does nothing. The
    // server of the last group is used for the whole upload, and it must outlive the set's use of
    // this pointer.
    m_uploadSet->targetServer = std::shared_ptr<NBServer>(groups.back()->server(), [](NBServer*) {});
    m_uploadSet->newsgroupList.clear();
    for (const auto& group : groups)
        m_uploadSet->newsgroupList.push_back(group->name());
    if (m_transfers)
        m_transfers->uploadSet(m_uploadSet);
    // Gives up the controller's hold on the set. Until the next runInWindow the setters find no
    // set and return at once.
    m_uploadSet.reset();
    reloadList();
    return true;
}

void NBUploadSheetController::cancelButtonPressed() {
    // Escape and the window's close button reach here through the sheet's
    // rejection, which the close below sends again.
    if (m_cancelling)
        return;
    // Set before the close, because done(0) emits rejected and so calls this method again; that
    // inner call returns at the check above.
    m_cancelling = true;
    if (m_sheet) {
        // The window size is kept even on cancel, but the upload options are not: those are stored
        // only by a successful uploadButtonPressed.
        m_defaults.setObject(platform::Value(static_cast<double>(m_sheet->width())), "NBUploadSheetWidth");
        m_defaults.setObject(platform::Value(static_cast<double>(m_sheet->height())), "NBUploadSheetHeight");
    }
    closeSheet(0);
    // Cleared so that the next runInWindow does not begin with the files of the cancelled upload.
    m_uploadFilePaths.clear();
    m_uploadSet.reset();
    if (m_fileList)
        m_fileList->clear();
    m_cancelling = false;
}

// Code 1 means uploaded and 0 means cancelled. QDialog emits accepted or rejected to match, and
// only rejected is connected here.
void NBUploadSheetController::closeSheet(int code) {
    if (m_sheet)
        m_sheet->done(code);
}
