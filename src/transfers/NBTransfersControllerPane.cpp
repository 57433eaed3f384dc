// SPDX-License-Identifier: MIT
// The transfers controller's pane: its widgets (gradient bar with "Clear
// List", "Pause All" and "Resume All", the list, the footer with the status
// line), the shown list with its type filter and search, the rows, expanding
// and collapsing groups, alternating row colours, key state, and dragging
// rows to reorder the queue.
#include "NBTransfersController.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBMessageSaveItem.h"
#include "NBTransferListEntry.h"
#include "NBTransferListFileGroupRow.h"
#include "NBTransferListFileRow.h"
#include "NBTransferListMessagesRow.h"
#include "ImageAdditions.h"
#include "NBTransferGroup.h"
#include "NBTransferImages.h"
#include "NBTransfersToolbarView.h"
#include "NBAppPrefKeys.h"
#include "NBTransferSettings.h"
#include "Responder.h"
#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCGradientButton.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Folds case through QString, so it works beyond ASCII. An empty needle would match every name;
// reloadItems() calls this only while a non-empty search is active.
bool containsFolded(const std::string& haystack, const std::string& needle) {
    return qs(haystack).contains(qs(needle), Qt::CaseInsensitive);
}

// The type a dragged item counts as: a group's own file type, else the
// extension of its name ("" for none).
std::string dragTypeOf(const NBTransferObject& item) {
    if (auto* group = dynamic_cast<const NBTransferGroup*>(&item))
        if (auto type = group->fileType(); type && !type->empty())
            return *type;
    // std::filesystem keeps the leading dot, so "disc.part1.rar" gives ".rar" and then "rar". The
    // empty case is split off because substr(1) on an empty string throws std::out_of_range.
    const std::string extension = std::filesystem::path(item.name()).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace

// Returns the picture and its offset for the list's setDragImage(). One item or none gets the bare
// type icon; from two items on, the icon is composed with a count badge.
std::pair<QImage, QSizeF>
NBTransfersController::dragImage(const std::vector<std::shared_ptr<NBTransferObject>>& items) {
    // Null items are left out of these counts, so the map stays empty if no item is set. Its keys
    // are sorted, which decides ties below.
    std::map<std::string, size_t> counts;
    for (const auto& item : items)
        if (item)
            ++counts[dragTypeOf(*item)];
    if (items.size() < 2) {
        const std::string type = items.empty() || !items.front() ? std::string() : dragTypeOf(*items.front());
        return {NBTransferImages::iconForFileType(type, 32), QSizeF(-16, 0)};
    }
    // max_element returns the first of equal maxima, so a tie goes to the type that sorts first:
    // two "rar" and two "nzb" items give the "nzb" icon. With no counted type it returns end(),
    // which the icon lookup below checks before dereferencing.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const QImage badge = controls::badgeImageWithCount(static_cast<long long>(items.size()));
    // The size in logical units, so a badge rendered for a high-density screen is laid out
    // correctly. The badge is drawn at x 14, and the canvas is badge width + 32 - 18, that is
    // badge width + 14, so it ends exactly at the badge's right edge: a 20 wide badge gives a 34
    // wide image. The height of 42 is the icon's 32 below a 10 high strip.
    const QSizeF badgeSize = badge.deviceIndependentSize();
    // The most frequent type's icon with the count badge over its top right.
    QImage image(QSize(static_cast<int>(badgeSize.width()) + 32 - 18, 42),
                 QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size and format has uninitialised pixels, so the areas that neither
    // icon nor badge covers must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage icon =
        NBTransferImages::iconForFileType(most == counts.end() ? std::string() : most->first, 32);
    // Source mode copies the icon's pixels, alpha included, instead of blending them. The badge
    // then needs SourceOver, or its transparent corners would punch holes into the icon beneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 10, 32, 32), icon);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(QPointF(14, 0), badgeSize), badge);
    // Painting ends here because the image is copied into the result while the painter object
    // still exists.
    painter.end();
    return {image, QSizeF(-36, 8)};
}

// Connects the list and the widgets to the controller: it answers the list's delegate calls, acts
// as responder for commands, and is a QObject so that it can filter the list's events. It keeps
// little state of its own; the items, the filter and the search belong to the controller.
struct NBTransfersController::Pane : public ZCLayerListViewDelegate, public Responder, public QObject {
    explicit Pane(NBTransfersController& owner) : c(owner) {}

    // A plain reference, so the controller must outlive the pane; it does so by owning it through
    // m_pane.
    NBTransfersController& c;
    // This and the footer are the two root widgets that the destructor deletes. The other widget
    // pointers refer to their descendants and must not be deleted separately.
    QWidget* view = nullptr;
    ZCLayerListView* list = nullptr;
    QWidget* footer = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressLabel = nullptr;
    NBTransfersToolbarView* toolbar = nullptr;
    ZCGradientButton* clearButton = nullptr;
    ZCGradientButton* pauseButton = nullptr;
    ZCGradientButton* resumeButton = nullptr;
    // The type filter: All, Downloads, Uploads (the index is the stored value).
    QComboBox* typeFilter = nullptr;
    // Parent of the rows being dragged, empty for top-level rows. It is set when a drag is
    // proposed and read when a drop target is validated, so it is only meaningful within one drag.
    ZCIndexPath dragParentPath;
    // Registrations for the list's visible rows and for the stored type filter. Their callbacks
    // capture the controller and reach the pane's widgets through it.
    std::vector<platform::ObserverToken> tokens;
    // Remembered here because rows are created at different times; a row made after the last focus
    // change still has to start with the current state.
    bool isKey = true;

    // Teardown goes from callbacks to widgets: the list first loses its delegate, then the
    // observers go, and only then are the widgets destroyed. In the other order the list could
    // call into a pane that is being taken apart. Deleting the view also deletes the toolbar and
    // the list, which its layout made its children.
    ~Pane() override {
        if (list)
            list->setDelegate(nullptr);
        tokens.clear();
        delete view;
        delete footer;
    }

    // Responder: the commands of the pane and its rows.
    bool implements(Action action) const override { return c.validateActionKnown(action); }
    // Only the search command is answered here, always enabled and with its own title. Other
    // commands are validated by the controller, and perform() hands it all of them, the search
    // command included.
    bool validate(Action action, ActionValidation& item) override {
        if (action == Action::named("focusFindField:")) {
            item.title = qs(platform::localizedString("Search Transfers"));
            return true;
        }
        return c.validateAction(action);
    }
    void perform(Action action, void* sender) override { c.performAction(action, sender); }

    // Installed on the list only. Delete keys are consumed, while focus and window events are
    // merely observed and still reach the list.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Both keys count, since the main delete key on Mac keyboards arrives in Qt as
            // Key_Backspace.
            if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
                c.deleteSelectedItems();
                return true;
            }
        }
        if (watched == list &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
             event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)) {
            // Activating the window makes the rows key only if the list holds the focus; if, say,
            // the type filter has it, they stay non-key. FocusOut and WindowDeactivate always
            // yield false.
            const bool key = event->type() == QEvent::FocusIn ||
                             (event->type() == QEvent::WindowActivate && list->hasFocus());
            c.setIsKey(key);
        }
        return QObject::eventFilter(watched, event);
    }

    // ---- list delegate
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& object,
                                                         const ZCIndexPath& path) override {
        // The item's class selects the row class. Each branch sets the item and any final state
        // before updateStatus(), and the target and key state common to all rows are set at the
        // end.
        auto item = NBTransferListEntry::itemOf(object);
        std::shared_ptr<NBTransferListRow> row;
        if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
            auto groupRow = NBTransferListFileGroupRow::row();
            groupRow->setGroupActionTarget(this);
            groupRow->setGroup(group);
            if (group->isFinished())
                groupRow->setFinished();
            groupRow->updateStatus();
            row = groupRow;
        } else if (auto save = std::dynamic_pointer_cast<NBMessageSaveItem>(item)) {
            auto saveRow = NBTransferListMessagesRow::row();
            saveRow->setOperation(save->operation());
            saveRow->updateStatus();
            row = saveRow;
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item)) {
            auto fileRow = NBTransferListFileRow::row();
            fileRow->setIndexPath(path);
            fileRow->setFile(file);
            // An error takes precedence over completion. Without one, the row counts as finished
            // only if the file says so and its byte counts agree: 900 of 1000 bytes leaves the row
            // in its initial state here.
            if (file->error())
                fileRow->setErrored();
            else if (file->bytesTransferred() == file->bytesTotal() && file->isFinished())
                fileRow->setFinished();
            fileRow->updateStatus();
            row = fileRow;
        } else {
            // A null item ends up here too, since each of the casts above then yields null.
            platform::conditionFailed("Unexpected contents type");
            return nullptr;
        }
        // Commands sent from the row arrive at perform() and so at the controller.
        row->setActionTarget(this);
        row->setIsKey(isKey);
        return row;
    }

    std::optional<ZCListItems> layerListViewContentsAtIndexPath(ZCLayerListView&,
                                                                const ZCIndexPath& path) override {
        // The list asks for its contents by path: the empty path means the top level, and a path
        // of one index means the children of that entry.
        if (path.isEmpty())
            return c.displayItems();
        const uint64_t top = *path.indexAtPosition(0);
        // There are only two levels. With three entries shown, path [2] gives the third entry's
        // children, while [3] and [2, 0] give an empty list. The range check also covers a path
        // that is no longer valid after the list shrank.
        if (path.length() != 1 || top >= c.displayItems().size())
            return ZCListItems();
        return c.displayItems()[top]
            ->itemsForKeyPath(NBTransferListEntry::kChildrenKeyPath)
            .value_or(ZCListItems());
    }

    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView&, const ZCListItem&) override {
        return NBTransferListRow::kRowHeight;
    }

    // Only groups may expand. If the list has no group row at the path, the item itself is
    // checked, so a group can be expanded without its row object; the triangle is turned only when
    // there is a row to turn.
    bool layerListViewWillExpandRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override {
        auto row = std::dynamic_pointer_cast<NBTransferListFileGroupRow>(view.rowAtIndexPath(path));
        if (!row && !std::dynamic_pointer_cast<NBTransferGroup>(
                        NBTransferListEntry::itemOf(view.itemAtIndexPath(path))))
            return false;
        if (row)
            row->disclosureTriangle().setIsDisclosed(true);
        return true;
    }

    // Collapsing, unlike expanding, requires an existing group row at the path; without one it is
    // refused.
    bool layerListViewWillCollapseRowAtIndexPath(ZCLayerListView& view, const ZCIndexPath& path) override {
        auto row = std::dynamic_pointer_cast<NBTransferListFileGroupRow>(view.rowAtIndexPath(path));
        if (!row)
            return false;
        row->disclosureTriangle().setIsDisclosed(false);
        return true;
    }

    // Used as a hook to refresh the stripes whenever a selection is checked. It offers no
    // selection of its own in return.
    std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView&,
                                                                 const ZCIndexPathSet&) override {
        c.updateAlternatingRows();
        return std::nullopt;
    }

    // While a search is active, the list may show single files taken out of their groups, so
    // positions in it do not correspond to positions in the queue.
    std::optional<bool> layerListViewCanDragRow(ZCLayerListView&, ZCListRow&) override {
        return !c.isSearchActive();
    }

    // Narrows a drag to the siblings of the clicked row, since one move cannot span several
    // parents. With [1, 0] clicked and [0], [1, 0] and [1, 2] proposed, only [1, 0] and [1, 2] are
    // dragged.
    ZCIndexPathSet layerListViewIndexPathsForProposedDrag(ZCLayerListView& view,
                                                          const ZCIndexPathSet& proposed,
                                                          ZCListRow& clickedRow) override {
        if (c.isSearchActive())
            return {};
        dragParentPath = clickedRow.indexPath().indexPathByRemovingLastIndex().value_or(ZCIndexPath());
        std::vector<ZCIndexPath> dragged;
        std::vector<std::shared_ptr<NBTransferObject>> items;
        for (const ZCIndexPath& path : proposed)
            if (path.indexPathByRemovingLastIndex().value_or(ZCIndexPath()) == dragParentPath) {
                dragged.push_back(path);
                items.push_back(NBTransferListEntry::itemOf(view.itemAtIndexPath(path)));
            }
        // Built from the narrowed items, so the badge counts the rows that really move and not the
        // whole selection.
        auto [image, offset] = NBTransfersController::dragImage(items);
        view.setDragImage(image, offset);
        return ZCIndexPathSet(dragged);
    }

    std::optional<ZCIndexPath> layerListViewTargetForProposedDrag(ZCLayerListView&,
                                                                  const ZCIndexPath& proposed,
                                                                  const QMimeData&, unsigned&) override {
        // Relies on the parent path recorded when this drag was proposed; the controller needs it
        // to judge the target against where the rows came from.
        return c.dropTarget(dragParentPath, proposed);
    }

    void layerListViewDidMoveContents(ZCLayerListView&, const ZCListItems& contents, const ZCIndexPathSet&,
                                      const ZCIndexPath& toPath) override {
        c.didMoveContents(contents, toPath);
    }
};

// Pane is defined only in this file. The deleter lives here so that the complete type, and with it
// the destructor, is known where delete runs.
void NBTransfersController::PaneDeleter::operator()(Pane* pane) const {
    delete pane;
}

// Creates the widgets on first use and does nothing afterwards. The accessors below call it,
// whereas the update methods simply return or skip the widgets while no pane exists.
void NBTransfersController::buildPane() {
    if (m_pane)
        return;
    // Stored in m_pane before anything else, because the calls at the end of this method look for
    // the pane there.
    m_pane.reset(new Pane(*this));
    Pane& p = *m_pane;
    p.view = new QWidget();
    auto* layout = new QVBoxLayout(p.view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    p.toolbar = new NBTransfersToolbarView();
    p.toolbar->setFixedHeight(30);
    auto* bar = new QHBoxLayout(p.toolbar);
    bar->setContentsMargins(8, 4, 8, 3);
    bar->setSpacing(6);
    // Adds each button to the bar as it is made, so the order of the calls is the order on screen.
    // The English title doubles as the localization key.
    auto button = [&](const char* key) {
        auto* b = new ZCGradientButton(p.toolbar);
        b->setText(qs(platform::localizedString(key)));
        QFont font = b->font();
        font.setPixelSize(11);
        b->setFont(font);
        b->setGradientStyle(15);
        b->setGradientBezelStyle(1);
        bar->addWidget(b);
        return b;
    };
    p.clearButton = button("Clear List");
    p.pauseButton = button("Pause All");
    p.resumeButton = button("Resume All");
    bar->addStretch(1);
    auto* showLabel = new QLabel(qs(platform::localizedString("Show:")), p.toolbar);
    p.typeFilter = new QComboBox(p.toolbar);
    p.typeFilter->setObjectName(QStringLiteral("visibleTypesPopup"));
    // The order is fixed by reloadItems(), which takes index 1 as downloads and 2 as uploads.
    for (const char* title : {"All Transfers", "Downloads", "Uploads"})
        p.typeFilter->addItem(qs(platform::localizedString(title)));
    for (QWidget* w : std::initializer_list<QWidget*>{showLabel, p.typeFilter}) {
        QFont font = w->font();
        font.setPixelSize(11);
        w->setFont(font);
    }
    showLabel->setBuddy(p.typeFilter);
    bar->addWidget(showLabel);
    bar->addWidget(p.typeFilter);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex(). That
    // lets the code set the index from the stored value without triggering another write.
    QObject::connect(p.typeFilter, &QComboBox::activated, p.typeFilter,
                     [this](int index) { setVisibleTypes(index); });
    p.clearButton->setEnabled(false);
    QObject::connect(p.clearButton, &QAbstractButton::clicked, [this] { clearButtonPressed(); });
    QObject::connect(p.pauseButton, &QAbstractButton::clicked, [this] { setPaused(true); });
    QObject::connect(p.resumeButton, &QAbstractButton::clicked, [this] { setPaused(false); });
    layout->addWidget(p.toolbar);

    p.list = new ZCLayerListView();
    p.list->setDelegate(&p);
    p.list->setMenu(m_contextualMenu, m_contextualMenuItems);
    p.list->setBackgroundColor(Qt::white);
    p.list->setExpandedRowsKeepHeader(true);
    p.list->setChildrenKeyPath(NBTransferListEntry::kChildrenKeyPath);
    p.list->setAllowsMultipleSelection(true);
    p.list->setAllowsEmptySelection(true);
    p.list->setSublistsHaveShadows(true);
    p.list->setCanReorderContents(true);
    p.list->setDragRowHeight(40);
    p.list->setNextResponder(&p);
    // Without the filter, the delete keys would not reach deleteSelectedItems() and the rows would
    // not follow the focus.
    p.list->installEventFilter(&p);
    layout->addWidget(p.list, 1);
    // Rows that scroll into view or appear through expanding may carry an outdated status or
    // stripe, so both are refreshed each time the set of visible rows changes.
    p.tokens.push_back(p.list->addObserver(ZCLayerListViewVisibleRowPathsName, "ListViewVisibleRowsChanged",
                                           platform::KeyValueObservingOptions::New,
                                           [this](const platform::KeyValueChange&, const std::string&) {
                                               updateVisibleRows();
                                               updateAlternatingRows();
                                           }));

    p.footer = new QWidget();
    auto* footerLayout = new QHBoxLayout(p.footer);
    footerLayout->setContentsMargins(8, 2, 8, 2);
    footerLayout->setSpacing(8);
    p.statusLabel = new QLabel(p.footer);
    p.progressBar = new QProgressBar(p.footer);
    // The controller's progress runs from 0 to 1; thousandths give the integer bar fine enough
    // steps.
    p.progressBar->setRange(0, 1000);
    p.progressBar->setTextVisible(false);
    p.progressBar->setFixedWidth(160);
    p.progressBar->setFixedHeight(10);
    p.progressLabel = new QLabel(p.footer);
    for (QLabel* label : {p.statusLabel, p.progressLabel}) {
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
    }
    footerLayout->addWidget(p.statusLabel, 1);
    footerLayout->addWidget(p.progressBar);
    footerLayout->addWidget(p.progressLabel);

    // The filter follows its stored value, also when it changes elsewhere.
    p.tokens.push_back(
        m_defaults.observeKey(platform::NBPrefKeyTransfersVisibleTypes,
                              [this](const std::string&, const platform::Value&, const platform::Value&) {
                                  visibleTypesSettingChanged();
                              }));
    // No valid filter has the value -1, so the next call is sure to see a change and run
    // reloadItems(), which fills the new list even when the stored filter is 0.
    m_visibleTypes = -1;
    visibleTypesSettingChanged();
    paneStatusChanged();
}

void NBTransfersController::visibleTypesSettingChanged() {
    const int64_t stored = m_defaults.integerForKey(platform::NBPrefKeyTransfersVisibleTypes);
    // An out-of-range stored value falls back to All: a stored 7 becomes 0.
    const int types = stored >= 0 && stored <= 2 ? static_cast<int>(stored) : 0;
    if (m_pane && m_pane->typeFilter)
        m_pane->typeFilter->setCurrentIndex(types);
    // Stops here when the change came from setVisibleTypes(), which has already set m_visibleTypes
    // and reloads the list itself. The combo box above is synchronized in either case.
    if (types == m_visibleTypes)
        return;
    m_visibleTypes = types;
    reloadItems();
}

QWidget* NBTransfersController::view() {
    buildPane();
    return m_pane->view;
}

QWidget* NBTransfersController::footerView() {
    buildPane();
    return m_pane->footer;
}

Responder* NBTransfersController::responder() {
    buildPane();
    return m_pane.get();
}

// Can be called before or after the pane is built: the pointers are kept for buildPane(), and an
// existing list gets them at once.
void NBTransfersController::setContextualMenu(QMenu* menu, ActionItems* items) {
    m_contextualMenu = menu;
    m_contextualMenuItems = items;
    if (m_pane)
        m_pane->list->setMenu(menu, items);
}

ZCLayerListView& NBTransfersController::listView() {
    buildPane();
    return *m_pane->list;
}

void NBTransfersController::focusList() {
    buildPane();
    m_pane->list->setFocus();
}

void NBTransfersController::setSearch(const std::string& search) {
    // Must come first, as reloadItems() reads the search back through activeSearch().
    NBContentsController::setSearch(search);
    reloadItems();
}

void NBTransfersController::setVisibleTypes(int types) {
    if (types < 0 || types > 2)
        types = 0;
    if (m_pane && m_pane->typeFilter)
        m_pane->typeFilter->setCurrentIndex(types);
    // Assigned before the setting is written, so the observer of that setting finds nothing
    // changed and the list is not reloaded twice.
    m_visibleTypes = types;
    m_defaults.setInteger(types, platform::NBPrefKeyTransfersVisibleTypes);
    reloadItems();
}

// No search and an empty search string both count as inactive.
bool NBTransfersController::isSearchActive() const {
    return activeSearch() && !activeSearch()->empty();
}

// Rebuilds the shown list from m_transfers in two steps, first the type filter and then the
// search, and hands the result to the list view. The order of the queue is kept throughout.
void NBTransfersController::reloadItems() {
    ItemList kept;
    for (const auto& item : m_transfers) {
        const bool download = std::dynamic_pointer_cast<NBDownloadFile>(item) ||
                              std::dynamic_pointer_cast<NBDownloadFileGroup>(item);
        const bool save = std::dynamic_pointer_cast<NBMessageSaveItem>(item) != nullptr;
        // Uploads are recognized by exclusion, as neither a download nor a message save. Message
        // saves therefore pass only under All.
        if (m_visibleTypes == 0 || (m_visibleTypes == 1 && download) ||
            (m_visibleTypes == 2 && !download && !save))
            kept.push_back(item);
    }
    // Records the whole queue, not the filtered part, so that reloadItemsIfChanged() can compare
    // it with m_transfers later. The raw pointers serve for identity only.
    m_displayedSource.clear();
    for (const auto& item : m_transfers)
        m_displayedSource.push_back(item.get());
    // Entries already shown are reused, so their rows and expansion stay.
    std::map<const NBTransferObject*, ZCListItem> previous;
    for (const auto& entry : m_displayItems)
        if (auto item = NBTransferListEntry::itemOf(entry))
            previous.emplace(item.get(), entry);
    auto entryFor = [&](const std::shared_ptr<NBTransferObject>& item) {
        auto it = previous.find(item.get());
        return it != previous.end() ? it->second : NBTransferListEntry::entry(item);
    };
    std::vector<ZCListItem> display;
    if (!isSearchActive()) {
        for (const auto& item : kept)
            display.push_back(entryFor(item));
    } else {
        const std::string& search = *activeSearch();
        for (const auto& item : kept) {
            if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
                // A group whose name matches is shown whole. Otherwise its matching files appear
                // as top-level rows: searching "jazz" shows the group "Jazz live" as one row, but
                // from a group "Mix" only its file "jazz01.mp3".
                if (containsFolded(group->name(), search)) {
                    display.push_back(entryFor(item));
                } else {
                    for (const auto& file : group->listFiles())
                        if (file && containsFolded(file->name(), search))
                            display.push_back(entryFor(file));
                }
            } else if (std::dynamic_pointer_cast<NBDownloadFile>(item)) {
                if (containsFolded(item->name(), search))
                    display.push_back(entryFor(item));
            } else {
                platform::conditionFailed("wrong type of object in downloads list");
            }
        }
    }
    // Replaced before the list view is told, because the view's delegate answers its questions
    // from displayItems().
    m_displayItems = std::move(display);
    if (m_pane)
        m_pane->list->setArrangedContents(m_displayItems);
    startUpdating();
}

// Compares the queue with the snapshot of the last reload by length, identity and order, which
// avoids rebuilding when nothing moved. Changes inside a group are not noticed here, since only
// the top-level objects are compared.
void NBTransfersController::reloadItemsIfChanged() {
    if (!m_pane)
        return;
    bool same = m_displayedSource.size() == m_transfers.size();
    for (size_t i = 0; same && i < m_transfers.size(); ++i)
        same = m_displayedSource[i] == m_transfers[i].get();
    if (!same)
        reloadItems();
}

// Brings the rows on screen in line with their items. Running items and message saves are
// refreshed on each pass; a finished item without an error is switched to the finished state once
// and then left alone.
void NBTransfersController::updateVisibleRows() {
    if (!m_pane)
        return;
    for (const auto& row : m_pane->list->visibleRows()) {
        auto transferRow = std::dynamic_pointer_cast<NBTransferListRow>(row);
        if (!transferRow)
            continue;
        auto item = NBTransferListEntry::itemOf(row->item());
        if (!item)
            continue;
        if (std::dynamic_pointer_cast<NBMessageSaveItem>(item) || !item->isFinished()) {
            transferRow->updateStatus();
        } else if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item);
                   group && transferRow->state() != NBTransferRowState::Finished && !group->error()) {
            transferRow->setFinished();
            transferRow->updateStatus();
        } else if (auto failed = std::dynamic_pointer_cast<NBTransferGroup>(item);
                   failed && failed->error()) {
            // No file of it runs and some failed: the row says so, not its last rate.
            transferRow->updateStatus();
        } else if (auto file = std::dynamic_pointer_cast<NBTransferFile>(item);
                   file && transferRow->state() != NBTransferRowState::Finished && !file->error()) {
            transferRow->setFinished();
            transferRow->updateStatus();
        } else if (auto failedFile = std::dynamic_pointer_cast<NBTransferFile>(item);
                   failedFile && failedFile->error()) {
            // Finished with an error (articles missing): the row says so, not its last rate.
            transferRow->updateStatus();
        }
        // Post-processing writes its own texts; they stand while it runs and
        // after it, never once a file of the item is fetched again.
        if (auto text = statusText(item)) {
            auto download = std::dynamic_pointer_cast<NBDownloadFileGroup>(item);
            // Post-processing is tested separately so that a group keeps its text during that
            // phase even if isFinished() is false. An item that is neither finished nor in that
            // phase is being transferred again, and its text is dropped.
            if ((download && download->isPostprocessing()) || item->isFinished()) {
                transferRow->setStatusText(qs(*text));
            } else {
                m_statusTexts.erase(item.get());
                transferRow->updateStatus();
            }
        }
    }
}

// Stripes follow a row's place among all rows, not among the visible ones, so they stay with their
// rows while scrolling. If rows 5, 6 and 7 are visible, 5 and 7 get the alternate background.
void NBTransfersController::updateAlternatingRows() {
    if (!m_pane)
        return;
    const auto all = m_pane->list->allRows();
    std::map<const ZCListRow*, size_t> index;
    for (size_t i = 0; i < all.size(); ++i)
        index.emplace(all[i].get(), i);
    TransactionScope scope(true);
    const auto visible = m_pane->list->visibleRows();
    // The visible rows are expected to be a subset of all rows. Only the first is checked
    // strictly; a later one that is not found just keeps its background.
    if (!visible.empty() && !index.count(visible.front().get()))
        platform::conditionFailed("first visible row not in [listView allRows]");
    for (const auto& row : visible) {
        auto transferRow = std::dynamic_pointer_cast<NBTransferListRow>(row);
        auto it = index.find(row.get());
        if (transferRow && it != index.end())
            transferRow->setAlternatingBackground(it->second % 2 == 1);
    }
}

void NBTransfersController::setIsKey(bool key) {
    if (!m_pane)
        return;
    // Saved for rows created later, while the loop updates those already on screen.
    m_pane->isKey = key;
    for (const auto& row : m_pane->list->visibleRows())
        row->setIsKey(key);
}

// Copies the controller's status fields into the footer and the buttons. buildPane() calls it
// last, so a status set before the pane existed is shown as well.
void NBTransfersController::paneStatusChanged() {
    if (!m_pane)
        return;
    Pane& p = *m_pane;
    p.statusLabel->setText(qs(m_status));
    // Clamped before scaling, so 1.2 shows as a full bar of 1000 and a negative value as 0; 0.4567
    // is cut to 456.
    p.progressBar->setValue(static_cast<int>(std::clamp(m_progress, 0.0f, 1.0f) * 1000));
    p.progressLabel->setText(qs(m_progressText));
    // Exactly one of Pause All and Resume All is enabled at a time.
    p.pauseButton->setEnabled(!m_paused);
    p.resumeButton->setEnabled(m_paused);
    p.clearButton->setEnabled(m_clearEnabled);
}
