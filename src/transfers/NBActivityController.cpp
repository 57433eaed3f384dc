// SPDX-License-Identifier: MIT
#include "NBActivityController.h"

#include "ActionItems.h"
#include "LocalizedStrings.h"
#include "MainThreadProxy.h"
#include "NBActivityViewRow.h"
#include "NBEngine.h"
#include "NBEngineDoor.h"
#include "NBServerNetwork.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "WindowFrameKeeper.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QMenu>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// Runs the activity window, with a list of the active server's operations on one tab and a
// transcript of the traffic of all servers on the other. Engine events arrive in batches through
// doorEvents, which refreshes single rows at once and leaves rebuilding the list to a repeating
// timer that runs only while there is work. Transcript lines come through the Listener, are
// masked, gathered in m_pending and written to the text view by one posted flush. The find actions
// reach this object through its own responder chain, where implements, validate and perform answer
// for them. Whether the window is open is kept in the user defaults and used at the next start.
constexpr const char* kVisibleKey = "NBActivityViewVisible";

struct FindItem {
    const char* action;
    const char* title;
    QKeySequence shortcut;
};
// The action names are compared again in implements() and validate(), so a new entry needs a rule
// in validate() or it stays disabled.
const FindItem kFindItems[] = {
    {"findNext:", "Find Next", QKeySequence(Qt::CTRL | Qt::Key_G)},
    {"findPrevious:", "Find Previous", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
    {"takeFindStringFromSelection:", "Use Selection for Find", QKeySequence(Qt::CTRL | Qt::Key_E)},
    {"jumpToSelection:", "Jump to Selection", QKeySequence(Qt::CTRL | Qt::Key_J)},
};

QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

const QTextCharFormat& incomingFormat() {
    // Built at the first flush rather than at load time, because fonts need the running
    // QApplication.
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(11);
        f.setFont(font);
        return f;
    }();
    return format;
}

const QTextCharFormat& outgoingFormat() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        QFont font;
        font.setPointSize(11);
        font.setBold(true);
        f.setFont(font);
        return f;
    }();
    return format;
}

} // namespace

// Receives the lines on the main thread; forgets the window when it goes away.
class NBActivityController::Listener : public NBTranscriptListener {
public:
    explicit Listener(NBActivityController* owner) : m_owner(owner) {}
    // Others may hold the listener longer than the window lives; after this call, lines that still
    // arrive are dropped.
    void detach() { m_owner = nullptr; }
    void appendOutgoingTranscript(const std::string& line) override {
        if (m_owner)
            m_owner->appendOutgoingTranscript(line);
    }
    void appendIncomingTranscript(const std::string& line) override {
        if (m_owner)
            m_owner->appendIncomingTranscript(line);
    }
    void flush() {
        if (m_owner)
            m_owner->flushTranscript();
    }

private:
    NBActivityController* m_owner;
};

// Kept apart from the controller so that one object can serve as both the list's delegate and the
// window's event filter.
class NBActivityController::Delegate : public ZCLayerListViewDelegate, public QObject {
public:
    explicit Delegate(NBActivityController& owner) : m_owner(owner) {}
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item,
                                                         const ZCIndexPath& path) override {
        auto* entry = dynamic_cast<NBActivityViewRow::Item*>(item.get());
        if (!entry)
            return nullptr;
        auto row = NBActivityViewRow::rowForOperation(entry->operation());
        row->setIndexPath(path);
        return row;
    }
    void layerListViewRowWillBecomeVisible(ZCLayerListView&, ZCListRow& row) override {
        if (auto* activity = dynamic_cast<NBActivityViewRow*>(&row))
            activity->prepareForDisplay();
    }
    // Only observes: the event is passed on, so activation and closing go their normal way.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_owner.m_window) {
            if (event->type() == QEvent::WindowActivate)
                m_owner.windowDidBecomeKey();
            else if (event->type() == QEvent::Close)
                m_owner.windowWillClose();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    NBActivityController& m_owner;
};

NBActivityController::NBActivityController(NBEngine& engine, std::function<NBServer*()> activeServer)
    : m_engine(engine), m_loop(engine.runLoop()), m_defaults(engine.defaults()),
      m_activeServer(std::move(activeServer)), m_listener(std::make_shared<Listener>(this)),
      m_delegate(std::make_unique<Delegate>(*this)) {
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(loc("Activity"));
    m_window->resize(420, 360);
    // True when a saved frame was restored; placeIfNeverFramed then leaves the window where it is.
    m_framed = (new WindowFrameKeeper(m_window, m_engine.defaults(), "activity"))->restore();
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    auto* switchRow = new QHBoxLayout();
    switchRow->addStretch(1);
    m_switcher = new QButtonGroup(m_window);
    int column = 0;
    for (const char* title : {"Activity", "Transcript"}) {
        auto* button = new QPushButton(loc(title), m_window);
        button->setCheckable(true);
        // The ids 0 and 1 match the page order in m_tabView; switcherClicked relies on that.
        m_switcher->addButton(button, column++);
        switchRow->addWidget(button);
    }
    switchRow->addStretch(1);
    layout->addLayout(switchRow);
    m_tabView = new QStackedWidget(m_window);
    m_list = new ZCLayerListView();
    m_list->setDelegate(m_delegate.get());
    m_list->setBackgroundColor(Qt::white);
    m_tabView->addWidget(m_list);
    m_transcript = new QPlainTextEdit();
    m_transcript->setReadOnly(true);
    // Appends are never undone; an undo history would double the text kept.
    m_transcript->setUndoRedoEnabled(false);
    m_transcript->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_tabView->addWidget(m_transcript);
    layout->addWidget(m_tabView, 1);
    QObject::connect(m_switcher, &QButtonGroup::idClicked, m_window, [this](int id) { switcherClicked(id); });
    // This window has a chain of its own whose first responder is always the controller, so the
    // find actions come here wherever the keyboard focus is.
    m_chain.setFirstResponderProvider([this]() -> Responder* { return this; });
    m_actionItems = new ActionItems(m_chain, m_window);
    for (const FindItem& item : kFindItems) {
        QAction* action =
            m_actionItems->makeAction(Action::named(item.action), loc(item.title), m_window, item.shortcut);
        // Added to the window as well, so that the shortcuts work without the context menu being
        // open.
        m_window->addAction(action);
        m_findItems.push_back(action);
    }
    // Ctrl+W closes the window, as the desktop's other windows close; the
    // menu bar's Close Window belongs to the main window.
    auto* closing = new QAction(m_window);
    closing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    closing->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(closing, &QAction::triggered, m_window, [this] { m_window->close(); });
    m_window->addAction(closing);
    // The transcript's menu: the text view's own items, then the find items.
    m_transcript->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_transcript, &QWidget::customContextMenuRequested, m_transcript, [this](QPoint at) {
        // The caller owns the standard menu, so it is deleted after exec() returns. The find
        // actions are only lent to it and survive.
        std::unique_ptr<QMenu> menu(m_transcript->createStandardContextMenu(at));
        menu->addSeparator();
        for (QAction* action : m_findItems)
            menu->addAction(action);
        // Brings the enabled states up to date just before the menu shows them.
        validateFindItems();
        menu->exec(m_transcript->viewport()->mapToGlobal(at));
    });
    QObject::connect(m_transcript, &QPlainTextEdit::selectionChanged, m_window,
                     [this] { validateFindItems(); });
    // Must follow the creation of the action items and the pages, since it selects a page and
    // validates the find actions.
    switcherClicked(0);
    m_window->installEventFilter(m_delegate.get());
    m_doorToken = engine.door().addObserver([this](const NBEngineEventBatch& batch) { doorEvents(batch); });
    // Queues that exist already are attached here; later ones are picked up when a queue event
    // arrives.
    attachTranscripts();
    if (m_defaults.boolForKey(kVisibleKey)) {
        placeIfNeverFramed();
        m_window->show();
        // A window reopened at start-up goes behind the others instead of covering them.
        m_window->lower();
    }
}

// Cuts off every source of callbacks before the widgets go: engine events, transcript lines, then
// the timer, whose handler captures this. The event filter is removed before the window is
// deleted, so a close event during deletion cannot record the window as closed by the user.
NBActivityController::~NBActivityController() {
    m_doorToken.reset();
    m_listener->detach();
    if (m_updateTimer)
        m_updateTimer->invalidate();
    m_list->setDelegate(nullptr);
    m_window->removeEventFilter(m_delegate.get());
    delete m_window;
}

void NBActivityController::placeIfNeverFramed() {
    if (m_framed)
        return;
    // Never placed before: the window manager may put it anywhere, even partly off screen.
    QWidget* over = QApplication::activeWindow();
    // This window is no use as its own reference, so null is passed when it is the active one.
    WindowFrameKeeper::placeOver(m_window, over != m_window ? over : nullptr);
    m_framed = true;
}

void NBActivityController::showWindow() {
    placeIfNeverFramed();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Called directly as well, so that the window is recorded as open even if the desktop does not
    // activate it.
    windowDidBecomeKey();
}

std::shared_ptr<NBTranscriptListener> NBActivityController::transcriptListener() const {
    return m_listener;
}

// Covers every server, not only the active one. It may be called at any time: m_attached gives
// each queue its transcript once, and a server without a queue is passed over and looked at again
// on the next call.
void NBActivityController::attachTranscripts() {
    for (NBServer* server : m_engine.servers()) {
        const auto& queue = m_engine.networkOf(server).operationQueue();
        if (!queue || !m_attached.insert(queue.get()).second)
            continue;
        // The proxy brings the lines to the main thread, which lets m_pending and m_flushPosted do
        // without a lock.
        queue->setTranscript(NBTranscript::onMainThread(m_listener, platform::MainThreadProxy(m_loop)));
    }
}

// Replaces everything after the command: "AUTHINFO PASS abc" becomes "AUTHINFO PASS xxx". Text
// before the command is kept.
std::string NBActivityController::maskedLine(const std::string& line) {
    static const std::string command = "AUTHINFO PASS";
    const auto at = line.find(command);
    if (at == std::string::npos)
        return line;
    const std::string rest = line.substr(at + command.size());
    // These endings hold no password; leaving them alone keeps the difference between a masked, an
    // empty and a missing one visible.
    if (rest == " xxx" || rest == " <empty>" || rest == " <nil>")
        return line;
    return line.substr(0, at) + command + " xxx";
}

void NBActivityController::appendOutgoingTranscript(const std::string& line) {
    append(maskedLine(line), true);
}

void NBActivityController::appendIncomingTranscript(const std::string& line) {
    append(maskedLine(line), false);
}

void NBActivityController::append(std::string line, bool outgoing) {
    m_pending.push_back(PendingLine{outgoing, std::move(line)});
    if (m_flushPosted)
        return;
    // A line at a time costs a text-view edit each; a busy connection sends
    // thousands between two frames, so they go in together.
    m_flushPosted = true;
    // Held weakly, so a flush still waiting in the loop does not keep the listener alive or reach
    // a destroyed controller.
    std::weak_ptr<Listener> listener = m_listener;
    m_loop.post([listener] {
        if (auto alive = listener.lock())
            alive->flush();
    });
}

void NBActivityController::flushTranscript() {
    // Cleared before the early return too; otherwise no later line would post a flush again.
    m_flushPosted = false;
    if (m_pending.empty())
        return;
    QScrollBar* bar = m_transcript->verticalScrollBar();
    // Must be read before inserting, because new text raises the maximum. A user who has scrolled
    // up is left at that place.
    const bool following = bar->value() == bar->maximum();
    // A cursor separate from the view's own, so inserting does not replace what the user has
    // selected.
    QTextCursor cursor(m_transcript->document());
    cursor.movePosition(QTextCursor::End);
    // Groups the insertions and the cut into one edit, so the view lays the text out once.
    cursor.beginEditBlock();
    // Runs of lines in one direction go in as one text: its line feeds
    // become the document's line breaks.
    QString run;
    bool runOutgoing = m_pending.front().outgoing;
    const auto insertRun = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, runOutgoing ? outgoingFormat() : incomingFormat());
        run.clear();
    };
    // Outgoing A followed by incoming B and C makes two insertions, "A" and "\nB\nC". The line
    // feed goes before each line but the first, so the text does not end in an empty line.
    for (const PendingLine& line : m_pending) {
        if (line.outgoing != runOutgoing) {
            insertRun();
            runOutgoing = line.outgoing;
        }
        const QString text = QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size()));
        if (m_transcriptLength > 0 || !run.isEmpty())
            run += QLatin1Char('\n');
        run += text;
        // Counts one character per line for the line break. "AB" and "C" give 3 + 2 = 5, one more
        // than the 4 characters of "AB\nC", so the count is above zero even after a single empty
        // line.
        m_transcriptLength += static_cast<size_t>(text.size()) + 1;
    }
    insertRun();
    m_pending.clear();
    // Runs after the last insertion, since the count already includes every pending line and the
    // cut relies on that text being in the document.
    truncateIfNeeded();
    cursor.endEditBlock();
    if (following)
        bar->setValue(bar->maximum());
}

void NBActivityController::truncateIfNeeded() {
    // The cut is made as if after every line; cuts from the start commute
    // with appends at the end, so they are summed and made at once.
    size_t cut = 0;
    // With a limit of 100 and a cut of 40, for example, a length of 190 goes to 150, 110 and 70,
    // so 120 characters are removed in one go. The cut goes by characters and may fall inside a
    // line.
    while (m_transcriptLength > kTranscriptLimit) {
        cut += kTranscriptCut;
        m_transcriptLength -= kTranscriptCut;
    }
    if (cut == 0)
        return;
    QTextCursor cursor(m_transcript->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

QString NBActivityController::transcriptText() {
    // Writes the pending lines first, so the text is complete. The flush already posted then finds
    // nothing to do, or takes newer lines a little early.
    flushTranscript();
    return m_transcript->toPlainText();
}

// The active server is asked for on each call, so a change of server shows at the next refresh.
// Callers must expect null.
std::shared_ptr<NBNetworkOperationQueue> NBActivityController::queue() const {
    NBServer* server = m_activeServer ? m_activeServer() : nullptr;
    if (!server)
        return nullptr;
    return m_engine.networkOf(server).operationQueue();
}

void NBActivityController::doorEvents(const NBEngineEventBatch& batch) {
    // Only noted here and handled after the loop, so a batch with many queue events costs one
    // update.
    bool queueChanged = false;
    for (const auto& event : batch) {
        if (std::holds_alternative<NBQueueEvent>(event)) {
            queueChanged = true;
        } else if (const auto* op = std::get_if<NBOperationEvent>(&event)) {
            for (const auto& row : m_list->visibleRows())
                if (auto* activity = dynamic_cast<NBActivityViewRow*>(row.get());
                    activity && activity->operation() == op->operation)
                    activity->update();
        }
    }
    if (queueChanged) {
        // Comes first so that a queue created by this change has its transcript even if it belongs
        // to another server.
        attachTranscripts();
        updateQueue();
    }
}

// Starts or stops the refresh timer. An empty queue clears the list at once, while new work
// appears only when the timer fires, so operations that finish within kRefreshInterval may never
// be listed.
void NBActivityController::updateQueue() {
    auto q = queue();
    const size_t running = q ? q->runningOperations().size() : 0;
    const size_t queued = q ? q->queuedOperations().size() : 0;
    if (running == 0 && queued == 0) {
        if (m_updateTimer) {
            m_updateTimer->invalidate();
            m_updateTimer.reset();
        }
        m_list->setArrangedContents({});
        return;
    }
    if (!m_updateTimer)
        m_updateTimer =
            m_loop.scheduledTimer(kRefreshInterval, true, [this](platform::Timer&) { doUpdate(); });
}

// Rebuilds the list with running operations before queued ones.
void NBActivityController::doUpdate() {
    auto q = queue();
    ZCListItems items;
    if (q) {
        for (const auto& list : {q->runningOperations(), q->queuedOperations()})
            for (const auto& op : list)
                items.push_back(std::make_shared<NBActivityViewRow::Item>(op));
    }
    m_list->setArrangedContents(items);
    // Rows that stay on screen may get no new call through the delegate, so the visible ones are
    // prepared and updated here.
    for (const auto& row : m_list->visibleRows())
        if (auto* activity = dynamic_cast<NBActivityViewRow*>(row.get())) {
            activity->prepareForDisplay();
            activity->update();
        }
    if (m_updateTimer)
        m_updateTimer->setFireDate(m_loop.clock().now() + kRefreshInterval);
}

// Also called by the constructor, where no click has checked the button yet. Any column other than
// 1 shows the activity list.
void NBActivityController::switcherClicked(int column) {
    if (auto* button = m_switcher->button(column))
        button->setChecked(true);
    m_tabView->setCurrentIndex(column == 1 ? 1 : 0);
    if (m_actionItems)
        validateFindItems();
}

void NBActivityController::validateFindItems() {
    for (QAction* action : m_findItems)
        m_actionItems->validateItem(action);
}

bool NBActivityController::implements(Action action) const {
    for (const FindItem& item : kFindItems)
        if (action == Action::named(item.action))
            return true;
    return false;
}

// The find actions work on the transcript only, so they are all disabled on the activity tab. Next
// and previous ask the find panel and stay disabled while it has no such callback; the other two
// need selected text.
bool NBActivityController::validate(Action action, ActionValidation&) {
    if (selectedTab() != 1)
        return false;
    if (action == Action::named("findNext:") || action == Action::named("findPrevious:"))
        return m_findPanel.validateFindPreviousNext && m_findPanel.validateFindPreviousNext();
    if (action == Action::named("takeFindStringFromSelection:") ||
        action == Action::named("jumpToSelection:"))
        return m_transcript->textCursor().hasSelection();
    return false;
}

// Does nothing until a find panel has been connected; the panel is handed the transcript view to
// work on.
void NBActivityController::perform(Action action, void*) {
    if (m_findPanel.perform && implements(action))
        m_findPanel.perform(action, m_transcript);
}

int NBActivityController::selectedTab() const {
    return m_tabView->currentIndex();
}

// Stores the open state on each activation and asks for the find actions again, because the find
// panel's answer may have changed while another window was in use.
void NBActivityController::windowDidBecomeKey() {
    m_defaults.setBool(true, kVisibleKey);
    validateFindItems();
}

void NBActivityController::windowWillClose() {
    m_defaults.setBool(false, kVisibleKey);
}
