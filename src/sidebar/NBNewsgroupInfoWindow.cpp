// SPDX-License-Identifier: MIT
#include "NBNewsgroupInfoWindow.h"

#include "HUDCloseButton.h"
#include "NBBubbleView.h"
#include "NBNewsgroupInfoContentView.h"
#include "NBSourceListController.h"
#include "RunLoop.h"
#include "ZCLayerListView.h"
#include "Timer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

// Shows the newsgroup editor in a bubble-shaped window beside a sidebar row and stores its edits
// when it closes or moves to another node. The sidebar drives it through the two callbacks set in
// attachTo(): one switches the node if needed and calls runInWindow(), the other calls
// fadeClose(). Closing hides the window only after a short delay, and m_pendingClose holds that
// timer so that showing the window again or destroying it can cancel the hide. Arrow offset, mask
// and position depend on each other, so the offset is set first.
NBNewsgroupInfoWindow::NBNewsgroupInfoWindow(NBSourceListController& sidebar,
                                             NBApplicationServices& application,
                                             platform::UserDefaults& defaults, platform::RunLoop& loop)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_sidebar(sidebar), m_loop(loop) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("newsgroupInfoWindow"));
    m_bubbleView = new NBBubbleView(this);
    m_infoView = new NBNewsgroupInfoContentView(sidebar, application, defaults, m_bubbleView);
    // The editor needs its final size here: the close button, the bubble and the window are all
    // measured from it.
    m_infoView->adjustSize();
    auto* close = new HUDCloseButton(m_infoView);
    close->setCloseHandler([this] { fadeClose(); });
    close->move(m_infoView->width() - close->sizeHint().width() - 4, 4);
    const QSize editor = m_infoView->size();
    m_infoView->move(18, 2);
    // 26 is the 18 on the left plus 8 on the right, and 18 is 2 above plus 16 below: a 300 x 400
    // editor gives a 326 x 418 window.
    m_bubbleView->setGeometry(0, 0, editor.width() + 26, editor.height() + 18);
    resize(editor.width() + 26, editor.height() + 18);
    setWindowOpacity(0);
}

NBNewsgroupInfoWindow::~NBNewsgroupInfoWindow() {
    // The timer's callback captures this, so it must not fire once the window is gone.
    if (m_pendingClose)
        m_pendingClose->invalidate();
}

NBNewsgroupInfoWindow* NBNewsgroupInfoWindow::install(NBSourceListController& sidebar,
                                                      NBApplicationServices& application,
                                                      platform::UserDefaults& defaults,
                                                      platform::RunLoop& loop) {
    auto* window = new NBNewsgroupInfoWindow(sidebar, application, defaults, loop);
    // The flags are passed along because setParent() without them would turn the window into an
    // ordinary child widget.
    if (sidebar.listView())
        window->setParent(sidebar.listView(), window->windowFlags());
    window->attachTo(sidebar);
    return window;
}

void NBNewsgroupInfoWindow::attachTo(NBSourceListController& sidebar) {
    sidebar.setInfoPopoverPresenter(
        [this, &sidebar](NBSourceListNewsgroupNode* node, QPointF location, double offset) {
            // Edits are stored while the editor still holds the old node. For the same node
            // nothing is stored or reloaded, so the fields keep what was typed.
            if (m_infoView->node().get() != node) {
                applyChanges();
                setNewsgroupNode(node);
            }
            QWidget* window = sidebar.listView() ? sidebar.listView()->window() : nullptr;
            runInWindow(window, location, offset);
        },
        m_infoView->height());
    sidebar.setInfoPopoverCloser([this] { fadeClose(); });
}

// A non-null node must already be owned by a shared_ptr, as shared_from_this() requires; null
// leaves the editor without a node.
void NBNewsgroupInfoWindow::setNewsgroupNode(NBSourceListNewsgroupNode* node) {
    m_infoView->setNode(node ? std::static_pointer_cast<NBSourceListNewsgroupNode>(node->shared_from_this())
                             : nullptr);
}

void NBNewsgroupInfoWindow::applyChanges() {
    m_infoView->applyChanges();
}

// The arrow offset counts upwards from the editor's bottom edge, 16 above the window's: at height
// 418 and offset 200 the tip is at y 202.
QPointF NBNewsgroupInfoWindow::arrowTip() const {
    return QPointF(8, height() - (16 + m_bubbleView->arrowOffset()));
}

// Without a parent, location is taken as a global position. If no screen contains the point, the
// parent's screen sets the limits.
void NBNewsgroupInfoWindow::updateLocation(QPointF location, QWidget* parent) {
    const QPointF global = parent ? QPointF(parent->mapToGlobal(location.toPoint())) : location;
    QPoint origin(int(global.x() - 10 - arrowTip().x()), int(global.y() - arrowTip().y()));
    QScreen* screen = QGuiApplication::screenAt(global.toPoint());
    if (!screen && parent)
        screen = parent->screen();
    if (screen) {
        // A row near a screen edge would put part of the popover off the
        // screen: move it back on and let the arrow slide so that it still
        // points at the row, as far as the arrow's range allows.
        const QRect available = screen->availableGeometry();
        // The inner max keeps the clamp's range valid when the window is taller than the screen;
        // it then sits at the top edge.
        const int top = std::clamp(origin.y(), available.top(),
                                   std::max(available.top(), available.bottom() + 1 - height()));
        if (top != origin.y()) {
            const double content = m_infoView->height();
            // Moving the window up by 38 lowers the offset by 38, which puts the tip 38 further
            // down in the window and so at the same height on the screen. The limits keep the
            // arrow 24 from the editor's ends, or in the middle if the editor is under 48 high.
            const double offset = m_bubbleView->arrowOffset() + (top - origin.y());
            m_bubbleView->setArrowOffset(
                std::clamp(offset, std::min(24.0, content / 2), std::max(content - 24, content / 2)));
            origin.setY(top);
            updateShape();
        }
    }
    move(origin);
}

void NBNewsgroupInfoWindow::updateShape() {
    // Without a compositing window manager the see-through corners of a
    // translucent window show black: the window takes the bubble's shape,
    // its light bands and shadow included.
    const QPainterPath bubble =
        NBBubbleView::pathForContentRect(QRectF(m_infoView->geometry()), m_bubbleView->arrowOffset());
    QPainterPath shape = bubble.translated(0, -2).united(bubble).united(bubble.translated(0, 8));
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// Cancels a waiting close first, or it would hide the window just shown. The offset comes before
// updateLocation(), which reads it through arrowTip() and renews the mask only if the arrow
// slides.
void NBNewsgroupInfoWindow::runInWindow(QWidget* parent, QPointF location, double arrowOffset) {
    if (m_pendingClose)
        m_pendingClose->invalidate();
    m_pendingClose.reset();
    m_bubbleView->setArrowOffset(arrowOffset);
    updateShape();
    updateLocation(location, parent);
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    setWindowOpacity(1);
}

void NBNewsgroupInfoWindow::fadeClose() {
    // Taking the focus ends an edit in a field, so the value is applied.
    setFocus(Qt::OtherFocusReason);
    applyChanges();
    setWindowOpacity(0);
    // A second call while a close is waiting starts the delay afresh, so the sidebar is told once.
    if (m_pendingClose)
        m_pendingClose->invalidate();
    m_pendingClose = m_loop.performAfterDelay(0.1, [this] {
        // Cleared first, so isClosePending() is already false when the sidebar is told.
        m_pendingClose.reset();
        hide();
        m_sidebar.groupInfoWindowClosed();
    });
}

bool NBNewsgroupInfoWindow::isClosePending() const {
    return m_pendingClose && m_pendingClose->isValid();
}

void NBNewsgroupInfoWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        fadeClose();
        return;
    }
    QWidget::keyPressEvent(event);
}
