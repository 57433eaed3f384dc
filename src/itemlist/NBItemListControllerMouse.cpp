// SPDX-License-Identifier: MIT
// The item list and the mouse: double clicks on rows, the delay before a
// clicked selection is shown while the message pane is hidden (so that a
// double click acts first), the divider above the message pane, and files
// dropped on the list, which go to the upload sheet.
#include "NBItemListController.h"

#include "AppFolders.h"
#include "NBAppPrefKeys.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListImagesSubrow.h"
#include "NBMessage.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NBTransfersServices.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QStyleHints>
#include <QUrl>

#include <algorithm>

namespace {

// Holds the size of the second splitter pane in pixels, stored as a double; splitViewDividerMoved
// writes it.
constexpr const char kDividerKey[] = "NBItemListDividerPosition";

// Local files among dragged data (links to anything else are not uploads).
std::vector<std::string> localFiles(const QMimeData* data) {
    // An empty result is how both callers learn that the drag is not theirs, so missing data and
    // data without file URLs give the same answer as a list of web links. Order and duplicates are
    // kept as dragged.
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

// Double clicks in the list, on the divider, and file drops on the pane.
class MouseFilter : public QObject {
public:
    // The handle may be null when the splitter has a single pane; the comparison with the watched
    // object then never matches. The references and pointers are borrowed, so the controller,
    // which owns the filter, has to keep the views alive as long as it.
    MouseFilter(NBItemListController& controller, ZCLayerListView& list, QWidget* handle, QWidget* pane)
        : m_controller(controller), m_list(list), m_handle(handle), m_pane(pane) {}
    // Returning true swallows the event, returning false lets the watched widget handle it as
    // usual. Divider double clicks and file drops are swallowed; row double clicks are acted on
    // and still passed along.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            if (watched == m_handle) {
                m_controller.perform(Action::named("splitViewDividerDoubleClicked:"), nullptr);
                return true;
            }
            if (watched == m_list.contentView()) {
                // The first click of the pair selected the row; the list sees
                // this one too (buttons in rows answer it themselves).
                const QPointF point = m_list.contentView()->contentPoint(mouse->position());
                // The point was turned from widget to content coordinates first, since row lookup
                // works on the scrolled content. A double click below the last row finds no path
                // and does nothing here.
                if (auto path = m_list.indexPathAtPoint(point, false); path && !isInImageGrid(*path))
                    m_controller.rowDoubleClicked(*path);
            }
            return false;
        }
        // Both events derive from QDropEvent in Qt, which makes the one cast valid. Moves have to
        // be answered as well as the entry, because Qt asks again while the pointer travels over
        // the pane.
        if (watched == m_pane && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (localFiles(drag->mimeData()).empty())
                return false;
            // The action is set to copy rather than taking the proposed one: a source that is told
            // its files were moved may delete them.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        if (watched == m_pane && event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The paths are read afresh from the drop, as the filter keeps nothing from the
            // earlier drag events.
            const std::vector<std::string> paths = localFiles(drop->mimeData());
            if (paths.empty())
                return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            m_controller.filesDropped(paths);
            return true;
        }
        return false;
    }

private:
    // The thumbnail grid answers its double clicks itself, with the image viewer.
    bool isInImageGrid(const ZCIndexPath& path) const {
        // The path may name the grid row itself or something inside it, so the row and then its
        // parent are tested. A path without a parent can only match by the first test.
        if (std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_list.rowAtIndexPath(path)))
            return true;
        const auto parent = path.indexPathByRemovingLastIndex();
        return parent && std::dynamic_pointer_cast<NBItemListImagesSubrow>(m_list.rowAtIndexPath(*parent));
    }

    NBItemListController& m_controller;
    ZCLayerListView& m_list;
    QWidget* m_handle;
    QWidget* m_pane;
};

// The type has to match exactly, case included. rowDoubleClicked uses the answer to choose between
// showing a file in the message pane and downloading it.
bool isTextOrPicture(const NBFile& file) {
    const std::string type = file.type();
    const auto& images = util::AppFolders::imageFileTypes();
    return type == "nfo" || type == "txt" || std::find(images.begin(), images.end(), type) != images.end();
}

} // namespace

// Needs the splitter, the list and the pane view to exist already. One filter object serves all
// three watched widgets and tells them apart by the watched pointer.
void NBItemListController::installMouseHandling() {
    // Qt numbers handles by the widget that follows them, so handle 1 is the divider between the
    // first and second pane; handle 0 is never visible.
    QWidget* handle = m_splitView->count() > 1 ? m_splitView->handle(1) : nullptr;
    m_mouseFilter = std::make_unique<MouseFilter>(*this, *m_listView, handle, m_view);
    m_listView->contentView()->installEventFilter(m_mouseFilter.get());
    if (handle)
        handle->installEventFilter(m_mouseFilter.get());
    m_view->setAcceptDrops(true);
    m_view->installEventFilter(m_mouseFilter.get());
    // The filter is the connection's context object, so the connection ends with the filter, and
    // the captured controller is not called after it has let the filter go.
    QObject::connect(m_splitView, &QSplitter::splitterMoved, m_mouseFilter.get(),
                     [this](int, int) { splitViewDividerMoved(); });
}

// Qt gives the interval in milliseconds and the timer wants seconds: 400 becomes 0.4. The limits
// keep odd desktop settings usable: 150 gives 0.25 and 3000 gives 1.0.
double NBItemListController::selectionDisplayDelay() {
    const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
    return std::clamp(interval, 0.25, 1.0);
}

void NBItemListController::selectionDidChange() {
    // Rows being placed may leave the selection out until the last part comes;
    // the pane hears of the selection there is then.
    if (m_holdSelectionDisplay) {
        // Only the fact that a change happened is noted; the selection itself is read from the
        // list when the display finally runs.
        m_selectionDisplayHeld = true;
        return;
    }
    m_selectionDisplayHeld = false;
    // Each change replaces the timer still waiting, so a quick run of selections ends in one
    // display, counted from the last change.
    if (m_pendingDisplay) {
        m_pendingDisplay->invalidate();
        m_pendingDisplay.reset();
    }
    // With the pane visible there is nothing to wait for, and an emptied selection cannot be the
    // first half of a double click, so both are shown at once.
    if (isMessageViewVisible() || m_listView->selectionIndexPaths().empty()) {
        displaySelectedItems();
    } else {
        m_pendingDisplay = m_engine.runLoop().scheduledTimer(
            selectionDisplayDelay(), false, [this, alive = std::weak_ptr<bool>(m_alive)](platform::Timer&) {
                // The timer can outlive the controller. The weak pointer is tested before any
                // member is touched.
                if (!alive.lock())
                    return;
                // Cleared before displaying, so that a new timer set in the course of
                // displaySelectedItems would not be dropped by this line.
                m_pendingDisplay.reset();
                displaySelectedItems();
            });
    }
    refreshVisibleRows(false);
}

void NBItemListController::cancelPendingSelectionDisplay() {
    if (m_pendingDisplay) {
        m_pendingDisplay->invalidate();
        m_pendingDisplay.reset();
    }
}

// Messages and threads open a window, a group with one file downloads, other groups expand or
// collapse, and a single file is shown or downloaded by its type. An object of another kind, or
// one that is still null after loading, passes through every cast and nothing happens.
void NBItemListController::rowDoubleClicked(const ZCIndexPath& path) {
    NBItemListEntry* e = NBItemListEntry::from(m_listView->itemAtIndexPath(path));
    if (!e || !e->id())
        return;
    // A row can carry an identifier whose object has not been read yet; it is loaded here because
    // the casts below need the object itself.
    if (!e->id()->hasObject())
        loadItemIDs({e->id()});
    NBRef<NBDatabaseObject> object = e->object();
    if (dynamic_cast<NBMessage*>(object.get()) || dynamic_cast<NBMessageThread*>(object.get())) {
        openMessageWindowAt(e->id());
    } else if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
        // The group's files are read before they are counted, since the count decides between
        // download and expansion.
        readFileGroup(*group);
        if (group->files().size() == 1) {
            // Acts on the whole selection, not on the path alone; the first click of the pair has
            // already selected this row.
            downloadFilesAtIndexPaths(m_listView->selectionIndexPaths(), std::nullopt, isOptionKeyDown());
        } else {
            // Contents are loaded only when the row is about to expand. Collapsing needs none.
            if (!m_listView->indexPathsOfExpandedRows().contains(path))
                loadSubrowContentsAtPath(path);
            m_listView->toggleSublistExpandedAtIndexPath(path);
        }
    } else if (auto* file = dynamic_cast<NBFile*>(object.get())) {
        if (isTextOrPicture(*file)) {
            // The first click may have left a delayed display waiting; without this it would still
            // fire after the file is shown.
            cancelPendingSelectionDisplay();
            viewAsMessage();
        } else {
            downloadFilesAtIndexPaths(m_listView->selectionIndexPaths(), std::nullopt, isOptionKeyDown());
        }
    }
}

void NBItemListController::splitViewDividerMoved() {
    // Dragging the divider open brings in the message pane when it is not there yet.
    if (NBMessageServices* message = messageServices()) {
        QWidget* pane = message->messagePaneView();
        // Adding the widget to the layout reparents it, so this branch is skipped on the following
        // moves of the same drag.
        if (pane && pane->parentWidget() != m_bottomView) {
            m_bottomView->layout()->addWidget(pane);
            message->setEncoding(m_encoding);
        }
    }
    // A collapsed pane has size 0 and is not stored, so the last open size survives: after 250,
    // sizes of 600 and 0 leave 250 in the defaults.
    const QList<int> sizes = m_splitView->sizes();
    if (sizes.size() > 1 && sizes[1] > 0)
        m_defaults.setDouble(double(sizes[1]), kDividerKey);
}

void NBItemListController::filesDropped(const std::vector<std::string>& paths) {
    if (!paths.empty())
        uploadFiles(paths);
}

// The sidebar node gives a personality by name, and callers get its position in the stored list.
// No sidebar, no group, no chosen name or no stored list all give nullopt.
std::optional<int> NBItemListController::personalityIndexOfFirstGroup() const {
    NBSourceListServices* sidebar = sourceList();
    if (!sidebar || !m_newsgroups || m_newsgroups->empty())
        return std::nullopt;
    // With several newsgroups shown, the first one alone decides.
    NBSourceListNodeServices* node = sidebar->selectedNodeForNewsgroup(m_newsgroups->front());
    const std::optional<std::string> name = node ? node->selectedPersonality() : std::nullopt;
    const std::optional<platform::ValueArray> list = m_defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    if (!name || !list)
        return std::nullopt;
    // Entries without a string name are passed over but still count towards the index. For Home,
    // Work and the name Work the result is 1; of two equal names the first wins.
    for (size_t i = 0; i < list->size(); ++i)
        if (const auto* value = (*list)[i].find(platform::NBPrefKeyPersonalitiesName);
            value && value->string() && *value->string() == *name)
            return int(i);
    return std::nullopt;
}
