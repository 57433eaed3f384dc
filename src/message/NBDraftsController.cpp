// SPDX-License-Identifier: MIT
#include "NBDraftsController.h"

#include "NBApplicationServices.h"
#include "NBDraftsListRow.h"
#include "NBPersonalitySettings.h"
#include "NBPostMessage.h"
#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"

#include <QEvent>
#include <QKeyEvent>

// Fills a list view with the application's drafts and turns clicks and keys on it into actions.
// The drafts observer calls reload(), which wraps each draft in an item, and the list asks this
// delegate for the row of an item. Deleting goes the other way: the selected messages are handed
// to the application, and the list is left alone until the observer reports the change. The
// window's activation is watched to tell the rows whether they are key.
NBDraftsController::NBDraftsController(const NBMessageComposerController::Context& composers)
    : m_composers(composers) {
    m_listView = new ZCLayerListView();
    m_listView->resize(400, 600);
    m_listView->setDelegate(this);
    m_listView->setAllowsEmptySelection(true);
    m_listView->setAllowsMultipleSelection(true);
    m_listView->setAutohidesScroller(true);
    m_listView->setAcceptsFirstResponder(true);
    m_listView->setCanReorderContents(false);
    m_listView->setRemoveSelectsNextItem(true);
    m_listView->setBackgroundColor(Qt::white);
    m_listView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_listView->installEventFilter(this);
    if (m_composers.app)
        m_draftsToken = m_composers.app->addObserver(
            NBApplicationServices::kDraftMessagesKey, "DraftsUpdated",
            platform::KeyValueObservingOptions::New,
            [this](const platform::KeyValueChange&, const std::string&) { reload(); });
    reload();
}

NBDraftsController::~NBDraftsController() {
    // The observer's callback holds a bare this and uses the list, so it is dropped before either
    // goes away.
    m_draftsToken = {};
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    // The window may have taken the list and deleted it already.
    if (m_listView) {
        m_listView->removeEventFilter(this);
        // Cleared before the delete so that the list cannot call its delegate while it is being
        // destroyed.
        m_listView->setDelegate(nullptr);
        delete m_listView.data();
    }
}

QWidget* NBDraftsController::view() {
    return m_listView;
}

void NBDraftsController::focusList() {
    m_listView->setFocus();
    QWidget* window = m_listView->window();
    // A widget without a parent is its own window, and the list already has this filter, so only a
    // separate enclosing window is observed. When the list has moved to another window, the filter
    // moves with it.
    if (window != m_listView && window != m_observedWindow) {
        if (m_observedWindow)
            m_observedWindow->removeEventFilter(this);
        m_observedWindow = window;
        m_observedWindow->installEventFilter(this);
    }
    // A window that is already active sends no activation event, so the rows are told here as
    // well.
    windowKeyStateChanged();
}

void NBDraftsController::reload() {
    ZCListItems items;
    if (m_composers.app)
        for (const auto& draft : m_composers.app->draftMessages())
            items.push_back(std::make_shared<NBDraftsListRow::Item>(draft));
    // Placed at once: the list lays rows out from its bottom, so sliding them
    // after a draft is added moves rows that stay put and draws them over each other.
    TransactionScope quiet(true);
    m_listView->setArrangedContents(items);
    // A row copies its message's texts only in update(), so a row that the list has kept would go
    // on showing the old ones.
    for (const auto& row : m_listView->allRows())
        if (auto* draftRow = dynamic_cast<NBDraftsListRow*>(row.get()))
            draftRow->update();
}

void NBDraftsController::deleteSelection() {
    // Holds the messages by shared pointer, so they stay alive while the removal leads to a reload
    // that replaces the items.
    std::vector<std::shared_ptr<NBPostMessage>> drafts;
    for (const auto& item : m_listView->selectedObjects())
        if (auto* draft = dynamic_cast<NBDraftsListRow::Item*>(item.get()))
            drafts.push_back(draft->message());
    if (!drafts.empty() && m_composers.app)
        m_composers.app->removeDraftMessages(drafts);
}

NBMessageComposerController* NBDraftsController::draftMessageDoubleClicked(NBDraftsListRow& row) {
    auto* composer =
        NBMessageComposerController::composerControllerForPostMessage(m_composers, row.message());
    if (composer) {
        // A composer that was already open may lie behind other windows, so it is also raised and
        // activated.
        composer->show();
        composer->raise();
        composer->activateWindow();
    }
    return composer;
}

void NBDraftsController::windowKeyStateChanged() {
    // Both must hold: with the focus in another pane of the active window the rows are not key.
    const bool key = m_listView->window()->isActiveWindow() && m_listView->isFirstResponder();
    for (const auto& row : m_listView->visibleRows())
        row->setIsKey(key);
}

std::shared_ptr<ZCListRow>
NBDraftsController::layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item, const ZCIndexPath&) {
    auto* draft = dynamic_cast<NBDraftsListRow::Item*>(item.get());
    if (!draft)
        return nullptr;
    platform::UserDefaults* defaults = m_composers.defaults;
    // The row calls this at each update, so a changed set of personalities shows after the next
    // reload. It captures the defaults pointer, which must outlive the row.
    auto row = std::make_shared<NBDraftsListRow>([defaults]() -> std::optional<std::string> {
        if (!defaults)
            return std::nullopt;
        const auto personalities = NBPersonalitySettings(*defaults).personalities();
        // With none or several there is no only name, and the row then names the sender of each
        // draft that has one.
        if (personalities.size() != 1)
            return std::nullopt;
        return personalities.front().fullName;
    });
    row->setMessage(draft->message());
    // Holds a bare this, so no row may be clicked once the controller is gone.
    row->setDoubleClickHandler([this](NBDraftsListRow& clicked) { draftMessageDoubleClicked(clicked); });
    return row;
}

std::optional<double> NBDraftsController::layerListViewHeightOfRowForItem(ZCLayerListView&,
                                                                          const ZCListItem&) {
    return NBDraftsListRow::kHeight;
}

std::optional<ZCIndexPathSet> NBDraftsController::layerListViewValidateSelection(ZCLayerListView&,
                                                                                 const ZCIndexPathSet&) {
    return std::nullopt;
}

// Serves two watched objects: the list for its keys and the window for its activation. A delete
// key is consumed here, while window events are passed on so that the window still handles them.
bool NBDraftsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            deleteSelection();
            return true;
        }
    }
    if (watched == m_observedWindow &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        windowKeyStateChanged();
    return QObject::eventFilter(watched, event);
}
