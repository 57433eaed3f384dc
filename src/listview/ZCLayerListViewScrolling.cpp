// SPDX-License-Identifier: MIT
// Layout of the list view's subviews, its scroller and scrolling, the visible
// rows, point/row/rectangle conversion, display-order walks and hover tracking.
#include "AnimationClock.h"
#include "Log.h"
#include "RunLoop.h"
#include "Transaction.h"
#include "QuietTransactionScope.h"
#include "TransactionScope.h"
#include "ZCLayerListContentView.h"
#include "ZCLayerListSubcontentsLayer.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewState.h"
#include "ZCListHeaderView.h"
#include "ZCListRow.h"
#include "ZCListScroller.h"

#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The empty path stands for the root level, and the loops that climb through parents stop at it.
ZCIndexPath parentOf(const ZCIndexPath& path) {
    return path.indexPathByRemovingLastIndex().value_or(ZCIndexPath());
}

} // namespace

double ZCLayerListView::contentViewHeight() const {
    return m_contentView->height();
}

// ---- Subviews

void ZCLayerListView::resizeSubviews() {
    QRect content = rect();
    if (m_headerView && m_headerVisible) {
        int hh = m_headerView->height();
        m_headerView->setGeometry(0, 0, width(), hh);
        content.setTop(content.top() + hh);
    }
    // A header taller than the widget would leave a negative height: 20 points with a 24-point
    // header gives -4.
    if (content.height() < 0)
        content.setHeight(0);
    if (m_scroller && m_scrollerShown) {
        int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The scroller takes its width from the right edge of the rows: a list 300 wide with a
        // 16-wide bar leaves 284 for the content. Its height never drops below 16, even when the
        // content has none.
        m_scroller->setGeometry(width() - w, content.y(), w, std::max(content.height(), 16));
        content.setWidth(std::max(0, content.width() - w));
    }
    m_contentView->setGeometry(content);
    // The root list takes the content width from here; the content view's
    // own layers must not resize it again when its resize event comes later.
    m_contentView->syncRootSize();
    auto* header = dynamic_cast<ZCListHeaderView*>(m_headerView);
    if (header && header->cornerViewWidth() != width() - content.width()) {
        // Columns end where the rows do, never under the scroller; the rows'
        // cells follow at once, so the header does too.
        TransactionScope quiet(true);
        header->setCornerViewWidth(width() - content.width());
    }
    // The root hangs from the top of the content view, so a changed content height moves it.
    setRootPosition();
}

void ZCLayerListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once, and apart from the events that bring the scroller in.
    if (!m_scrollerWarming) {
        m_scrollerWarming = true;
        // Runs once control is back in the event loop. Passing this as the context drops the call
        // if the list is destroyed first.
        QTimer::singleShot(0, this, [this] { warmScrollerDrawing(); });
    }
}

void ZCLayerListView::warmScrollerDrawing() {
    // The style draws its first scroller in several milliseconds (its caches,
    // the painter's helper threads), later ones in a fraction of one. One is
    // drawn here, off screen, so that a list that first outgrows its view
    // (the first screen of rows a user waits for) does not pay for it.
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 1000);
    bar.setPageStep(100);
    // The minimum of 100 keeps the image from having no height when the list itself has none yet.
    bar.resize(bar.sizeHint().width(), std::max(height(), 100));
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar.render(&image);
}

// Places the root's top edge, with y growing upwards. A view 400 high at offset 100 puts the top
// at 500, so 100 points of contents lie above the view.
void ZCLayerListView::setRootPosition() {
    TransactionScope quiet(true);
    m_rootLayer->setPosition(QPointF(0, contentViewHeight() + m_scrollOffset));
}

// Brings the scroller and the offset in line with m_contentsHeight, so callers set that first. A
// view without height takes the second branch, as if the contents fitted.
void ZCLayerListView::sizeToContents() {
    double h = contentViewHeight(), c = m_contentsHeight;
    if (h > 0 && h < c) {
        if (!m_scroller) {
            m_scroller = new ZCListScroller(Qt::Vertical, this);
            m_scroller->hide();
            // In Qt this signal reports user actions and is not emitted by setValue, so the list's
            // own updates do not come back as scrolling.
            connect(m_scroller, &QScrollBar::actionTriggered, this,
                    [this](int action) { scrollerAction(action); });
        }
        if (!m_scrollerShown) {
            m_scrollerShown = true;
            m_scroller->show();
            resizeSubviews();
            // Read again because resizeSubviews has just set the content view's geometry.
            h = contentViewHeight();
        }
        adjustScrollerToContents();
        // Pulls the offset back after the contents shrink: with 900 points of contents in a
        // 400-point view, 600 becomes 500.
        if (m_scrollOffset > c - h)
            m_scrollOffset = c - h;
    } else {
        m_scrollOffset = 0;
        if (m_autohidesScroller && m_scroller && m_scrollerShown) {
            m_scrollerShown = false;
            m_scroller->hide();
            resizeSubviews();
        }
    }
    if (m_expandedRowsKeepHeader)
        m_rootLayer->setScrollTop(m_scrollOffset, false);
    setRootPosition();
}

void ZCLayerListView::adjustScrollerToContents() {
    if (!m_scroller)
        return;
    double h = contentViewHeight(), c = m_contentsHeight;
    // Keeps listeners from taking the range and value changes below for scrolling.
    QSignalBlocker block(m_scroller);
    // The scroller counts in points: its range is what can be scrolled, its page the visible height.
    if (h >= c) {
        m_scroller->setRange(0, 0);
        m_scroller->setValue(0);
    } else {
        // Rounded up so that a fractional remainder still counts: contents of 1000.5 in a view of
        // 400 give a range of 0 to 601.
        m_scroller->setRange(0, static_cast<int>(std::ceil(c - h)));
        m_scroller->setPageStep(static_cast<int>(h));
        m_scroller->setSingleStep(static_cast<int>(m_scrollLineIncrement));
        m_scroller->setValue(static_cast<int>(m_scrollOffset));
    }
}

// ---- Scrolling

void ZCLayerListView::setScrollOffset(double value, bool animate) {
    // The offset is frozen while an editor is open; scrollerAction puts the slider back for the
    // same reason.
    if (m_editor)
        return;
    double h = contentViewHeight(), c = m_contentsHeight;
    double v = value;
    // Limits the offset to what can be scrolled. With a view of 400 and contents of 1000, 750
    // becomes 600 and -30 becomes 0; contents shorter than the view stay at 0.
    if (v < 0 || h > c)
        v = 0;
    else
        v = std::min(v, c - h);
    // Offsets set here are whole points, rounded down so that they cannot pass the limit.
    m_scrollOffset = std::floor(v);
    QuietTransactionScope quiet(!animate);
    m_rootLayer->setPosition(QPointF(0, h + m_scrollOffset));
    if (m_expandedRowsKeepHeader)
        m_rootLayer->setScrollTop(m_scrollOffset, animate);
    adjustScrollerToContents();
    // Comes last because the visible rows are worked out from the offset just stored.
    updateVisibleRowPaths();
}

void ZCLayerListView::scrollWheel(double deltaY) {
    // A positive delta moves towards the top of the list, eight points for each unit;
    // setScrollOffset handles both ends.
    setScrollOffset(m_scrollOffset - 8 * deltaY);
}

void ZCLayerListView::scrollerAction(int action) {
    double h = contentViewHeight(), c = m_contentsHeight;
    if (m_editor) {
        m_scroller->setSliderPosition(static_cast<int>(m_scrollOffset));
        return;
    }
    switch (action) {
    case QAbstractSlider::SliderPageStepSub:
        pageUpWithAnimation(false);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        pageDownWithAnimation(false);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        setScrollOffset(m_scrollOffset - m_scrollLineIncrement);
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        setScrollOffset(m_scrollOffset + m_scrollLineIncrement);
        break;
    case QAbstractSlider::SliderMove:
        // Maps the slider's rounded-up range back onto the real one: at 601 of 601 with 600.5
        // points to scroll, the result is 600.5, rounded down to 600.
        if (c > h)
            setScrollOffset(
                std::floor(m_scroller->sliderPosition() / std::max(1.0, std::ceil(c - h)) * (c - h)));
        break;
    default:
        break;
    }
    // Qt has already moved the slider position by its own step but not yet applied it as the
    // value. Overwriting it here makes the bar follow the offset the list really took.
    m_scroller->setSliderPosition(static_cast<int>(m_scrollOffset));
}

void ZCLayerListView::pageUpWithAnimation(bool animate) {
    double page = contentViewHeight();
    // The pinned row covers the top of the view, so the page is shortened by its height and no
    // rows are skipped beneath it. A topRow of -1 means there is none.
    if (m_expandedRowsKeepHeader && m_rootLayer->topRow() != -1)
        page -= m_rootLayer->rowHeight(m_rootLayer->topRow());
    setScrollOffset(m_scrollOffset - page, animate);
}

void ZCLayerListView::pageDownWithAnimation(bool animate) {
    double page = contentViewHeight();
    if (m_expandedRowsKeepHeader) {
        // The bottom-left of the visible area in root coordinates.
        double y = m_contentsHeight - m_scrollOffset - contentViewHeight();
        std::optional<ZCIndexPath> path = m_rootLayer->rowPathAtY(y);
        // A path longer than one index lies in a sublist, whose top-level row will be pinned after
        // the scroll. A 400-point view with a 20-point row then moves by 380.
        if (path && path->length() > 1)
            page -= m_rootLayer->rowHeight(static_cast<RowIndex>(path->indexes()[0]));
    }
    setScrollOffset(m_scrollOffset + page, animate);
}

// Finds a row, or an object within a row's subcontents. It returns the distance from the top of
// the contents to the upper edge, fills rect in root coordinates, and sets pinned to the height a
// pinned row may cover. For a path that leads nowhere it returns 0 and leaves rect as the caller
// passed it.
double ZCLayerListView::positionInRoot(const ZCIndexPath& path, QRectF& rect, double& pinned) const {
    pinned = 0;
    ZCIndexPath rowPath = path;
    ZCLayerListSubcontentsLayer* sub = nullptr;
    ZCListRow* subRow = nullptr;
    if (!hasRowAtIndexPath(path) && path.length() > 1) {
        // An object of a subcontents row.
        ZCIndexPath parent = parentOf(path);
        std::shared_ptr<ZCListRow> row = rowAtIndexPath(parent);
        if (row && (sub = row->subcontents())) {
            subRow = row.get();
            rowPath = parent;
        }
    }
    ZCLayerListLayer* level = sublistAtIndexPath(parentOf(rowPath));
    if (!level || rowPath.isEmpty())
        return 0;
    auto i = static_cast<RowIndex>(*rowPath.lastIndex());
    if (i >= level->rowCount())
        return 0;
    ZCListRow* made = level->madeRowAt(i);
    // A row that has been made can stand away from its layout place, so its actual position is
    // preferred.
    double rowY = made ? made->position().y() : level->rowY(i);
    if (sub) {
        QRectF r = sub->rectOfObjectAtIndex(*path.lastIndex());
        // The object's rectangle is relative to its row, so the row's y is added to reach the
        // level's coordinates.
        rect = QRectF(r.x(), r.y() + subRow->position().y(), r.width(), r.height());
    } else {
        rect = QRectF(0, rowY, level->bounds().width(), level->rowHeight(i));
    }
    // Adds the position of each enclosing sublist on the way up: for {2,5,1} those of {2,5} and
    // {2}. The root is left out, as the result is in its coordinates.
    for (ZCIndexPath p = parentOf(rowPath); !p.isEmpty(); p = parentOf(p)) {
        if (ZCLayerListLayer* sublist = sublistAtIndexPath(p))
            rect.translate(sublist->position().x(), sublist->position().y());
    }
    // A row inside a sublist may lie under its pinned top-level row.
    if (rowPath.length() >= 2 && m_expandedRowsKeepHeader)
        pinned = m_rootLayer->rowHeight(static_cast<RowIndex>(rowPath.indexes()[0]));
    // With y growing upwards, QRectF's bottom() is the upper edge on screen. In a root 1000 high,
    // a row at y 880 with height 20 gives 1000 - 900 = 100.
    double top = m_rootLayer->frame().height() - rect.bottom();
    return top;
}

void ZCLayerListView::scrollToRowAtIndexPath(const ZCIndexPath& path) {
    QRectF rect;
    double pinned = 0;
    double top = positionInRoot(path, rect, pinned);
    double bottom = top + rect.height();
    // Scrolls as little as needed. A row above the view, or under the pinned row, is brought just
    // below that row; one past the lower end is aligned with it, so a bottom at 520 in a 400-point
    // view gives offset 120. A row in full view causes no scrolling.
    if (m_scrollOffset > top - pinned)
        setScrollOffset(top - pinned, true);
    else if (m_scrollOffset + contentViewHeight() < bottom)
        setScrollOffset(bottom - contentViewHeight(), true);
}

void ZCLayerListView::centerRowAtIndexPathIfHidden(const ZCIndexPath& path, bool animate) {
    QRectF rect;
    double pinned = 0;
    double top = positionInRoot(path, rect, pinned);
    double bottom = top + rect.height();
    double h = contentViewHeight();
    // A row already in full view, clear of the pinned row, stays where it is.
    if (m_scrollOffset <= top - pinned && m_scrollOffset + h >= bottom)
        return;
    // With nothing pinned, a row from 500 to 520 in a 400-point view has its middle at 510 and
    // gives offset 310.
    double middle = (top + bottom) / 2;
    setScrollOffset(std::floor(middle - (h - pinned) * 0.5), animate);
}

// ---- Visible rows

std::pair<ZCLayerListView::RowIndex, ZCLayerListView::RowIndex> ZCLayerListView::rangeOfVisibleRows() const {
    // The view's top edge in root coordinates; b below is its lower edge. With a root of 1000,
    // offset 100 and a view of 400 they are 900 and 500. The result is the first top-level row and
    // a count, not an end index.
    double v = m_rootLayer->bounds().height() - m_scrollOffset;
    RowIndex n = m_rootLayer->rowCount();
    RowIndex i = m_rootLayer->firstRowReaching(v);
    if (i >= n)
        return {0, n};
    double b = v - contentViewHeight();
    RowIndex end = m_rootLayer->firstRowBelow(i, b);
    return {i, end - i};
}

void ZCLayerListView::updateVisibleRowPaths() {
    // Making rows or resizing can lead back here. The inner call only leaves a note, and the
    // running pass then goes round again.
    if (m_inVisibilityPass) {
        m_visibilityAgain = true;
        return;
    }
    if (m_arrangedContents.empty()) {
        setVisibleRowPaths(ZCIndexPathSet());
        return;
    }
    m_inVisibilityPass = true;
    // Read before the scopes below change the setting; it decides whether leaving rows are kept
    // for an animation.
    bool disabled = Transaction::disableActions();
    // Each round can make new rows whose heights change the layout and thus the visible range.
    // Four rounds bound the work if it does not settle.
    for (int round = 0; round < 4; ++round) {
        m_visibilityAgain = false;
        m_heightsChanged = false;
        auto [start, count] = rangeOfVisibleRows();
        std::optional<ZCIndexPath> first = m_rootLayer->childIndexPathAtRow(start);
        // One past the last visible top-level row. Comparing against it also admits everything
        // inside earlier rows: with an end of {7}, {6,3} still counts.
        ZCIndexPath end = ZCIndexPath(static_cast<uint64_t>(start + count));
        QRectF r(0, 0, m_contentView->width(), contentViewHeight());
        std::vector<ZCIndexPath> found;
        auto add = [&](const ZCIndexPath& p) {
            // Adds the ancestors too, so a visible child brings its parent rows with it even when
            // those are scrolled out.
            for (uint64_t len = 1; len <= p.length(); ++len) {
                auto idx = p.indexes();
                found.push_back(ZCIndexPath(std::vector<uint64_t>(idx.begin(), idx.begin() + len)));
            }
        };
        if (m_expandedRowsKeepHeader && first && m_rootLayer->rowIsExpanded(start)) {
            found.push_back(*first);
            double pinnedY = m_rootLayer->madeRowAt(start) ? m_rootLayer->madeRowAt(start)->position().y()
                                                           : m_rootLayer->rowY(start);
            // The part of the view taken by the pinned row, less one point. With the view's top at
            // 900 and the row at y 880 it is 19, so a 400-point rectangle keeps its lower 381 and
            // rows hidden behind the pinned one are not counted.
            double cut = m_contentsHeight - m_scrollOffset - pinnedY - 1;
            r.setHeight(std::max(0.0, r.height() - cut));
            first = pathOfExposedRowAfter(*first, false);
        }
        for (std::optional<ZCIndexPath> p = first; p && p->compare(end) < 0;
             p = pathOfExposedRowAfter(*p, false)) {
            if (rectOfRowAtIndexPath(*p).intersects(r))
                add(*p);
            if (ZCLayerListSubcontentsLayer* sub = subcontentsAt(*p)) {
                std::shared_ptr<ZCListRow> row = rowAtIndexPath(*p);
                QRectF rowRect = rectOfRowAtIndexPath(*p);
                // The walk steps over rows only, so the objects inside a row are tested here one
                // by one.
                for (uint64_t k = 0, n = sub->subcontentsCount(); k < n; ++k) {
                    QRectF o = sub->rectOfObjectAtIndex(k).translated(0, rowRect.y());
                    if (o.intersects(r))
                        found.push_back(p->indexPathByAddingIndex(k));
                }
            }
        }
        ZCIndexPathSet set(std::move(found));
        {
            TransactionScope scope;
            if (disabled) {
                m_rootLayer->setRowsAtIndexPathsVisible(set.paths());
                setVisibleRowPaths(set);
            } else {
                Transaction::setDisableActions(true);
                // Rows leaving the view stay attached while they move out.
                ZCIndexPathSet all = set.united(m_visibleRowPaths);
                m_rootLayer->setRowsAtIndexPathsVisible(all.paths());
                setVisibleRowPaths(all);
                // A newer pass replaces the pending cleanup, so rows still moving are not removed
                // by a timer meant for an earlier animation.
                if (m_removeHiddenTimer)
                    m_removeHiddenTimer->invalidate();
                double duration = Transaction::animationDuration();
                m_removeHiddenTimer = platform::RunLoop::main().performAfterDelay(
                    duration, [this] { removeHiddenRows(); }, this);
            }
        }
        if (m_heightsChanged) {
            // Rows made for the first time were not as high as estimated.
            TransactionScope quiet(true);
            // The set is taken over before the layout, so that levels marked during it are kept
            // for a later round.
            auto dirty = std::move(m_dirtyLevels);
            m_dirtyLevels.clear();
            m_isSettingContents = true;
            for (ZCLayerListLayer* level : dirty)
                level->layoutToRootWithAnimation(false);
            m_isSettingContents = false;
            m_contentsHeight = m_rootLayer->frame().height();
            sizeToContents();
            continue;
        }
        if (!m_visibilityAgain)
            break;
    }
    m_inVisibilityPass = false;
}

// With actions disabled, updateVisibleRowPaths takes its exact branch and drops the rows that were
// kept only for the animation.
void ZCLayerListView::removeHiddenRows() {
    m_removeHiddenTimer = nullptr;
    TransactionScope quiet(true);
    updateVisibleRowPaths();
}

void ZCLayerListView::setVisibleRowPaths(const ZCIndexPathSet& paths) {
    // Observers hear of real changes only. The tracking areas are rebuilt regardless, because
    // scrolling moves rows even when the set stays the same.
    if (!(paths == m_visibleRowPaths)) {
        willChangeValue(ZCLayerListViewVisibleRowPathsName);
        m_visibleRowPaths = paths;
        didChangeValue(ZCLayerListViewVisibleRowPathsName);
    }
    updateTrackingAreas();
}

std::vector<std::shared_ptr<ZCListRow>> ZCLayerListView::visibleRows() const {
    std::vector<std::shared_ptr<ZCListRow>> out;
    for (const ZCIndexPath& p : m_visibleRowPaths) {
        // The visible set also holds paths of subcontents objects, which have no row of their own.
        if (!hasRowAtIndexPath(p))
            continue;
        if (auto row = rowAtIndexPath(p))
            out.push_back(std::move(row));
    }
    return out;
}

// ---- Geometry

std::optional<ZCIndexPath> ZCLayerListView::indexPathAtPoint(QPointF point, bool clampToRows) {
    double c = m_rootLayer->bounds().height();
    // Converts to root coordinates by subtracting the root's lower edge. With a view of 400,
    // offset 100 and contents of 1000 that edge is at -500, so a point at 400 becomes 900.
    double y = point.y() - (contentViewHeight() + m_scrollOffset - c);
    // Below the last row. Clamping picks the last exposed row here and the first row for points
    // above the contents.
    if (y < 0)
        return clampToRows ? lastExposedPath() : std::nullopt;
    if (y >= c) {
        if (!clampToRows || m_rootLayer->rowCount() == 0)
            return std::nullopt;
        return ZCIndexPath(uint64_t{0});
    }
    std::optional<ZCIndexPath> path = m_rootLayer->rowPathAtY(y);
    if (!path)
        return std::nullopt;
    std::shared_ptr<ZCListRow> row = rowAtIndexPath(*path);
    if (row) {
        if (ZCLayerListSubcontentsLayer* sub = row->subcontents()) {
            // A hit on an object inside the row gives the longer path; elsewhere in the row the
            // row's own path is returned.
            if (std::optional<uint64_t> index = sub->indexAtPoint(row->convertPointFrom(point, nullptr)))
                return path->indexPathByAddingIndex(*index);
        }
    }
    return path;
}

QRectF ZCLayerListView::rectOfRowAtIndexPath(const ZCIndexPath& path) const {
    QRectF rect;
    double pinned = 0;
    positionInRoot(path, rect, pinned);
    // Moves from root to content view coordinates. With contents of 1000, a view of 400 and offset
    // 100 the shift is -500, so a row at y 880 lands at 380, touching the view's top. An unknown
    // path gives a rectangle without size, which intersects nothing.
    rect.translate(0, -(m_contentsHeight - contentViewHeight() - m_scrollOffset));
    return rect;
}

QRectF ZCLayerListView::frameOfRowAtIndexPath(const ZCIndexPath& path) const {
    QRectF r = rectOfRowAtIndexPath(path);
    // The upper edge, bottom() in layer coordinates, becomes the top-left corner in the list
    // widget's own coordinates.
    QPointF topLeft = m_contentView->pos() + m_contentView->widgetPoint(QPointF(r.x(), r.bottom()));
    return QRectF(topLeft, r.size());
}

// ---- Display order

std::optional<ZCIndexPath> ZCLayerListView::pathOfExposedRowAfter(const ZCIndexPath& q,
                                                                  bool includeSubcontents) {
    // Goes down first: the next row after an open one is its first child. An open row with no
    // children falls through to the climb.
    if (rowAtIndexPathIsExpanded(q)) {
        ZCLayerListLayer* sub = sublistAtIndexPath(q);
        if (sub && sub->rowCount() > 0)
            return q.indexPathByAddingIndex(0);
    } else if (includeSubcontents) {
        if (ZCLayerListSubcontentsLayer* sub = subcontentsAt(q); sub && sub->subcontentsCount() > 0)
            return q.indexPathByAddingIndex(0);
    }
    ZCIndexPath cur = q;
    // Looks for a next sibling and, failing that, for the parent's. From {2,4}, the last of five
    // rows, it climbs to {2} and returns {3} if the root has such a row. Past the very last row
    // the result is empty.
    while (!cur.isEmpty()) {
        uint64_t i = *cur.lastIndex();
        cur = parentOf(cur);
        uint64_t length = 0;
        if (ZCLayerListLayer* level = sublistAtIndexPath(cur)) {
            length = static_cast<uint64_t>(level->rowCount());
        } else if (ZCLayerListSubcontentsLayer* sub = includeSubcontents ? subcontentsAt(cur) : nullptr) {
            length = sub->subcontentsCount();
        } else {
            platform::conditionFailed("index path should point to sublist or subcontents layer");
        }
        if (i + 1 < length)
            return cur.indexPathByAddingIndex(i + 1);
    }
    return std::nullopt;
}

std::optional<ZCIndexPath> ZCLayerListView::pathOfExposedRowBefore(const ZCIndexPath& q) {
    if (q.isEmpty())
        return std::nullopt;
    uint64_t last = *q.lastIndex();
    // A first child is preceded by its parent, and the first top-level row by nothing.
    if (last == 0) {
        if (q.length() == 1)
            return std::nullopt;
        return parentOf(q);
    }
    // Starts at the previous sibling and goes down to its last exposed row: before {3} comes {2,4}
    // if {2} is open with five rows. Subcontents objects are included here without a flag to leave
    // them out.
    ZCIndexPath candidate = parentOf(q).indexPathByAddingIndex(last - 1);
    while (rowAtIndexPathIsExpanded(candidate)) {
        ZCLayerListLayer* sub = sublistAtIndexPath(candidate);
        if (!sub || sub->rowCount() == 0) {
            platform::conditionFailed("expecting sublist to not be empty");
            return std::nullopt;
        }
        candidate = candidate.indexPathByAddingIndex(static_cast<uint64_t>(sub->rowCount() - 1));
    }
    if (ZCLayerListSubcontentsLayer* sub = subcontentsAt(candidate); sub && sub->subcontentsCount() > 0)
        return candidate.indexPathByAddingIndex(sub->subcontentsCount() - 1);
    return candidate;
}

std::optional<ZCIndexPath> ZCLayerListView::lastExposedPath() const {
    ZCLayerListLayer* level = m_rootLayer.get();
    std::optional<ZCIndexPath> path;
    // Follows the last row of each open level downwards. An open row with an empty sublist is
    // itself the answer, and an empty list gives no path.
    while (level && level->rowCount() > 0) {
        RowIndex last = level->rowCount() - 1;
        path = level->childIndexPathAtRow(last);
        if (!level->rowIsExpanded(last))
            break;
        level = level->sublistAtRowIndex(last);
    }
    return path;
}

// ---- Hover tracking

void ZCLayerListView::updateTrackingAreas() {
    QPointF pointer = m_contentView->pos() + m_contentView->widgetPoint(m_pointer);
    for (TrackingRecord& area : m_trackingAreas) {
        // The owner is held weakly, as its row may be gone by the time the areas are replaced.
        LayerPtr owner = area.owner.lock();
        // New records start as not entered, so a row the pointer is still in gets an exit first;
        // the next mouse move then enters it again and the calls stay paired.
        if (owner && area.inside && area.rect.contains(pointer)) {
            if (auto* row = dynamic_cast<ZCListRow*>(owner.get()))
                row->layerMouseExited(owner->convertPointFrom(m_pointer, nullptr), area.userInfo);
        }
    }
    m_trackingAreas.clear();
    if (!m_contentLayerBuilt)
        return;
    QRectF content(0, 0, m_contentView->width(), contentViewHeight());
    for (const std::shared_ptr<ZCListRow>& row : visibleRows()) {
        if (!row->superlayer())
            continue;
        QRectF inRow = m_contentView->rootLayer().convertRectTo(content, row.get());
        for (const ZCListRow::TrackingArea& a : row->trackingAreasInRect(inRow)) {
            QRectF r = row->convertRectTo(a.rect, &m_contentView->rootLayer());
            QPointF topLeft = m_contentView->pos() + m_contentView->widgetPoint(QPointF(r.x(), r.bottom()));
            // An area without an owner of its own reports to the row that supplied it.
            Layer* owner = a.owner ? a.owner : row.get();
            m_trackingAreas.push_back(
                TrackingRecord{QRectF(topLeft, r.size()), owner->weak_from_this(), a.userInfo, false});
        }
    }
}

void ZCLayerListView::mouseMoved(QPointF point) {
    m_pointer = point;
    QPointF inList = m_contentView->pos() + m_contentView->widgetPoint(point);
    for (TrackingRecord& area : m_trackingAreas) {
        bool inside = area.rect.contains(inList);
        // Rows are told only when the pointer crosses an edge, not on each move within an area.
        if (inside == area.inside)
            continue;
        // Stored before the owner is looked up, so the record stays right even when there is no
        // row left to tell.
        area.inside = inside;
        LayerPtr owner = area.owner.lock();
        auto* row = dynamic_cast<ZCListRow*>(owner.get());
        if (!row)
            continue;
        QPointF local = owner->convertPointFrom(point, nullptr);
        if (inside)
            row->layerMouseEntered(local, area.userInfo);
        else
            row->layerMouseExited(local, area.userInfo);
    }
}
