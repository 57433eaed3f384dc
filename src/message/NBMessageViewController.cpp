// SPDX-License-Identifier: MIT
#include "NBMessageViewController.h"

#include "NBDatabaseObjectID.h"
#include "NBEngine.h"
#include "Log.h"
#include "NBFile.h"
#include "NBFlatThreadView.h"
#include "NBItemListServices.h"
#include "NBApplicationServices.h"
#include "NBSourceListServices.h"
#include "NBMessageLoadOperation.h"
#include "NBMessageView.h"
#include "NBMessageWindowController.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBServerNetwork.h"
#include "NBThreadOverviewView.h"
#include "TextEncoding.h"
#include "UserDefaults.h"
#include "ZCGradientView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPrintDialog>
#include <QApplication>
#include <QPrinter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// True opens a thread as stacked messages, false as the overview. Both show methods write it, and
// showThread() reads it to pick the view.
constexpr const char kFlatThreadViewSelected[] = "NBFlatThreadViewSelected";

// Gives the part after the last dot with ASCII letters lowered: "a.tar.GZ" gives "gz", and a name
// without a dot gives an empty string.
std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return ext;
}

// A window opened by the user comes in front as the active one. raise()
// alone is not enough: a window manager that guards focus maps a window that
// does not ask for activation beneath the active one, and a raise sent before
// the window is managed is lost. Qt asks for it once the window is mapped.
void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

// Builds the pane from top to bottom: a thread header with navigation buttons and switcher, then a
// stack holding the single article, the thread overview and the flat thread view. Last it
// subscribes to the engine's events, so that loads started later can report their progress.
NBMessageViewController::NBMessageViewController(NBEngine& engine, NBItemListServices* itemList)
    : m_engine(engine), m_itemList(itemList) {
    // The default queuer sends an operation to the network of its server and ignores one without a
    // server. It is set before the flat thread view is made, since that view is handed a copy of
    // it below.
    m_queuer = [&engine](NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
        if (server)
            engine.networkOf(server).queueOperation(op);
    };
    // Created without a parent: the destructor deletes it, and with it the child widgets built
    // here.
    m_pane = new QWidget;
    auto* layout = new QVBoxLayout(m_pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_threadHeaderView = new ZCGradientView(m_pane);
    m_threadHeaderView->setStartingColor(QColor::fromRgbF(244 / 255.f, 244 / 255.f, 244 / 255.f),
                                         QColor::fromRgbF(220 / 255.f, 220 / 255.f, 220 / 255.f));
    m_threadHeaderView->setFixedHeight(44);
    auto* header = new QHBoxLayout(m_threadHeaderView);
    header->setContentsMargins(10, 4, 10, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_threadSubjectText = new QLabel(m_threadHeaderView);
    QFont bold = m_threadSubjectText->font();
    bold.setBold(true);
    m_threadSubjectText->setFont(bold);
    m_threadInfoText = new QLabel(m_threadHeaderView);
    texts->addWidget(m_threadSubjectText);
    texts->addWidget(m_threadInfoText);
    header->addLayout(texts, 1);
    const char* titles[3] = {"\u25B2", "\u25BC", "\u21B0"};
    const char* tips[3] = {"Previous article", "Next article", "Parent article"};
    // The index is the segment number that threadNavigationButtonClicked() and
    // isNavigationEnabled() work with: 0 previous, 1 next, 2 parent. The pane is the context of
    // the connection, so the link to this controller ends when the pane is deleted.
    for (int i = 0; i < 3; ++i) {
        m_navigation[i] = new QToolButton(m_threadHeaderView);
        m_navigation[i]->setText(QString::fromUtf8(titles[i]));
        m_navigation[i]->setToolTip(QString::fromUtf8(tips[i]));
        QObject::connect(m_navigation[i], &QToolButton::clicked, m_pane,
                         [this, i] { threadNavigationButtonClicked(i); });
        header->addWidget(m_navigation[i]);
    }
    header->addSpacing(8);
    const char* segments[2] = {"Overview", "Messages"};
    for (int i = 0; i < 2; ++i) {
        m_switcher[i] = new QToolButton(m_threadHeaderView);
        m_switcher[i]->setText(QString::fromUtf8(segments[i]));
        m_switcher[i]->setCheckable(true);
        QObject::connect(m_switcher[i], &QToolButton::clicked, m_pane,
                         [this, i] { overviewMessagesSwitcherClicked(i); });
        header->addWidget(m_switcher[i]);
    }
    layout->addWidget(m_threadHeaderView);

    auto folder = engine.folders().cacheFolder();
    // Without a cache folder the view folder stays empty too; joining the parts anyway would give
    // "/view" at the file system root.
    std::string viewFolder = folder.path.empty() ? std::string() : folder.path + "/view";
    m_contentPane = new QStackedWidget(m_pane);
    m_messageView = new NBMessageView(m_contentPane, viewFolder);
    m_messageView->setCachePath(folder.path);
    m_contentPane->addWidget(m_messageView);

    m_overviewScroll = new QScrollArea(m_contentPane);
    m_overviewScroll->setWidgetResizable(true);
    m_overviewScroll->setFrameShape(QFrame::NoFrame);
    m_overviewScroll->setBackgroundRole(QPalette::Base);
    QPalette white = m_overviewScroll->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_overviewScroll->setPalette(white);
    m_threadOverviewView = new NBThreadOverviewView;
    m_threadOverviewView->setAction([this](NBThreadOverviewView&) { overviewViewClicked(); });
    // setWidget() takes ownership, which is why the overview, like the flat view below, is created
    // without a parent.
    m_overviewScroll->setWidget(m_threadOverviewView);
    m_contentPane->addWidget(m_overviewScroll);

    m_flatScroll = new QScrollArea(m_contentPane);
    m_flatScroll->setWidgetResizable(true);
    m_flatScroll->setFrameShape(QFrame::NoFrame);
    m_flatThreadView = new NBFlatThreadView(nullptr, viewFolder);
    m_flatThreadView->setOperationQueuer(m_queuer);
    m_flatScroll->setWidget(m_flatThreadView);
    m_contentPane->addWidget(m_flatScroll);
    m_contentPane->setCurrentWidget(m_messageView);
    layout->addWidget(m_contentPane, 1);
    // No thread is set yet, so the header starts hidden and the navigation buttons disabled.
    setThreadHeaderVisible(false);
    validateThreadNavigationButton();

    // The door reports on other operations too. Comparing with m_loadOperation keeps a load that
    // has since been replaced from changing the status of its successor.
    m_doorToken = engine.door().addObserver([this](const NBEngineEventBatch& events) {
        for (const auto& event : events) {
            const auto* op = std::get_if<NBOperationEvent>(&event);
            if (!op || !m_loadOperation || op->operation != m_loadOperation)
                continue;
            if (op->changed & NBOperationEvent::kStatusText)
                setLoadStatus(op->statusText);
            // An ended load is let go and its status cleared. Later events for it in the same
            // batch then fail the check above.
            if (!op->endings.empty()) {
                m_loadOperation.reset();
                setLoadStatus(std::nullopt);
            }
        }
    });
}

NBMessageViewController::~NBMessageViewController() {
    // The observer holds this controller and reaches into its members, so its token is given up
    // before anything is torn down.
    m_doorToken = {};
    delete m_pane;
}

QWidget* NBMessageViewController::messagePaneView() {
    return m_pane;
}

// Shows the one selected item by its type: an article, a thread, or a file whose name ends in nfo
// or txt. No selection, several items or another type empties the article view.
void NBMessageViewController::showSelection() {
    NBItemListServices::ObjectList selected;
    if (m_itemList)
        selected = m_itemList->selectedObjects();
    if (selected.size() != 1) {
        setCurrentMessage(nullptr);
        return;
    }
    const NBRef<NBDatabaseObject>& item = selected.front();
    if (auto message = refCast<NBMessage>(item)) {
        // The thread already held is passed on, so its header and navigation stay in place while
        // the article changes.
        showMessage(message, m_thread);
    } else if (auto thread = refCast<NBMessageThread>(item)) {
        showThread(thread);
    } else if (auto file = refCast<NBFile>(item)) {
        std::string ext = extensionOf(file->name());
        if (ext == "nfo" || ext == "txt")
            showFile(file);
        else
            setCurrentMessage(nullptr);
    } else {
        setCurrentMessage(nullptr);
    }
}

// The flat thread view queues its own loads, so it must get the new queuer as well.
void NBMessageViewController::setOperationQueuer(OperationQueuer queuer) {
    m_queuer = std::move(queuer);
    m_flatThreadView->setOperationQueuer(m_queuer);
}

// Derived from the stack's current page, so there is no second record of the mode that could drift
// from what is on screen.
NBMessageViewController::Content NBMessageViewController::shownContent() const {
    QWidget* shown = m_contentPane->currentWidget();
    if (shown == m_overviewScroll)
        return Content::Overview;
    if (shown == m_flatScroll)
        return Content::FlatThread;
    return Content::Message;
}

void NBMessageViewController::swapView(QWidget* view) {
    if (m_contentPane->currentWidget() != view)
        m_contentPane->setCurrentWidget(view);
}

// Sets both buttons, which also corrects the toggle a checkable button makes by itself when
// clicked. A segment of -1 clears both, as for a single article.
void NBMessageViewController::selectSwitcherSegment(int segment) {
    for (int i = 0; i < 2; ++i)
        m_switcher[i]->setChecked(i == segment);
}

int NBMessageViewController::selectedSwitcherSegment() const {
    for (int i = 0; i < 2; ++i)
        if (m_switcher[i]->isChecked())
            return i;
    return -1;
}

// Shows one article and sees to its load: a running load that covers it is kept, a cached article
// is read at once, and anything else is queued. The overload with a thread wraps this one.
void NBMessageViewController::showMessage(const NBRef<NBMessage>& message, bool withThreadHeader) {
    if (!message)
        return;
    setThreadHeaderVisible(withThreadHeader);
    swapView(m_messageView);
    // Enabled here without a look at the thread; the overload taking a thread narrows this
    // afterwards.
    for (auto* button : m_navigation)
        button->setEnabled(true);
    selectSwitcherSegment(-1);
    m_messageView->setCurrentMessage(message);
    // The cache folder belongs to the newsgroup, so it is set before the decoder is made for the
    // load below.
    if (auto group = message->newsgroup()) {
        auto folder = m_engine.folders().cacheFolderForNewsgroup(group->name());
        m_messageView->setCachePath(folder.path);
    }
    // A load may cover several messages, as one for file parts does. If this message is among
    // them, a second load would repeat the work, so the running one goes on.
    if (m_loadOperation) {
        const auto& messages = m_loadOperation->messages();
        if (std::find(messages.begin(), messages.end(), message) != messages.end())
            return;
        // This does not clear m_loadOperation. If the new article is cached, the cancelled load
        // stays there until its ending is reported or another load replaces it.
        m_loadOperation->cancel();
    }
    auto op = NBMessageLoadOperation::loadOperationForMessage(message, m_messageView->makeDecoder());
    // A fully cached article is handled in this call, with no queue, loading indicator or status.
    if (op->allMessagesCached()) {
        op->run();
    } else {
        auto group = message->newsgroup();
        startLoad(op, group ? group->server() : nullptr);
    }
    // Set again because the load may have run in the meantime, or startLoad() may have emptied the
    // text.
    m_messageView->setCurrentMessage(message);
}

// The order matters: the thread comes first because the button states depend on it, and the
// buttons are validated last because showMessage() enables all three and sets the article whose
// place is looked up.
void NBMessageViewController::showMessage(const NBRef<NBMessage>& message,
                                          const NBRef<NBMessageThread>& thread) {
    setThread(thread);
    showMessage(message, static_cast<bool>(thread));
    validateThreadNavigationButton();
}

// The operation is stored and watched before it is queued. The observer ignores operations other
// than m_loadOperation, so one that started earlier could lose its first events.
void NBMessageViewController::startLoad(const std::shared_ptr<NBMessageLoadOperation>& op, NBServer* server) {
    m_messageView->showLoadingIndicator(true);
    m_messageView->setStyledText({});
    replaceLoadOperation(op);
    m_engine.door().watchOperation(op);
    if (m_queuer)
        m_queuer(server, op);
}

// The old status text described the previous load, so it is cleared along with the change. A null
// operation just drops the current one.
void NBMessageViewController::replaceLoadOperation(std::shared_ptr<NBMessageLoadOperation> op) {
    m_loadOperation = std::move(op);
    setLoadStatus(std::nullopt);
}

// The handler runs only on a real change, and after the new value is stored, so a handler that
// reads the status back sees the new text.
void NBMessageViewController::setLoadStatus(std::optional<std::string> status) {
    if (status == m_loadStatus)
        return;
    m_loadStatus = std::move(status);
    if (m_loadStatusHandler)
        m_loadStatusHandler(m_loadStatus);
}

// Loads the articles behind a file's parts as one operation and shows the first as the current
// message. The thread is dropped, since a file belongs to none here.
void NBMessageViewController::showFile(const NBRef<NBFile>& file) {
    if (!file)
        return;
    auto parts = file->parts();
    // A file without parts counts as a broken precondition, not as a file with nothing to show.
    if (parts.empty())
        platform::conditionFailed("file has no parts!");
    setThread(nullptr);
    setThreadHeaderVisible(false);
    swapView(m_messageView);
    std::vector<NBRef<NBMessage>> messages;
    // Null parts are skipped, so the list can be shorter than the file's parts or even empty, in
    // which case no load starts.
    for (const auto& part : parts)
        if (part)
            messages.push_back(NBMessage::messageWithMessageID(part->messageid()));
    if (messages.empty())
        return;
    m_messageView->setCurrentMessage(messages.front());
    auto op = NBMessageLoadOperation::loadOperationForFileParts(messages, m_messageView->makeDecoder());
    // Must come before startLoad(), which overwrites the pointer needed to cancel the old load.
    if (m_loadOperation)
        m_loadOperation->cancel();
    auto group = file->newsgroup();
    startLoad(op, group ? group->server() : nullptr);
}

// The thread is set first because showFlatThreadView() passes m_thread on to its view.
void NBMessageViewController::showThread(const NBRef<NBMessageThread>& thread) {
    setThread(thread);
    if (platform::UserDefaults::standard().boolForKey(kFlatThreadViewSelected))
        showFlatThreadView();
    else
        showThreadOverview();
    // Handed over in both modes: the switcher calls showThreadOverview(), which does not set the
    // thread itself.
    m_threadOverviewView->setThread(thread);
    // Read after the new thread is set. The scroll area resizes its widget, and the minimum height
    // makes it scroll instead of squeezing the overview into the visible space.
    m_threadOverviewView->setMinimumHeight(static_cast<int>(m_threadOverviewView->minimumHeight()));
}

// Remembers the choice for the next thread, then shows the articles stacked. The navigation
// buttons step through single articles, so they are off here, and the single view's message is
// cleared.
void NBMessageViewController::showFlatThreadView() {
    platform::UserDefaults::standard().setBool(true, kFlatThreadViewSelected);
    setThreadHeaderVisible(true);
    for (auto* button : m_navigation)
        button->setEnabled(false);
    selectSwitcherSegment(1);
    swapView(m_flatScroll);
    m_flatThreadView->setThread(m_thread);
    m_messageView->setCurrentMessage(nullptr);
}

void NBMessageViewController::showThreadOverview() {
    platform::UserDefaults::standard().setBool(false, kFlatThreadViewSelected);
    setThreadHeaderVisible(true);
    for (auto* button : m_navigation)
        button->setEnabled(false);
    selectSwitcherSegment(0);
    swapView(m_overviewScroll);
    m_messageView->setCurrentMessage(nullptr);
}

void NBMessageViewController::overviewMessagesSwitcherClicked(int segment) {
    if (segment != 0)
        showFlatThreadView();
    else
        showThreadOverview();
}

// The selected row is used as an index into the thread's messages. No selection or a row out of
// range does nothing.
void NBMessageViewController::overviewViewClicked() {
    if (!m_thread)
        return;
    auto messages = m_thread->messages();
    int row = m_threadOverviewView->selectedRow();
    if (row >= 0 && row < static_cast<int>(messages.size()))
        showMessage(messages[static_cast<size_t>(row)], m_thread);
}

// Stores the thread and rewrites the header texts. It also serves as a refresh: setEncoding() and
// readStatusUpdated() call it with the thread already held.
void NBMessageViewController::setThread(const NBRef<NBMessageThread>& thread) {
    m_thread = thread;
    if (!thread) {
        m_threadSubjectText->clear();
        m_threadInfoText->clear();
        return;
    }
    // Stored header texts, read again in the group's encoding like the list's.
    const auto reread = [this](const std::string& text) {
        // Encoding 0 means that none was chosen. For that and for Latin-1 the stored text is used
        // as it is, as it is when decoding fails.
        if (m_encoding == 0 || m_encoding == platform::ISOLatin1StringEncoding)
            return text;
        return util::decodeWithEncoding(text, static_cast<platform::StringEncoding>(m_encoding))
            .value_or(text);
    };
    m_threadSubjectText->setText(QString::fromStdString(reread(thread->name())));
    std::string poster;
    QString date;
    auto messages = thread->messages();
    // The first message stands in for the root unless the thread's root id leads to a message. If
    // neither exists, poster and date stay empty.
    NBRef<NBMessage> root = messages.empty() ? NBRef<NBMessage>() : messages.front();
    if (thread->rootid())
        if (auto object = refCast<NBMessage>(thread->rootid()->object()))
            root = object;
    if (root) {
        if (root->posterid())
            if (auto p = refCast<NBPoster>(root->posterid()->object()))
                poster = reread(p->name());
        if (auto posted = root->postDate())
            date = QLocale(QLocale::English)
                       .toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*posted)).date(),
                                 QLocale::LongFormat);
    }
    m_threadInfoText->setText(QStringLiteral("started by %1 on %2. %3 unread, %4 total.")
                                  .arg(QString::fromStdString(poster), date)
                                  .arg(thread->unread())
                                  .arg(thread->count()));
}

void NBMessageViewController::readStatusUpdated() {
    if (!m_thread)
        return;
    // The header's count follows the marks of the thread's loaded messages.
    const auto messages = m_thread->messages();
    // The count is recomputed only when the whole thread is loaded. With 5 of 12 messages at hand,
    // the unread ones among the other 7 would be missed, so the stored count is kept.
    if (!messages.empty() && messages.size() == static_cast<size_t>(m_thread->count()))
        m_thread->updateUnreadCount();
    // Setting the same thread again rewrites the unread number in the header.
    setThread(m_thread);
    m_threadOverviewView->update();
}

QString NBMessageViewController::threadSubjectText() const {
    return m_threadSubjectText->text();
}

QString NBMessageViewController::threadInfoText() const {
    return m_threadInfoText->text();
}

void NBMessageViewController::setThreadHeaderVisible(bool visible) {
    m_threadHeaderVisible = visible;
    m_threadHeaderView->setVisible(visible);
}

// Gives -1 both without a thread and when the shown article is not among the thread's messages.
int NBMessageViewController::currentIndexInThread() const {
    if (!m_thread)
        return -1;
    auto messages = m_thread->messages();
    auto current = m_messageView->currentMessage();
    auto it = std::find(messages.begin(), messages.end(), current);
    return it == messages.end() ? -1 : static_cast<int>(it - messages.begin());
}

bool NBMessageViewController::isNavigationEnabled(int segment) const {
    // The range is tested first, so a segment outside 0 to 2 gives false instead of reading past
    // the array.
    return segment >= 0 && segment < 3 && m_navigation[segment]->isEnabled();
}

// With three messages, index 0 enables just "next" of the first two buttons, index 1 both, index 2
// just "previous". An article outside the thread has index -1, so "next" is enabled and leads to
// the first message.
void NBMessageViewController::validateThreadNavigationButton() {
    if (!m_thread) {
        for (auto* button : m_navigation)
            button->setEnabled(false);
        return;
    }
    int i = currentIndexInThread();
    int count = static_cast<int>(m_thread->messages().size());
    auto current = m_messageView->currentMessage();
    m_navigation[0]->setEnabled(i > 0);
    m_navigation[1]->setEnabled(i + 1 < count);
    // Tests for a parent id, not for a parent that can be found; a click on one that does not
    // resolve does nothing.
    m_navigation[2]->setEnabled(current && current->parentid());
}

// Uses the same index rules as validateThreadNavigationButton(), but checks them again, because
// showMessage() briefly enables buttons regardless of position. Going through showMessage() brings
// the button states up to date.
void NBMessageViewController::threadNavigationButtonClicked(int segment) {
    if (!m_thread)
        return;
    auto messages = m_thread->messages();
    int i = currentIndexInThread();
    NBRef<NBMessage> target;
    if (segment == 0 && i > 0)
        target = messages[static_cast<size_t>(i - 1)];
    else if (segment == 1 && i + 1 < static_cast<int>(messages.size()))
        target = messages[static_cast<size_t>(i + 1)];
    else if (segment == 2) {
        auto current = m_messageView->currentMessage();
        if (current && current->parentid())
            target = refCast<NBMessage>(current->parentid()->object());
    }
    if (target)
        showMessage(target, m_thread);
}

// Kept here for the header texts and for message windows opened later, and passed to all three
// views. The header is rebuilt because its texts were decoded with the previous value.
void NBMessageViewController::setEncoding(uint64_t stringEncoding) {
    m_encoding = stringEncoding;
    m_messageView->setEncoding(stringEncoding);
    m_flatThreadView->setEncoding(stringEncoding);
    m_threadOverviewView->setEncoding(stringEncoding);
    if (m_thread)
        setThread(m_thread);
}

// Applies the encoding and then loads the shown article again, so that its text is decoded anew.
void NBMessageViewController::forceEncoding(uint64_t stringEncoding) {
    setEncoding(stringEncoding);
    m_messageView->forceEncoding(stringEncoding);
    if (auto current = m_messageView->currentMessage()) {
        // Loaded afresh: the running load of it, if any, is dropped first.
        if (m_loadOperation) {
            // Clearing the pointer is needed as well as cancelling: showMessage() returns early
            // when m_loadOperation already covers the message, and the reload would not happen.
            m_loadOperation->cancel();
            replaceLoadOperation(nullptr);
        }
        showMessage(current, m_thread);
    }
}

// Leaves m_loadOperation in place; the observer clears it and the status once the ending is
// reported.
void NBMessageViewController::cancelLoading() {
    if (m_loadOperation)
        m_loadOperation->cancel();
}

NBRef<NBMessage> NBMessageViewController::currentMessage() const {
    return m_messageView->currentMessage();
}

// A null message also removes the loading indicator and the text. The shown page and a running
// load are not touched.
void NBMessageViewController::setCurrentMessage(const NBRef<NBMessage>& message) {
    m_messageView->setCurrentMessage(message);
    if (!message) {
        m_messageView->showLoadingIndicator(false);
        m_messageView->setStyledText({});
    }
}

// The stacked article of the flat thread view that has the focus, if any.
static NBMessageView* focusedArticle(NBFlatThreadView& flat) {
    QWidget* focus = QApplication::focusWidget();
    // The focus may sit on a child of the article view, such as its viewport, so descendants count
    // as well.
    for (NBMessageView* view : flat.messageViews())
        if (focus && (focus == view || view->isAncestorOf(focus)))
            return view;
    return nullptr;
}

// In the flat view the focused article wins. Without one, and in the overview, the first message
// of the thread stands for the selection.
NBRef<NBMessage> NBMessageViewController::selectedMessage() const {
    Content shown = shownContent();
    if (shown == Content::FlatThread)
        if (NBMessageView* view = focusedArticle(*m_flatThreadView))
            return view->currentMessage();
    if (shown == Content::Message)
        return m_messageView->currentMessage();
    if (m_thread) {
        auto messages = m_thread->messages();
        if (!messages.empty())
            return messages.front();
    }
    return nullptr;
}

// Covers the single article; print() additionally accepts the flat thread view, and the overview
// has no printed form.
bool NBMessageViewController::canPrint() const {
    return shownContent() == Content::Message && m_messageView->currentMessage();
}

void NBMessageViewController::unscrambleText() {
    if (m_messageView->currentMessage())
        m_messageView->unscrambleText();
}

void NBMessageViewController::setCommands(ResponderChain* chain, QMenu* contextualMenu, ActionItems* items) {
    m_messageView->setResponderChain(chain);
    m_messageView->setContextualMenu(contextualMenu, items);
}

void NBMessageViewController::print() {
    if (!canPrint() && shownContent() != Content::FlatThread)
        return;
    QPrinter printer;
    bool accepted = false;
    // A dialog function that has been set takes the place of Qt's own dialog. Either way, nothing
    // is printed unless the result is acceptance.
    if (m_runPrintDialog) {
        accepted = m_runPrintDialog(printer, m_pane);
    } else {
        QPrintDialog dialog(&printer, m_pane);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (accepted)
        print(printer);
}

void NBMessageViewController::print(QPrinter& printer) {
    switch (shownContent()) {
    case Content::Message:
        m_messageView->print(printer);
        break;
    case Content::FlatThread:
        m_flatThreadView->print(printer);
        break;
    case Content::Overview:
        break;
    }
}

bool NBMessageViewController::showRawText() const {
    return m_messageView->showRawText();
}

void NBMessageViewController::setShowRawText(bool raw) {
    m_messageView->setShowRawText(raw);
}

bool NBMessageViewController::showFullHeaders() const {
    return m_messageView->showFullHeaders();
}

void NBMessageViewController::setShowFullHeaders(bool full) {
    m_messageView->setShowFullHeaders(full);
}

// Asks the single article view whichever page is shown. The two thread pages clear its message, so
// the answer there is nullopt.
std::optional<std::string> NBMessageViewController::replyEmailMessage() const {
    return m_messageView->replyEmailMessage();
}

std::optional<std::string> NBMessageViewController::forwardEmailMessage() const {
    return m_messageView->forwardEmailMessage();
}

// In the flat view the focused article is quoted, and without focus there is no quotation. The
// overview gives nullopt too.
std::optional<util::NBStyledText> NBMessageViewController::replyText() const {
    NBMessageView* view = nullptr;
    if (shownContent() == Content::FlatThread)
        view = focusedArticle(*m_flatThreadView);
    else if (shownContent() == Content::Message)
        view = m_messageView;
    if (!view || !view->currentMessage())
        return std::nullopt;
    return view->replyText();
}

// Space turns a page down, with shift up. False means that nothing moved: the end is reached, no
// article is shown or the view has no height, so the caller can use the key for something else.
bool NBMessageViewController::spaceKeyPressed(bool shift) {
    if (shownContent() == Content::FlatThread)
        return shift ? m_flatThreadView->pageUp() : m_flatThreadView->pageDown();
    if (shownContent() != Content::Message || !m_messageView->currentMessage() ||
        m_messageView->viewport()->height() <= 0)
        return false;
    return shift ? m_messageView->pageUp() : m_messageView->pageDown();
}

// Gives a new window the composer context and a way to open composers through this controller. The
// opener captures this controller, so it may run only while the controller exists.
void NBMessageViewController::wireWindow(NBMessageWindowController& window) {
    if (m_composerContext)
        window.pane().setComposerContext(*m_composerContext);
    window.setComposerOpener([this](const NBRef<NBMessage>& message,
                                    const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                    const std::optional<util::NBStyledText>& quotation) {
        openComposer(NBRef<NBDatabaseObject>(message), groups, nodeForGroups(groups), quotation);
    });
}

// Looks up the sidebar node for the first group; further groups have no influence. Without
// context, application, groups or sidebar the result is null.
NBSourceListNodeServices*
NBMessageViewController::nodeForGroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups) const {
    if (!m_composerContext || !m_composerContext->app || groups.empty())
        return nullptr;
    NBSourceListServices* sidebar = m_composerContext->app->sourceListServices();
    return sidebar ? sidebar->selectedNodeForNewsgroup(groups.front()) : nullptr;
}

// The context is copied, and until it is set openComposer() does nothing. Replies from the flat
// view go to the message's own newsgroup, or to an empty list if it has none.
void NBMessageViewController::setComposerContext(const NBMessageComposerController::Context& context) {
    m_composerContext = context;
    m_flatThreadView->setReplyHandler(
        [this](const NBRef<NBMessage>& message, const util::NBStyledText& reply) {
            std::vector<std::shared_ptr<NBNewsgroup>> groups;
            if (auto group = message->newsgroup())
                groups.push_back(group);
            openComposer(NBRef<NBDatabaseObject>(message), groups, nodeForGroups(groups), reply);
        });
}

void NBMessageViewController::openComposer(const NBRef<NBDatabaseObject>& item,
                                           const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                           NBSourceListNodeServices* node,
                                           const std::optional<util::NBStyledText>& quotation) {
    if (!m_composerContext)
        return;
    NBMessageComposerController::composerControllerWithListItem(*m_composerContext, item, groups, node,
                                                                quotation);
}

bool NBMessageViewController::confirmQuit() {
    return NBMessageComposerController::confirmQuit();
}

// The window gets its composer wiring and encoding before the item is shown, so the first article
// is already displayed with them. Encoding 0 is not passed on, as it means none was chosen.
void NBMessageViewController::openMessageWindow(const std::vector<NBRef<NBDatabaseObjectID>>& items,
                                                NBItemListServices* itemList,
                                                const NBRef<NBDatabaseObjectID>& shown) {
    auto* window = NBMessageWindowController::messageViewerWithItemList(m_engine, items, itemList, m_queuer);
    wireWindow(*window);
    if (m_encoding != 0)
        window->pane().setEncoding(m_encoding);
    window->showItemid(shown);
    bringToFront(*window);
}

// For an article known just by its message id: the window gets the server and the queuer instead
// of a list of items.
void NBMessageViewController::openMessageWindowForMessageID(const std::string& messageID, NBServer* server) {
    auto* window =
        NBMessageWindowController::messageViewerForMessageID(m_engine, messageID, server, m_queuer);
    wireWindow(*window);
    bringToFront(*window);
}

// An article number counts within one newsgroup, so the group is passed along with it.
void NBMessageViewController::openMessageWindowForArticleNumber(int64_t number,
                                                                const std::shared_ptr<NBNewsgroup>& group) {
    auto* window =
        NBMessageWindowController::messageViewerForArticleNumber(m_engine, number, group, m_queuer);
    wireWindow(*window);
    bringToFront(*window);
}
