// SPDX-License-Identifier: MIT
// Editing the sidebar: renaming in place, new folders, drops of newsgroup
// names, moves, deleting (also by dragging out) and resetting newsgroups.
#include "NBSourceListController.h"

#include "AlertPresenter.h"
#include "ImageAdditions.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBEngine.h"
#include "NBGroupListServices.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBServerNetwork.h"
#include "NBSourceListGroupRow.h"
#include "NBSourceListImages.h"
#include "NBNewsgroupNameTextLayer.h"
#include "NewsgroupNames.h"
#include "RunLoop.h"
#include "TransactionScope.h"
#include "XMLTree.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListView.h"

#include <QChildEvent>
#include <QFile>

#include <QMimeData>
#include <QPainter>
#include <QStringList>

#include <cstdlib>

namespace {

// Watches the list's rename editor, made right after the label was hidden for
// it, and shows the label again once that editor is gone, then goes itself.
class LabelUnderEditor : public QObject {
public:
    // Must be created after the label is hidden and before the list adds its editor, because the
    // first widget child added from then on is taken for the editor. The content view owns it, so
    // it also goes if that view is destroyed first.
    LabelUnderEditor(QWidget* content, std::weak_ptr<Layer> row) : QObject(content), m_row(std::move(row)) {
        content->installEventFilter(this);
    }

protected:
    // Just observes: returning false lets the content view handle its events as usual. Once
    // m_editor is set, later children are ignored until that same one is removed.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded && !m_editor) {
            // The first widget added next is the editor, still being made: it
            // is only compared later, never used (at its removal it is half gone).
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                m_editor = child;
        } else if (event->type() == QEvent::ChildRemoved && m_editor &&
                   static_cast<QChildEvent*>(event)->child() == m_editor) {
            // The row can be gone before its editor, for instance after a deletion, hence the weak
            // pointer that is locked here.
            if (auto row = std::dynamic_pointer_cast<NBSourceListNewsgroupRow>(m_row.lock()))
                row->labelLayer().setHidden(false);
            deleteLater();
        }
        return false;
    }

private:
    std::weak_ptr<Layer> m_row;
    // An address to compare with, not an object to call.
    QObject* m_editor = nullptr;
};

QString localized(const char* key) {
    return QString::fromStdString(platform::LocalizedStrings::localizedString(key));
}

// The value goes in after the lookup, so a translation may put %@ wherever its grammar needs it;
// each occurrence is replaced.
QString localizedWith(const char* key, const std::string& value) {
    QString text = localized(key);
    return text.replace(QStringLiteral("%@"), QString::fromStdString(value));
}

// The name a leaf shows: its own, else its newsgroup's (bound or not).
std::string shownName(const NBSourceListNewsgroupNode& node) {
    std::string name = node.name();
    if (name.empty() && node.newsgroupName())
        name = *node.newsgroupName();
    return name;
}

} // namespace

// ---- Renaming

bool NBSourceListController::layerListViewCanEditRow(ZCLayerListView& view, ZCListRow& row) {
    (void)view;
    // The directory and all-groups rows are fixed and cannot be renamed. layerListViewCanDragRow()
    // uses the same answer, so they cannot be dragged either.
    auto* newsgroupRow = dynamic_cast<NBSourceListNewsgroupRow*>(&row);
    return newsgroupRow && newsgroupRow->node() != m_directoryNode && newsgroupRow->node() != m_allGroupsNode;
}

// Supplies the editor's frame, text and font and hides the label beneath it. False, for a row
// without a newsgroup node, means that no editing should start.
bool NBSourceListController::layerListViewWillEditRow(ZCLayerListView& view, ZCListRow& row, QRectF& rect,
                                                      QString& text, std::optional<QFont>& font) {
    (void)view;
    auto* newsgroupRow = dynamic_cast<NBSourceListNewsgroupRow*>(&row);
    auto* node = newsgroupRow ? sidebar::newsgroupNode(newsgroupRow->node().get()) : nullptr;
    if (!node)
        return false;
    QRectF b = row.bounds();
    double labelX = newsgroupRow->labelLayer().frame().left();
    // The editor starts at the label's left edge, 1 down, and is 10 lower than the row. A row of
    // 200 by 30 with its label at 40 gives x 40, y 1, width 160 and height 20.
    rect = QRectF(b.x() + labelX, b.y() + 1, b.width() - labelX, b.height() - 10);
    text = QString::fromStdString(shownName(*node));
    font = NBSourceListRow::sidebarFont(10, false);
    newsgroupRow->labelLayer().setHidden(true);
    // However the editing ends (a new name, Escape, a deletion that asks
    // first), the label shows again when the editor goes.
    if (QWidget* content = view.contentView())
        new LabelUnderEditor(content, newsgroupRow->weak_from_this());
    return true;
}

// Stores the name typed in the editor. An emptied field means going back to the default name, and
// the label is brought up to date whether or not the name changed.
void NBSourceListController::layerListViewSetValue(ZCLayerListView& view, const QString& value,
                                                   ZCListRow& row) {
    (void)view;
    auto* newsgroupRow = dynamic_cast<NBSourceListNewsgroupRow*>(&row);
    auto* node = newsgroupRow ? sidebar::newsgroupNode(newsgroupRow->node().get()) : nullptr;
    if (!node)
        return;
    TransactionScope scope(true);
    QString text = value;
    // A bound node takes its newsgroup's name, an unbound leaf the newsgroup name it was made
    // with, and a folder, which has no default, keeps its current name.
    if (text.isEmpty()) {
        if (node->newsgroup())
            text = QString::fromStdString(node->newsgroup()->name());
        else if (node->newsgroupName() && !node->children())
            text = QString::fromStdString(*node->newsgroupName());
        else
            text = QString::fromStdString(node->name());
    }
    std::string current = shownName(*node);
    if (text.toStdString() != current) {
        // Typing the newsgroup's real name stores an empty name, meaning no name of its own. A
        // node called "Mine" for comp.lang.c that is renamed to comp.lang.c gets "" and shows the
        // newsgroup's name through shownName().
        bool isGroupName = node->newsgroup() && text.toStdString() == node->newsgroup()->name();
        node->setName(isGroupName ? std::string() : text.toStdString());
        newsgroupRow->setGroupName(text);
        saveListToDefaults();
    }
    // Done even when nothing was saved: after an emptied field the label must show the default
    // name and not the empty text.
    newsgroupRow->labelLayer().setName(text);
    newsgroupRow->labelLayer().setHidden(false);
}

// ---- New folder

void NBSourceListController::addNewsgroupFolder() {
    // The folder is added and saved under its default title before any renaming, so it stays in
    // the list if the user leaves the editor without typing.
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle(localized("New Folder").toStdString());
    m_newsgroupsNode->addChild(folder);
    saveListToDefaults();
    auto path = indexPathOfNode(folder.get());
    if (!path)
        return;
    m_listView->scrollToRowAtIndexPath(*path);
    std::weak_ptr<NBSourceListNode> weak = folder;
    QPointer<ZCLayerListView> list = m_listView;
    // Editing starts a little later, once the list has had time to scroll. By then the folder or
    // the list may be gone and other rows may have moved, so both are held weakly and the path is
    // looked up again.
    m_engine.runLoop().performAfterDelay(
        0.2,
        [this, weak, list] {
            auto node = weak.lock();
            if (!node || !list)
                return;
            if (auto p = indexPathOfNode(node.get()))
                if (auto row = list->rowAtIndexPath(*p))
                    list->startEditingRow(row);
        },
        this);
}

// ---- Drags and drops

std::optional<bool> NBSourceListController::layerListViewCanDragRow(ZCLayerListView& view, ZCListRow& row) {
    return layerListViewCanEditRow(view, row);
}

ZCIndexPathSet NBSourceListController::layerListViewIndexPathsForProposedDrag(ZCLayerListView& view,
                                                                              const ZCIndexPathSet& proposed,
                                                                              ZCListRow& clickedRow) {
    (void)clickedRow;
    // The proposed rows are accepted as they are; the method's work is to set the matching drag
    // image. Whether the item is a folder matters for a single row, since several rows share one
    // picture with a count.
    bool folder = false;
    if (proposed.size() == 1)
        if (auto* node = sidebar::newsgroupNode(nodeAtIndexPath(proposed.front()).get()))
            folder = !node->isLeaf();
    auto [image, offset] = dragImage(proposed.size(), folder);
    view.setDragImage(image, offset);
    return proposed;
}

// Returns the image and its offset from the pointer. A count below 2 gives a plain icon without a
// badge; larger counts get the group icon with the number over it.
std::pair<QImage, QSizeF> NBSourceListController::dragImage(size_t count, bool folder) {
    // Drawn at twice the point size, as the list's other images are.
    constexpr int kScale = 2;
    if (count < 2) {
        QImage icon = NBSourceListImages::iconAtPixelSize(folder ? "folder" : "Group", 32 * kScale);
        icon.setDevicePixelRatio(kScale);
        return {icon, QSizeF(-16, 8)};
    }
    const QImage group = NBSourceListImages::iconAtPixelSize("Group", 32 * kScale);
    const QImage badge = controls::badgeImageWithCount(static_cast<long long>(count));
    const QSizeF badgeSize = badge.deviceIndependentSize();
    // The badge overlaps the 32-point icon by 18, so the width is the badge's plus 14. A badge 24
    // points wide needs 38 by 42 points, which is 76 by 84 pixels at the scale of 2.
    QImage image((QSizeF(badgeSize.width() + 32 - 18, 42) * kScale).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source mode copies the icon's pixels, transparency included, onto the empty image; the badge
    // is then blended over it at x 14, where the two overlap.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 10, 32, 32), group);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(QPointF(14, 0), badgeSize), badge);
    painter.end();
    return {image, QSizeF(-36, 8)};
}

unsigned NBSourceListController::layerListViewDraggingSourceOperationMaskForLocal(ZCLayerListView& view,
                                                                                  bool local) {
    (void)view;
    return local ? static_cast<unsigned>(Qt::CopyAction)
                 : 32u; // the platform's delete operation outside the application
}

// Asks before rows dragged out of the list are removed. The question is modal because the list
// needs the answer as this return value; false leaves everything untouched.
bool NBSourceListController::layerListViewWillRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                                         const ZCIndexPathSet& paths) {
    (void)view;
    NBSourceListNodes nodes = nodesAtIndexPaths(paths);
    if (!promptForDeletingNodesAtIndexPaths(paths, false))
        return false;
    // The same rules as the delete command: loads stop, timers stop, and the
    // data of a group still subscribed elsewhere is kept.
    NewsgroupList groups = groupsOfNodes(nodes);
    for (const auto& g : groups)
        cancelHeaderLoadsFor(g, false);
    // Timers of nested nodes are stopped one by one, since removing a folder takes all its
    // descendants with it.
    for (const auto& node : nodes) {
        stopRefreshTimerForNode(node.get());
        for (const auto& child : node->allChildren())
            stopRefreshTimerForNode(child.get());
    }
    // The stored data cannot be judged yet, as the nodes are still in the tree. The groups wait
    // here for layerListViewDidRemoveContentsAtIndexPaths().
    m_pendingDragRemoval = groups;
    return true;
}

void NBSourceListController::layerListViewDidRemoveContentsAtIndexPaths(ZCLayerListView& view,
                                                                        const ZCIndexPathSet& paths) {
    (void)view, (void)paths;
    // Read after the removal, so it lists what is still subscribed. A group that was in two
    // folders and lost one of its nodes is found here and keeps its data.
    NewsgroupList remaining = favoriteNewsgroups();
    NewsgroupList unused;
    for (const auto& g : m_pendingDragRemoval)
        if (std::find(remaining.begin(), remaining.end(), g) == remaining.end())
            unused.push_back(g);
    // Emptied so that the next drag does not judge these groups again.
    m_pendingDragRemoval.clear();
    if (!unused.empty())
        m_app.removeStoredInfoForNewsgroups(unused, true);
    saveListToDefaults();
}

// Corrects a proposed drop so that it lands among the newsgroups, which are section 0. A drop on
// another section goes to the end of section 0, so {1} becomes {0, n} for n children.
std::optional<ZCIndexPath>
NBSourceListController::layerListViewTargetForProposedDrag(ZCLayerListView& view, const ZCIndexPath& proposed,
                                                           const QMimeData& info, unsigned& mask) {
    (void)view, (void)info, (void)mask;
    auto first = proposed.indexAtPosition(0);
    if (!first || *first != 0)
        return ZCIndexPath{0, m_newsgroupsNode->children()->size()};
    // The first two places directly under the section are kept for its fixed rows. {0}, {0, 0} and
    // {0, 1} all become {0, 2}, while {0, 3} and the deeper {0, 3, 1} are left as they are.
    if (proposed.length() < 2)
        return ZCIndexPath{0, 2};
    if (proposed.length() == 2 && *proposed.indexAtPosition(1) < 2)
        return ZCIndexPath{0, 2};
    return proposed;
}

// A folder takes a drop with any operation; a leaf, a missing node or a missing path refuses with
// 0.
unsigned NBSourceListController::layerListViewDragMaskForDrop(ZCLayerListView& view, const QMimeData& info,
                                                              const std::optional<ZCIndexPath>& path) {
    (void)view, (void)info;
    if (!path)
        return 0;
    auto node = nodeAtIndexPath(*path);
    auto* n = sidebar::newsgroupNode(node.get());
    return n && !n->isLeaf() ? 0xffffffffu : 0u;
}

// Turns dropped data of several forms into a list of names and each usable name into a node. Bad
// entries are reported and skipped one at a time, so the good names beside them still arrive; data
// of an unknown type gives no nodes.
NBSourceListNodes NBSourceListController::nodesForDroppedNames(const QVariant& data) {
    QStringList names;
    if (data.typeId() == QMetaType::QString) {
        names << data.toString();
    } else if (data.typeId() == QMetaType::QStringList) {
        names = data.toStringList();
    } else if (data.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : data.toList()) {
            if (element.typeId() == QMetaType::QString)
                names << element.toString();
            else
                platform::conditionFailed("Unexpected data in drag");
        }
    } else if (data.typeId() == QMetaType::QByteArray) {
        // Plain text from another program: one name a line, never an archive.
        for (const QString& line : QString::fromUtf8(data.toByteArray()).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                names << line.trimmed();
    } else {
        platform::conditionFailed("Unexpected data in drag");
    }
    NBSourceListNodes nodes;
    for (const QString& name : names) {
        std::string utf8 = name.toStdString();
        // Checked for every form of data, because the text may come from any program and the name
        // ends up in the saved list.
        if (!nbnntp::isUsableNewsgroupName(utf8)) {
            platform::conditionFailed("Unexpected data in drag");
            continue;
        }
        nodes.push_back(NBSourceListNewsgroupNode::nodeForNewsgroupNamed(utf8));
    }
    return nodes;
}

std::optional<ZCListItems>
NBSourceListController::layerListViewContentsForDraggedData(ZCLayerListView& view, const QVariant& data,
                                                            const QString& type, const ZCIndexPath& path) {
    (void)view, (void)path;
    // An unexpected type is reported, but its data still goes through the same checks on form and
    // name as the expected one.
    if (type != QLatin1String(kNewsgroupListDragType))
        platform::conditionFailed("source list was expecting a newsgroup list drag");
    NBSourceListNodes nodes = nodesForDroppedNames(data);
    return ZCListItems(nodes.begin(), nodes.end());
}

void NBSourceListController::layerListViewDidInsertContents(ZCLayerListView& view,
                                                            const ZCListItems& contents,
                                                            const ZCIndexPath& path) {
    (void)view, (void)path;
    // The server is set first, because new nodes were made from bare names and the loop below
    // reads their newsgroup(). A node that has none by then is not reported as subscribed, but
    // still gets its rules and is included in the count request.
    setServerInNodes(m_selectedServer, favorites());
    platform::ValueArray rules = ruleList();
    NBSourceListNodes inserted;
    NewsgroupList subscribed;
    for (const auto& item : contents)
        if (auto node = std::dynamic_pointer_cast<NBSourceListNewsgroupNode>(item)) {
            if (node->newsgroup())
                subscribed.push_back(node->newsgroup());
            node->updateNewsgroupRules(rules);
            inserted.push_back(node);
        }
    if (NBGroupListServices* groupList = m_app.groupListServices())
        groupList->sourceListDidSubscribeNewsgroups(subscribed);
    getNewMessageCountsForNodes(inserted);
    saveListToDefaults();
}

void NBSourceListController::layerListViewDidMoveContents(ZCLayerListView& view, const ZCListItems& contents,
                                                          const ZCIndexPathSet& fromPaths,
                                                          const ZCIndexPath& toPath) {
    (void)view, (void)contents, (void)fromPaths, (void)toPath;
    saveListToDefaults();
    rulesListChanged();
}

// ---- Deleting

bool NBSourceListController::promptForDeletingNodesAtIndexPaths(const ZCIndexPathSet& paths, bool useSheet) {
    // Ends a rename in progress before asking, so that no editor is left open over a row that may
    // be deleted. The result depends on the mode: the user's answer when modal, or merely that a
    // sheet was opened.
    if (m_listView)
        m_listView->cancelEditing();
    // Paths without a newsgroup node, such as other sections' headers, are left out here. If
    // nothing remains, no question is asked and the result is false.
    ZCIndexPathSet kept;
    NBSourceListNewsgroupNode* single = nullptr;
    for (const auto& path : paths)
        if (auto* n = sidebar::newsgroupNode(nodeAtIndexPath(path).get())) {
            kept.insert(path);
            single = n;
        }
    if (kept.empty())
        return false;
    AlertRequest request;
    // With more than one path the wording is plural and single is not used; otherwise single is
    // the one node that was kept.
    if (kept.size() > 1)
        request.messageText = localized("Are you sure you want to delete these newsgroups?");
    else if (single->isLeaf() || !single->children())
        request.messageText =
            localizedWith("Are you sure you want to delete the newsgroup %@?", shownName(*single));
    else
        request.messageText = localizedWith("Are you sure you want to delete the group %@?", single->name());
    request.informativeText =
        localized("Deleting a newsgroup will remove all cached files and headers loaded from the server.");
    request.defaultButton = localized("OK");
    request.alternateButton = localized("Cancel");
    // The modal form leaves the removal to the caller, the list view, which goes on when this
    // returns true.
    if (!useSheet)
        return m_alerts.runModal(request) == AlertPresenter::DefaultReturn;
    std::weak_ptr<bool> alive = m_alive;
    // The sheet returns at once and the answer comes later, so the paths are copied into the
    // callback and the weak token shows whether the controller still exists. The contextual
    // selection is cleared after either answer.
    m_alerts.beginSheet(m_app.window(), request, [this, alive, kept](int answer) {
        if (!alive.lock())
            return;
        if (answer == AlertPresenter::DefaultReturn)
            deleteNodesAtIndexPaths(kept);
        setContextualMenuSelection(std::nullopt);
    });
    return true;
}

// Works in stages: collect the nodes, remember the rest of the selection, remove, discard unused
// data, select again and save. Paths are turned into nodes before the first removal, since each
// removal shifts the paths of the rows after it.
void NBSourceListController::deleteNodesAtIndexPaths(const ZCIndexPathSet& paths) {
    ZCIndexPathSet selection = m_listView->selectionIndexPaths().minus(paths);
    NBSourceListNodes removed;
    for (auto it = paths.paths().rbegin(); it != paths.paths().rend(); ++it) {
        const ZCIndexPath& path = *it;
        // Only nodes below section 0 can go; the section header itself, with a path of length 1,
        // is passed over.
        if (path.length() < 2 || *path.indexAtPosition(0) != 0)
            continue;
        auto node = nodeAtIndexPath(path);
        if (!node || node == m_directoryNode || node == m_allGroupsNode || !node->parent())
            continue;
        // Loads and timers are stopped while the node is still in the tree, so that none of them
        // works on for a removed row.
        cancelLoadsForNode(*node);
        stopRefreshTimerForNode(node.get());
        for (const auto& child : node->allChildren())
            stopRefreshTimerForNode(child.get());
        removed.push_back(node);
    }
    // Selection first, so that no path names a row about to go.
    NBSourceListNodes keptSelection = nodesAtIndexPaths(selection);
    for (const auto& node : removed)
        node->removeFromParent();
    // Taken after the removal, so a group that still has a node elsewhere keeps its stored data.
    // The second test keeps out duplicates when two removed nodes stand for the same group.
    NewsgroupList remaining = favoriteNewsgroups();
    NewsgroupList unused;
    for (const auto& g : groupsOfNodes(removed))
        if (std::find(remaining.begin(), remaining.end(), g) == remaining.end() &&
            std::find(unused.begin(), unused.end(), g) == unused.end())
            unused.push_back(g);
    if (!unused.empty())
        m_app.removeStoredInfoForNewsgroups(unused, true);
    // The remembered nodes give new paths. If {0, 3} is deleted while {0, 5} is selected, that
    // node is now found at {0, 4}. With nothing left, the first section's header is selected.
    ZCIndexPathSet newSelection;
    for (const auto& node : keptSelection)
        if (auto p = indexPathOfNode(node.get()))
            newSelection.insert(*p);
    m_listView->setSelectionIndexPaths(newSelection.empty() ? ZCIndexPathSet{ZCIndexPath{0}} : newSelection);
    saveListToDefaults();
}

// ---- Resetting

void NBSourceListController::promptForClearingNewsgroupCachesAtIndexPaths(const ZCIndexPathSet& paths) {
    NBSourceListNodes nodes = nodesAtIndexPaths(paths);
    NewsgroupList groups = groupsOfNodes(nodes);
    if (groups.empty())
        return;
    AlertRequest request;
    auto* single = nodes.size() == 1 ? sidebar::newsgroupNode(nodes.front().get()) : nullptr;
    // One node without children is named in the question; a folder or several nodes get the
    // general wording. Paths that yield no newsgroups ended the method above without a question.
    if (single && !single->children()) {
        request.messageText =
            localizedWith("Are you sure you want to reset the newsgroup %@?", shownName(*single));
        request.informativeText =
            localized("This will remove all cached files and headers loaded for this newsgroup.");
    } else {
        request.messageText = localized("Are you sure you want to reset the selected newsgroups?");
        request.informativeText =
            localized("This will remove all cached files and headers loaded for these newsgroups.");
    }
    request.defaultButton = localized("OK");
    request.alternateButton = localized("Cancel");
    std::weak_ptr<bool> alive = m_alive;
    // The reset depends on the answer, but the info buttons and the contextual selection are
    // cleared either way. The paths are copied, because the callback runs after this method has
    // returned.
    m_alerts.beginSheet(m_app.window(), request, [this, alive, paths](int answer) {
        if (!alive.lock())
            return;
        if (answer == AlertPresenter::DefaultReturn)
            clearNewsgroupCacheAtIndexPaths(paths);
        for (const auto& path : paths)
            if (auto* row = dynamic_cast<NBSourceListNewsgroupRow*>(m_listView->rowAtIndexPath(path).get()))
                row->removeInfoButton();
        setContextualMenuSelection(std::nullopt);
    });
}

void NBSourceListController::clearNewsgroupCacheAtIndexPaths(const ZCIndexPathSet& paths) {
    NewsgroupList groups = groupsOfNodes(nodesAtIndexPaths(paths));
    // The item list holds the shown groups' databases open: it lets go of
    // them before the files go, and opens them afresh afterwards.
    bool shown = false;
    for (const auto& g : groups)
        if (std::find(m_selectedNewsgroups.begin(), m_selectedNewsgroups.end(), g) !=
            m_selectedNewsgroups.end())
            shown = true;
    if (shown)
        m_app.displayNewsgroups(std::nullopt, 0);
    // Header loads are cancelled before the cache is cleared, so that a running load does not put
    // headers back into it.
    for (const auto& g : groups) {
        cancelHeaderLoadsFor(g, false);
        m_app.clearNewsgroupCache(g);
    }
    // A group can have nodes in several folders, so every favourite leaf is checked. The count is
    // read after the clearing, and a reset node also leaves the remembered selection.
    for (const auto& node : favoriteNewsgroupNodes()) {
        auto* n = sidebar::newsgroupNode(node.get());
        if (!n || n->children() || !n->newsgroup())
            continue;
        if (std::find(groups.begin(), groups.end(), n->newsgroup()) == groups.end())
            continue;
        n->setNewMessageCount(n->newsgroup()->newMessageCount());
        auto it = std::find(m_selectedNewsgroupNodes.begin(), m_selectedNewsgroupNodes.end(), node);
        if (it != m_selectedNewsgroupNodes.end())
            m_selectedNewsgroupNodes.erase(it);
    }
    // Reset rows and everything below them lose their selection. Resetting {0, 3} drops {0, 3} and
    // {0, 3, 1} but keeps {0, 4}.
    ZCIndexPathSet kept;
    for (const auto& selected : m_listView->selectionIndexPaths()) {
        bool drop = false;
        for (const auto& reset : paths)
            if (selected == reset || selected.isChildPathOf(reset))
                drop = true;
        if (!drop)
            kept.insert(selected);
    }
    // The display was emptied above for all shown groups, so those that were not reset have to be
    // shown again.
    if (shown) {
        NewsgroupList still;
        for (const auto& g : m_selectedNewsgroups)
            if (std::find(groups.begin(), groups.end(), g) == groups.end())
                still.push_back(g);
        if (!still.empty())
            m_app.displayNewsgroups(still, 0);
    }
    // Set without a fallback: if each selected row was reset, the selection ends up empty, unlike
    // after a deletion.
    m_listView->setSelectionIndexPaths(kept);
}

// ---- Version-1 favourites

namespace {

// A property list element as a value: dict, array, string, integer, real, true, false.
platform::Value plistValue(const util::XMLTree& node, int depth = 0) {
    // Each nested dict or array adds one level. Past 64 an empty value is returned, which bounds
    // the recursion on a deeply nested file.
    if (depth > 64)
        return {};
    std::string kind = node.name().value_or("");
    if (kind == "dict") {
        platform::ValueDictionary dict;
        // A dict lists keys and values as alternating elements, so the key is held until the next
        // element supplies its value. A value with no key before it is ignored, and text between
        // the elements is skipped by its type.
        std::optional<std::string> key;
        for (long i = 0; i < node.count(); ++i) {
            auto child = node.childAtIndex(i);
            if (!child || child->type() != util::XMLTree::ElementNode)
                continue;
            if (child->name() == "key")
                key = child->description();
            else if (key) {
                dict[*key] = plistValue(*child, depth + 1);
                key.reset();
            }
        }
        return dict;
    }
    if (kind == "array") {
        platform::ValueArray array;
        for (long i = 0; i < node.count(); ++i)
            if (auto child = node.childAtIndex(i); child && child->type() == util::XMLTree::ElementNode)
                array.push_back(plistValue(*child, depth + 1));
        return array;
    }
    if (kind == "string")
        return node.description();
    // strtoll gives 0 for text that is not a number and the nearest 64-bit limit for one too
    // large, so a bad integer does not stop the import.
    if (kind == "integer")
        return static_cast<int64_t>(std::strtoll(node.description().c_str(), nullptr, 10));
    if (kind == "true")
        return true;
    if (kind == "false")
        return false;
    return {};
}

// A missing key and a value that is not a string both come back as an empty string, so callers
// test for emptiness alone.
std::string stringOf(const platform::Value& dict, const char* key) {
    const platform::Value* v = dict.find(key);
    return v && v->string() ? *v->string() : std::string();
}

// Builds one node from a version-1 entry: a folder if it has a Groups array, otherwise a leaf from
// RealName. Null means that the leaf's name is unusable, and both callers then skip the entry.
NBSourceListNewsgroupNodePtr importCategory(const platform::Value& entry, int depth) {
    const platform::Value* groups = entry.find("Groups");
    if (!groups || !groups->array()) {
        std::string realName = stringOf(entry, "RealName");
        if (!nbnntp::isUsableNewsgroupName(realName))
            return nullptr;
        auto node = NBSourceListNewsgroupNode::nodeForNewsgroupNamed(realName);
        // A name equal to RealName is not stored, so the leaf shows its newsgroup's name, the same
        // rule that renaming follows.
        if (std::string name = stringOf(entry, "Name"); !name.empty() && name != realName)
            node->setName(name);
        return node;
    }
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle(stringOf(entry, "Name"));
    // Bounds the recursion: a folder at depth 32 is still created, but its children are not read.
    if (depth < 32)
        for (const auto& child : *groups->array())
            if (auto node = importCategory(child, depth + 1))
                folder->addChild(node);
    folder->setIsExpanded(true);
    return folder;
}

} // namespace

// A path in the defaults comes first, and an empty one counts as not set. Otherwise the file is
// looked for under HOME; with HOME missing or empty there is no path at all.
std::optional<std::string> NBSourceListController::v1PreferencesPath() const {
    // The same file the launch imports the version-1 settings from.
    if (auto path = m_engine.defaults().stringForKey(platform::NBPrefKeyVersion1PreferencesPath);
        path && !path->empty())
        return *path;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    return std::string(home) + "/" + platform::kVersion1PreferencesFile;
}

// Reads the old property list and adds its favourites under the newsgroups section. Each step
// gives an empty result when something is missing, so a file that cannot be read or parsed imports
// nothing.
void NBSourceListController::importNimbrel1Favorites(const std::string& preferencesPath) {
    QFile file(QString::fromStdString(preferencesPath));
    // A file of 64 MiB or more is not read, as the whole of it would be held in memory.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024 * 1024) {
        QByteArray bytes = file.readAll();
        auto tree = util::XMLTree::treeWithData(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        std::optional<util::XMLTree> plist = tree ? tree->childNamed("plist") : std::nullopt;
        std::optional<util::XMLTree> root;
        // The value is the first element inside plist; whitespace and comments before it are not
        // elements and are passed over.
        if (plist)
            for (long i = 0; i < plist->count() && !root; ++i)
                if (auto child = plist->childAtIndex(i); child && child->type() == util::XMLTree::ElementNode)
                    root = child;
        platform::Value prefs = root ? plistValue(*root) : platform::Value();
        const platform::Value* favorites = prefs.find("Favorites");
        const platform::Value* groups = favorites ? favorites->find("Groups") : nullptr;
        // Top-level categories with these names, in English, Japanese and Dutch, are left out
        // together with their contents. The comparison is exact, and the same name deeper in the
        // tree is imported.
        static const char* builtIn[] = {"Discussions", "Files",      "ディスカッション",
                                        "ファイル",    "Discussies", "Bestanden"};
        if (groups && groups->array())
            for (const auto& entry : *groups->array()) {
                std::string name = stringOf(entry, "Name");
                if (std::find(std::begin(builtIn), std::end(builtIn), name) != std::end(builtIn))
                    continue;
                auto node = importCategory(entry, 0);
                if (!node)
                    continue;
                // The old catch-all category gets the localized title for favourites; a nested
                // folder called "Others" keeps its name.
                if (node->name() == "Others")
                    node->setName(localized("Favorites").toStdString());
                // A folder that came out empty, for instance because all its entries had unusable
                // names, is dropped here. This check covers the top level; an empty folder inside
                // another one stays.
                if (node->isLeaf() || (node->children() && !node->children()->empty()))
                    m_newsgroupsNode->addChild(node);
            }
    }
    // Saved even when nothing was imported, so the stored list matches the sidebar in both cases.
    saveListToDefaults();
}
