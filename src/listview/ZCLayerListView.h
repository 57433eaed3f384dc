// SPDX-License-Identifier: MIT
// The layer list behind nearly every list of the application: a widget that
// hosts a layer tree (ZCLayerListContentView) in which each model object of
// its contents is a row layer with an optional nested sublist. Only rows in
// the visible area are made and attached; the view keeps its own scroller and
// scrolls by moving the root level. Clients steer it through a
// ZCLayerListViewDelegate and observe "arrangedContents",
// "selectionIndexPaths", "selectedObjects", "visibleRowPaths" and
// "lastSelection". Time (rename delay, autoscroll, removal of rows after an
// animated scroll) comes from the main run loop. Main thread only; the view
// owns its levels, rows and subviews, not its delegate or bound controller.
#pragma once

#include "Observable.h"
#include "Responder.h"
#include "Timer.h"
#include "ZCDragInfo.h"
#include "ZCDragSession.h"
#include "ZCIndexPathSet.h"
#include "ZCLayerListLayer.h"
#include "ZCListObject.h"
#include "ZCPageWarmer.h"

#include <QEvent>
#include <QImage>
#include <QSizeF>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ActionItems;
class LayerDelegate;
class QLineEdit;
class QMenu;
class QScrollBar;
class ZCLayerListContentView;
class ZCLayerListSubcontentsLayer;
class ZCLayerListViewDelegate;
class ZCListRow;

inline constexpr const char* ZCLayerListViewArrangedContentsName = "arrangedContents";
inline constexpr const char* ZCLayerListViewSelectionIndexPathsName = "selectionIndexPaths";
inline constexpr const char* ZCLayerListViewSelectedObjectsName = "selectedObjects";
inline constexpr const char* ZCLayerListViewVisibleRowPathsName = "visibleRowPaths";
inline constexpr const char* ZCLayerListViewLastSelectionName = "lastSelection";

class ZCLayerListView : public QWidget, public platform::Observable, public Responder {
public:
    using RowIndex = ZCLayerListLayer::RowIndex;

    explicit ZCLayerListView(QWidget* parent = nullptr);
    ~ZCLayerListView() override;

    // ---- Structure and properties
    ZCLayerListViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(ZCLayerListViewDelegate* delegate) { m_delegate = delegate; }
    ZCLayerListContentView* contentView() const { return m_contentView; }
    // The content view's root layer once the layer tree is built, else nullptr.
    Layer* contentLayer() const;
    ZCLayerListLayer* rootLayer() const { return m_rootLayer.get(); }
    QScrollBar* scroller() const { return m_scroller; }
    QWidget* headerView() const { return m_headerView; }
    // The column header (shown at the top while headerVisible); not owned before it is set.
    void setHeaderView(QWidget* header);
    void buildContentLayer();
    std::vector<std::shared_ptr<ZCListRow>> allRows() const;
    std::vector<std::shared_ptr<ZCListRow>> allExpandedRows() const;

    bool allowsEmptySelection() const { return m_allowsEmptySelection; }
    void setAllowsEmptySelection(bool flag) { m_allowsEmptySelection = flag; }
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool flag) { m_allowsMultipleSelection = flag; }
    bool autohidesScroller() const { return m_autohidesScroller; }
    void setAutohidesScroller(bool flag) { m_autohidesScroller = flag; }
    bool acceptsFirstResponder() const { return m_acceptsFirstResponder; }
    void setAcceptsFirstResponder(bool flag);
    bool sublistsHaveShadows() const { return m_sublistsHaveShadows; }
    void setSublistsHaveShadows(bool flag) { m_sublistsHaveShadows = flag; }
    bool canReorderContents() const { return m_canReorderContents; }
    void setCanReorderContents(bool flag);
    bool verticalMotionCanBeginDrag() const { return m_verticalMotionCanBeginDrag; }
    void setVerticalMotionCanBeginDrag(bool flag) { m_verticalMotionCanBeginDrag = flag; }
    bool removeSelectsNextItem() const { return m_removeSelectsNextItem; }
    void setRemoveSelectsNextItem(bool flag) { m_removeSelectsNextItem = flag; }
    bool expandedRowsKeepHeader() const { return m_expandedRowsKeepHeader; }
    void setExpandedRowsKeepHeader(bool flag) { m_expandedRowsKeepHeader = flag; }
    bool headerVisible() const { return m_headerVisible; }
    void setHeaderVisible(bool flag);
    double dragRowHeight() const { return m_dragRowHeight; }
    void setDragRowHeight(double height) { m_dragRowHeight = height; }
    double scrollLineIncrement() const { return m_scrollLineIncrement; }
    void setScrollLineIncrement(double points) { m_scrollLineIncrement = points; }
    double subrowIndentation() const { return m_subrowIndentation; }
    void setSubrowIndentation(double points) { m_subrowIndentation = points; }
    const QString& autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString& name) { m_autosaveName = name; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor inactiveBackgroundColor() const { return m_inactiveBackgroundColor; }
    void setInactiveBackgroundColor(const QColor& color);
    void setBackgroundLayer(LayerPtr layer);
    bool isFirstResponder() const { return m_isFirstResponder; }
    bool isDragging() const { return m_isDragging; }
    // The private pasteboard type for moving the list's own rows.
    const QString& localDragPasteboardType() const { return m_localDragType; }
    void setGapRow(RowIndex row);
    // The view's own context menu, validated through items when set.
    void setMenu(QMenu* menu, ActionItems* items = nullptr);
    static double scaleFactor();

    // ---- Drag and drop (ZCLayerListViewDragging.cpp)
    const QStringList& receivedDragTypes() const { return m_receivedDragTypes; }
    // The types drops are read in, in order of preference.
    void setReceivedDragTypes(const QStringList& types);
    bool useSpringloadedDrags() const { return m_useSpringloadedDrags; }
    void setUseSpringloadedDrags(bool flag) { m_useSpringloadedDrags = flag; }
    bool collapseAfterSpringloadedDrags() const { return m_collapseAfterSpringloadedDrags; }
    void setCollapseAfterSpringloadedDrags(bool flag) { m_collapseAfterSpringloadedDrags = flag; }
    // The image (and its offset from the pointer) of the drag being started.
    void setDragImage(const QImage& image, QSizeF offset);
    // Who runs the drags this list starts; nullptr: the real drag (QDrag).
    // Not owned.
    void setDragSession(ZCDragSession* session) { m_dragSession = session; }
    const ZCIndexPathSet& dragIndexPaths() const { return m_dragIndexPaths; }
    const std::optional<ZCIndexPath>& dragTarget() const { return m_dragTarget; }
    enum class DropPosition { OnRow = 0, Between = 1 };
    DropPosition dragTargetPosition() const { return m_dragTargetPosition; }
    unsigned dragOperationMask() const { return m_dragOperationMask; }
    const ZCIndexPathSet& springloadOpenedRows() const { return m_springloadOpenedRows; }
    // Where the last failed drag slid back from and to (global coordinates).
    std::optional<std::pair<QPoint, QPoint>> lastSlideBack() const { return m_lastSlideBack; }
    unsigned draggingSourceOperationMask(bool local);
    // The destination's entry points (Qt's drag events and test sessions):
    // the operation the drop would take (0: none), and whether it was taken.
    unsigned draggingEntered(const ZCDragInfo& info);
    unsigned draggingUpdated(const ZCDragInfo& info);
    void draggingExited(const ZCDragInfo& info);
    bool performDragOperation(const ZCDragInfo& info);
    // The row under a height of the content view (y up), skipping dragged rows.
    std::optional<ZCIndexPath> dragIndexPathAtY(double y) const;
    void moveContentsFromIndexPaths(const ZCIndexPathSet& paths, ZCIndexPath destination);
    // Starts dragging the row's path (with the selection when it holds it)
    // from a point of the content view; public for tests and subclasses.
    void startDragOfRow(const std::shared_ptr<ZCListRow>& row, QPointF point) { startDrag(row, point); }

    // ---- Contents (arranged contents, sublists, lookups)
    const ZCListItems& arrangedContents() const { return m_arrangedContents; }
    void setArrangedContents(const ZCListItems& contents);
    // Adds top-level rows after the last one, so that a long list can arrive
    // in parts: rows already shown, the selection and the scroll position stay.
    void appendArrangedContents(const ZCListItems& contents);
    // Room for this many top-level rows, taken once before appending in parts;
    // its memory is mapped in the background, so that the parts appended
    // later do not fault it in page by page on this thread.
    void reserveArrangedContents(size_t count);
    ZCPageWarmer& pageWarmer() { return m_pageWarmer; }
    // Entries of replaced contents (of the view and of its levels) are let go
    // of kRetireStep at a time, one slice per run-loop turn, once at least
    // kRetireAtLeast of them go at once: dropping a quarter of a million
    // entries at a time held the main thread for milliseconds.
    static constexpr size_t kRetireAtLeast = 4096;
    static constexpr size_t kRetireStep = 1024;
    static constexpr double kRetireSliceSeconds = 0.002;
    void retireItems(ZCListItems items);
    // Slots of a level whose rows and sublists were let go of already.
    void retireSlots(std::vector<ZCLayerListLayer::Slot> replaced);
    // Replaced lists whose entries are still being let go of.
    size_t retiredListCount() const;
    const std::string& childrenKeyPath() const { return m_childrenKeyPath; }
    void setChildrenKeyPath(const std::string& keyPath);
    void bind(const std::string& name, ZCListObject* controller, const std::string& keyPath);
    void unbind(const std::string& name);
    void setSubrowContents(const ZCListItems& contents, const ZCIndexPath& path);
    void setSubrows(std::vector<ZCLayerListLayer::Slot> rows, const ZCIndexPath& path);
    void removeSublistAtIndexPath(const ZCIndexPath& path);
    void insertContents(const ZCListItems& contents, const ZCIndexPath& path);
    void removeContentObjectsAtIndexPaths(const ZCIndexPathSet& paths);
    void removeItemsAtIndexes(const std::vector<RowIndex>& indexes, const ZCIndexPath& parent);
    void reloadData() { reloadDataAtIndexPath(ZCIndexPath(), true); }
    void reloadDataAtIndexPath(const ZCIndexPath& path, bool recurse = false);
    std::optional<ZCListItems> contentsAtIndexPath(const ZCIndexPath& path);
    void clearCachedRows();
    // Lets go of a made row that nothing needs (see ZCLayerListLayer::forgetRow);
    // answers whether the list no longer holds it.
    bool forgetRow(const ZCListRow& row);
    void reindexRows(const ZCListItem& anchorItem, const ZCIndexPath* startPath = nullptr);
    void removeHiddenRows();

    std::shared_ptr<ZCListRow> rowAtIndexPath(const ZCIndexPath& path) const;
    std::shared_ptr<ZCListRow> rowAtRowIndex(RowIndex i) const;
    ZCListItem itemAtRow(RowIndex i) const;
    ZCListItem itemAtIndexPath(const ZCIndexPath& path) const;
    ZCListItems itemsAtIndexPaths(const std::vector<ZCIndexPath>& paths) const;
    std::shared_ptr<ZCListRow> rowForItem(const ZCListItem& item) const;
    std::shared_ptr<ZCListRow> rowForItem(const ZCListItem& item, const ZCIndexPath& path) const;
    std::optional<ZCIndexPath> indexPathOfContentItem(const ZCListItem& item) const;
    ZCIndexPathSet indexPathsOfContentItems(const ZCListItems& items) const;
    bool hasRowAtIndexPath(const std::optional<ZCIndexPath>& path) const;
    ZCLayerListLayer* sublistAtIndexPath(const ZCIndexPath& path) const;
    std::optional<std::vector<std::shared_ptr<ZCListRow>>> subrowsAtIndexPath(const ZCIndexPath& path) const;
    ZCLayerListSubcontentsLayer* subcontentsLayerContainingIndexPath(const ZCIndexPath& path) const;

    // ---- Expanding and collapsing. The expanded state lives in the levels.
    // Animated changes take the transaction's default duration, or 2 seconds
    // with Shift held in the current event (for an expansion only when that
    // event is a left mouse press).
    bool rowAtIndexPathIsExpanded(const ZCIndexPath& path) const;
    bool rowAtIndexPathHasSublist(const ZCIndexPath& path) const;
    ZCIndexPathSet indexPathsOfExpandedRows() const;
    // Loads the children when the row has no sublist yet and makes up to 200
    // of their rows ahead; an animated expansion runs 0.05 seconds later on
    // the main run loop. False when nothing will open (expanded, vetoed).
    bool expandSublistAtIndexPath(const ZCIndexPath& path, bool animate = true);
    // An animated expansion asked for and not yet begun.
    bool hasPendingExpansion() const { return !m_expandTimers.empty(); }
    // Several rows at once, with one layout pass per level; done on return.
    void expandSublistsAtIndexPaths(const ZCIndexPathSet& paths, bool animate = false);
    // Beeps: opening every row is not supported.
    void expandAllSublists();
    // Keeps the row in view, then collapses it (selection as collapseSublistsAtIndexPaths).
    bool collapseSublistAtIndexPath(const ZCIndexPath& path, bool animate = true);
    // The same; with selectingParent the collapsed row becomes the selection.
    void collapseSublistAtIndexPath(const ZCIndexPath& path, bool selectingParent, bool animate);
    // Hidden rows leave the selection; an anchor inside climbs to the collapsed row.
    void collapseSublistsAtIndexPaths(const ZCIndexPathSet& paths, bool animate = false,
                                      const std::optional<ZCIndexPath>& selection = std::nullopt);
    // Top-level rows only, without animation; deeper rows stay open for later.
    void collapseAllSublists();
    void toggleSublistExpandedAtIndexPath(const ZCIndexPath& path);
    // Whether the row may open: not expanded, not vetoed; loads the children.
    bool prepareSublistAtIndexPathForExpanding(const ZCIndexPath& path);
    void doExpandAtIndexPaths(const ZCIndexPathSet& paths, bool animate);
    // Child paths of each path's sublist: its exposed rows (sorted) or its
    // direct children, at most limit per path.
    ZCIndexPathSet childPathsForPaths(const ZCIndexPathSet& paths, size_t limit, bool exposed);
    // The event being handled, as far as expanding cares: its type and
    // modifiers. The view notes mouse presses and keys it handles; the host
    // of a control that expands rows notes its own.
    struct CurrentEvent {
        QEvent::Type type = QEvent::None;
        Qt::KeyboardModifiers modifiers;
    };
    const CurrentEvent& currentEvent() const { return m_currentEvent; }
    void setCurrentEvent(QEvent::Type type, Qt::KeyboardModifiers modifiers) {
        m_currentEvent = {type, modifiers};
    }

    // ---- Layout and scrolling
    double scrollOffset() const { return m_scrollOffset; }
    double contentsHeight() const { return m_contentsHeight; }
    double contentViewHeight() const;
    void setScrollOffset(double offset, bool animate = false);
    void sizeToContents();
    void adjustScrollerToContents();
    void scrollWheel(double deltaY);
    void pageUp() { pageUpWithAnimation(true); }
    void pageDown() { pageDownWithAnimation(true); }
    void pageUpWithAnimation(bool animate);
    void pageDownWithAnimation(bool animate);
    void scrollToRowAtIndexPath(const ZCIndexPath& path);
    void centerRowAtIndexPathIfHidden(const ZCIndexPath& path, bool animate);
    void updateVisibleRowPaths();
    std::pair<RowIndex, RowIndex> rangeOfVisibleRows() const;
    const ZCIndexPathSet& visibleRowPaths() const { return m_visibleRowPaths; }
    void setVisibleRowPaths(const ZCIndexPathSet& paths);
    std::vector<std::shared_ptr<ZCListRow>> visibleRows() const;
    // Points are in the content view (y up from its bottom-left corner).
    std::optional<ZCIndexPath> indexPathAtPoint(QPointF point, bool clampToRows = true);
    QRectF rectOfRowAtIndexPath(const ZCIndexPath& path) const;
    // The same rectangle in the list view's own (y down) coordinates.
    QRectF frameOfRowAtIndexPath(const ZCIndexPath& path) const;
    std::optional<ZCIndexPath> pathOfExposedRowAfter(const ZCIndexPath& path, bool includeSubcontents = true);
    std::optional<ZCIndexPath> pathOfExposedRowBefore(const ZCIndexPath& path);
    std::optional<ZCIndexPath> lastExposedPath() const;
    void updateTrackingAreas();

    // ---- Selection, mouse, keys and renaming
    const ZCIndexPathSet& selectionIndexPaths() const { return m_selectionIndexPaths; }
    void setSelectionIndexPaths(const ZCIndexPathSet& paths) { setSelectionIndexPaths(paths, true); }
    void setSelectionIndexPaths(const ZCIndexPathSet& paths, bool updatingRows);
    ZCListItems selectedObjects() const;
    void setSelectedObjects(const ZCListItems& objects);
    void selectRowAtIndexPath(const ZCIndexPath& path, bool extending);
    void selectAll();
    const std::optional<ZCIndexPath>& lastSelection() const { return m_lastSelection; }
    void setLastSelection(const std::optional<ZCIndexPath>& path);
    bool delegateAllowsSelection(const ZCIndexPath& path);
    // Mouse entry points (point in the content view, y up).
    void mouseDown(QPointF point, Qt::KeyboardModifiers modifiers, int clickCount = 1);
    void mouseDragged(QPointF point);
    void mouseUp(QPointF point);
    QMenu* menuForEvent(QPointF point);
    // Key entry point: the key's character (the platform's arrow and page
    // characters for those keys) and modifiers; false when passed on.
    bool keyDown(char32_t character, Qt::KeyboardModifiers modifiers);
    void cancelKeypress() { m_keypressCancelled = true; }
    void startEditingRow(const std::shared_ptr<ZCListRow>& row);
    // Renames the one selected row when the delegate lets it (Return, F2).
    bool editSelectedRow();
    void commitEditor();
    void cancelEditing();
    QLineEdit* editor() const { return m_editor; }
    bool hasPendingRename() const { return static_cast<bool>(m_editTimer); }

    // Responder: selectAll:, pageUp:, pageDown:, scrollPageUp:, scrollPageDown:, cancelOperation:.
    bool implements(Action action) const override;
    void perform(Action action, void* sender) override;

    // Called by the levels.
    std::shared_ptr<ZCListRow> makeRow(ZCLayerListLayer& level, RowIndex index);
    void rowWillBeAdded(ZCListRow& row);
    void rowWasRemoved(ZCListRow& row);
    void rootLayerBoundsChanged();
    void noteRowHeightsChanged(ZCLayerListLayer& level);

    platform::Value valueForKey(std::string_view key) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class ZCLayerListContentView;
    struct MouseState;
    struct TrackingRecord;

    void resizeSubviews();
    void updateBackgroundColor();
    void setRootPosition();
    // Gives the root level the content view's width (and, while it is split,
    // at least its height) at once, and lays the rows out again.
    void fitRootLayerToContentView();
    void scrollerAction(int action);
    // Draws a scroller once off screen, so that the first one shown draws fast.
    void warmScrollerDrawing();
    std::vector<ZCLayerListLayer::Slot> rowsForContents(const ZCListItems& contents, const ZCIndexPath& path,
                                                        bool isSublist,
                                                        std::optional<ZCIndexPath>* scrollPath);
    void observeChildren(const ZCListItems& items, bool deep);
    void stopObservingChildren(const ZCListItems& items);
    void childrenChanged(const std::weak_ptr<ZCListObject>& object);
    std::shared_ptr<ZCListRow> makeRowFor(const ZCListItem& item, const ZCIndexPath& path);
    bool isBeingRemoved(const ZCIndexPath& path, const ZCIndexPathSet& removed) const;
    double estimatedRowHeight() const;
    ZCListItem anchorItem() const;
    ZCLayerListSubcontentsLayer* subcontentsAt(const ZCIndexPath& path) const;
    double positionInRoot(const ZCIndexPath& path, QRectF& rect, double& pinned) const;
    void markPath(const ZCIndexPath& path, bool selected);
    void setItemAtIndexPath(const ZCIndexPath& path, bool selected);
    void changeTemporarySelection(const ZCIndexPathSet& from, const ZCIndexPathSet& to);
    void addSelectableRowIndexes(const ZCIndexPath& a, const ZCIndexPath& b, ZCIndexPathSet& set);
    void dragSelectionStep();
    void finishDragSelection();
    void autoscrollFired();
    void endClick();
    void applyAnchorRule();
    void clearEditTimer();
    void editTimerFired();
    void editorTextChanged();
    void mouseMoved(QPointF point);
    void continueClick();
    void startDragSelection();
    void finishClick();
    virtual void startDrag(const std::shared_ptr<ZCListRow>& row, QPointF point);
    void endDrag(const ZCDragSession::Result& result);
    ZCDragInfo dragInfoFor(const QDropEvent& event) const;
    void updateDropRegistration();
    ZCLayerListLayer* levelHoldingRow(const ZCIndexPath& path) const;
    void forEachLevel(const std::function<void(ZCLayerListLayer&)>& visit) const;
    std::pair<std::optional<ZCIndexPath>, unsigned> dragTargetForPoint(QPointF point, const ZCDragInfo& info,
                                                                       DropPosition& position);
    void setDragTargetPath(const std::optional<ZCIndexPath>& path, DropPosition position, unsigned mask);
    void clearDragTarget();
    void resetSpringloadTimer();
    void springloadTimerFired();
    std::optional<QVariant> readDropData(const QMimeData& data, QString& type) const;

    ZCLayerListViewDelegate* m_delegate = nullptr;
    ZCLayerListContentView* m_contentView = nullptr;
    QWidget* m_headerView = nullptr;
    std::shared_ptr<ZCLayerListLayer> m_rootLayer;
    QScrollBar* m_scroller = nullptr;
    bool m_contentLayerBuilt = false;
    double m_scrollOffset = 0;
    double m_scrollLineIncrement = 16;
    double m_contentsHeight = 0;
    ZCListItems m_arrangedContents;
    ZCIndexPathSet m_visibleRowPaths;
    double m_subrowIndentation = 0;
    double m_dragRowHeight = 16;
    QString m_localDragType;
    ZCIndexPathSet m_selectionIndexPaths;
    std::optional<ZCIndexPath> m_lastSelection;
    ZCListObject* m_contentsController = nullptr;
    std::string m_contentsControllerKeyPath;
    platform::ObserverToken m_controllerToken;
    std::map<ZCListObject*, platform::ObserverToken> m_childObservers;
    LayerPtr m_backgroundLayer;
    QColor m_backgroundColor, m_inactiveBackgroundColor;
    std::string m_childrenKeyPath;
    QString m_autosaveName;
    QMenu* m_menu = nullptr;
    ActionItems* m_menuItems = nullptr;
    std::unique_ptr<QMenu> m_shownMenu;

    bool m_allowsEmptySelection = false;
    bool m_allowsMultipleSelection = false;
    bool m_autohidesScroller = true;
    bool m_acceptsFirstResponder = true;
    bool m_sublistsHaveShadows = false;
    bool m_canReorderContents = false;
    bool m_verticalMotionCanBeginDrag = true;
    bool m_removeSelectsNextItem = false;
    bool m_expandedRowsKeepHeader = false;
    bool m_headerVisible = true;
    bool m_isFirstResponder = false;
    bool m_isDragging = false;
    bool m_cancelDrag = false;
    bool m_isSettingContents = false;
    bool m_keypressCancelled = false;

    // Visibility pass bookkeeping.
    bool m_inVisibilityPass = false;
    bool m_visibilityAgain = false;
    bool m_heightsChanged = false;
    double m_rowHeightEstimate = 0;
    std::shared_ptr<platform::Timer> m_removeHiddenTimer;
    // Each lets go of kRetireStep entries and answers how many are left.
    std::vector<std::function<size_t()>> m_retired;
    std::shared_ptr<platform::Timer> m_retireTimer;
    // The first slice is on its way to the next run-loop turn.
    bool m_retirePosted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    template <typename T> void retireVector(std::vector<T> entries);
    // Maps the room reserved for the top level; stopped before that room is freed or moved.
    ZCPageWarmer m_pageWarmer;
    void releaseRetiredItems();

    std::vector<ZCLayerListLayer*> m_dirtyLevels;
    std::unique_ptr<MouseState> m_mouse;
    std::unique_ptr<LayerDelegate> m_plainDrawer;
    QPointF m_pointer{-1, -1};
    bool m_scrollerShown = false;
    bool m_scrollerWarming = false;
    std::vector<TrackingRecord> m_trackingAreas;

    CurrentEvent m_currentEvent;
    std::vector<std::shared_ptr<platform::Timer>> m_expandTimers;
    void exposeRows(const ZCIndexPathSet& paths);
    void openExpansionTransaction(bool animate, bool collapsing);

    QStringList m_receivedDragTypes;
    bool m_useSpringloadedDrags = false;
    bool m_collapseAfterSpringloadedDrags = false;
    QImage m_dragImage;
    QSizeF m_dragOffset;
    ZCDragSession* m_dragSession = nullptr;
    ZCIndexPathSet m_dragIndexPaths;
    std::optional<ZCIndexPath> m_dragTarget;
    DropPosition m_dragTargetPosition = DropPosition::Between;
    unsigned m_dragOperationMask = 0;
    ZCIndexPathSet m_springloadOpenedRows;
    std::shared_ptr<platform::Timer> m_springloadTimer;
    QPoint m_dragStartLocation;
    bool m_wasLocalDrag = false;
    std::optional<std::pair<QPoint, QPoint>> m_lastSlideBack;

    std::shared_ptr<platform::Timer> m_editTimer;
    std::shared_ptr<ZCListRow> m_editRow;
    QLineEdit* m_editor = nullptr;
    double m_editWidth = 0;
};
