// SPDX-License-Identifier: MIT
#include "NBMessageWindowController.h"

#include "Log.h"
#include "ActionItems.h"
#include "ExternalLinkOpener.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBItemListServices.h"
#include "NBMessageCacheManager.h"
#include "NBMessageThread.h"
#include "NBMessageView.h"
#include "NBMessageViewController.h"
#include "NBNewsgroup.h"
#include "NBOverviewParser.h"
#include "NBPoster.h"
#include "NBStatusTextWithSpinner.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "EmailAddress.h"
#include "WindowFrameKeeper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows one item at a time in a message pane and steps through a fixed list of item ids. A factory
// method makes the window and sets its list, or for a single article leaves it without one;
// showItemid then loads an item, hands it to the pane and records it as current. Previous, next
// and next unread work out the current item's position afresh from that id, find a neighbouring id
// and go back through showItemid. A position is {row} for an item that is itself in the list, or
// {row, child} for one inside a thread or file group. Replies, saving and the load status build on
// the same pane and current id.
constexpr const char kSpaceBarSelectsNextUnread[] = "NBSpaceBarSelectsNextUnread";

// A null id is read as type 0, so callers can ask without a null check of their own.
NBDatabaseObjectID::Type typeOf(const NBRef<NBDatabaseObjectID>& id) {
    return static_cast<NBDatabaseObjectID::Type>(id ? id->type() : 0);
}

} // namespace

// The pane must exist before its view goes into the layout and before buildCommands, which hands
// it the commands. The window deletes itself when closed, so nobody may keep a pointer to it past
// that or delete it as well.
NBMessageWindowController::NBMessageWindowController(NBEngine& engine, NBItemListServices* itemList,
                                                     OperationQueuer queuer)
    : m_engine(engine), m_itemList(itemList) {
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 640);
    // Without a frame of its own the window manager may put it partly off screen.
    if (!(new WindowFrameKeeper(this, engine.defaults(), "message"))->restore()) {
        // This window hasn't been shown yet, so the active window is normally the one it was
        // opened from, and the new window is placed over that.
        QWidget* opener = QApplication::activeWindow();
        WindowFrameKeeper::placeOver(this, opener != this ? opener : nullptr);
    }
    m_pane = std::make_unique<NBMessageViewController>(engine, itemList);
    // An empty queuer leaves the pane with the one it set up for itself.
    if (queuer)
        m_pane->setOperationQueuer(std::move(queuer));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pane->messagePaneView(), 1);
    m_status = new NBStatusTextWithSpinner(central);
    m_status->setFixedHeight(22);
    layout->addWidget(m_status);
    setCentralWidget(central);
    m_pane->setLoadStatusHandler([this](const std::optional<std::string>& status) { setLoadStatus(status); });
    m_urlOpener = [](const std::string& url) {
        return uiqt::ExternalLinkOpener::open(QUrl(QString::fromStdString(url)));
    };
    buildCommands();
}

// The timer's callback and the pane's status handler both capture this window. The pane is a
// member and is destroyed after this body, so both are disconnected first; otherwise a late tick
// or a status change during teardown would reach a window that is going away.
NBMessageWindowController::~NBMessageWindowController() {
    if (m_spinnerStart)
        m_spinnerStart->invalidate();
    m_pane->setLoadStatusHandler(nullptr);
    // The pane's view is a child of this window: it goes with it.
    m_pane->messagePaneView()->setParent(nullptr);
}

// Makes the window and its list but shows no item: the caller follows up with showItemid. The list
// must not be empty.
NBMessageWindowController*
NBMessageWindowController::messageViewerWithItemList(NBEngine& engine,
                                                     std::vector<NBRef<NBDatabaseObjectID>> list,
                                                     NBItemListServices* itemList, OperationQueuer queuer) {
    auto* window = new NBMessageWindowController(engine, itemList, std::move(queuer));
    if (list.empty())
        platform::conditionFailed("wasn't expecting an empty list");
    window->m_list = std::move(list);
    // The position of the very last item, which validateAction compares against to enable Next.
    // With three rows it is {2}; if the last row is a thread of four messages, the code below
    // extends it to {2, 3}.
    window->m_lastIndexPath = {static_cast<int64_t>(window->m_list->size()) - 1};
    if (!window->m_list->empty()) {
        const auto& last = window->m_list->back();
        if (window->isContainer(last)) {
            // The children are loaded here because their number is needed at once. If there are
            // none, the path stays at the row alone.
            auto children = window->childrenOf(last, true);
            if (children.empty())
                platform::conditionFailed(typeOf(last) == NBDatabaseObjectID::FileGroup
                                              ? "group's file list shouldn't be empty"
                                              : "thread's message list shouldn't be empty");
            else
                window->m_lastIndexPath.push_back(static_cast<int64_t>(children.size()) - 1);
        }
    }
    return window;
}

// Opens an article known only by its Message-ID. It gets a placeholder newsgroup that has a server
// but no name, and that missing name is what replyTo later recognises it by. The Message-ID also
// serves as the name, so it becomes the window title until something better is known. There is no
// list, so the window has no position and the previous and next commands find nothing.
NBMessageWindowController* NBMessageWindowController::messageViewerForMessageID(NBEngine& engine,
                                                                                const std::string& messageID,
                                                                                NBServer* server,
                                                                                OperationQueuer queuer) {
    auto* window = new NBMessageWindowController(engine, nullptr, std::move(queuer));
    auto group = NBNewsgroup::newsgroup();
    group->setServer(server);
    auto id = NBDatabaseObjectID::messageID(0, group);
    auto message = NBMessage::message();
    message->setName(messageID);
    message->setMessageid(messageID);
    message->setObjectid(id);
    window->showItemid(id);
    return window;
}

// As with a Message-ID the id is a new one numbered 0 and there is no list, but the newsgroup is
// the caller's and the article is identified by its number, set as the index.
NBMessageWindowController* NBMessageWindowController::messageViewerForArticleNumber(
    NBEngine& engine, int64_t number, const std::shared_ptr<NBNewsgroup>& group, OperationQueuer queuer) {
    auto* window = new NBMessageWindowController(engine, nullptr, std::move(queuer));
    auto id = NBDatabaseObjectID::messageID(0, group);
    auto message = NBMessage::message();
    message->setIndex(number);
    message->setObjectid(id);
    window->showItemid(id);
    return window;
}

// Asks the item list to load the object only if the id doesn't hold one yet. Without an item list
// the result is whatever the id already has, which may be null, so callers must check.
NBRef<NBDatabaseObject> NBMessageWindowController::loadedObject(const NBRef<NBDatabaseObjectID>& id) {
    if (!id)
        return nullptr;
    if (!id->hasObject() && m_itemList)
        m_itemList->loadItemIDs({id});
    return id->object();
}

bool NBMessageWindowController::isContainer(const NBRef<NBDatabaseObjectID>& row) const {
    auto type = typeOf(row);
    return type == NBDatabaseObjectID::Thread || type == NBDatabaseObjectID::FileGroup;
}

// With load set, the row's object and its children are fetched through the item list first.
// Without it, only what is already in memory is used, and a row whose object isn't loaded gives an
// empty list. Loading a row that is neither a thread nor a file group is reported as a failure, so
// callers test isContainer first or arrive with a container's id.
std::vector<NBRef<NBDatabaseObjectID>>
NBMessageWindowController::childrenOf(const NBRef<NBDatabaseObjectID>& row, bool load) {
    NBRef<NBDatabaseObject> object = load ? loadedObject(row) : (row ? row->object() : nullptr);
    if (object && load && m_itemList)
        m_itemList->loadItemChildren(object);
    std::vector<NBRef<NBDatabaseObjectID>> ids;
    if (auto thread = refCast<NBMessageThread>(object)) {
        for (const auto& m : thread->messages())
            ids.push_back(m->objectid());
    } else if (auto group = refCast<NBFileGroup>(object)) {
        for (const auto& f : group->files())
            ids.push_back(f->objectid());
    } else if (object && load) {
        platform::conditionFailed("unexpected object type");
    }
    return ids;
}

// Compares ids by value, so a different id object for the same item still matches. Null entries
// are passed over, and with duplicates the first row wins. It takes time in proportion to the
// list.
std::optional<int64_t> NBMessageWindowController::rowOf(const NBRef<NBDatabaseObjectID>& id) const {
    if (!m_list || !id)
        return std::nullopt;
    for (size_t i = 0; i < m_list->size(); ++i)
        if ((*m_list)[i] && (*m_list)[i]->isEqual(*id))
            return static_cast<int64_t>(i);
    return std::nullopt;
}

// The one way an item comes on screen. The object is loaded if needed, then its kind decides what
// else must be read first: children for a thread or file group, parts for a file. A file group
// shows its first file, yet the group's id becomes the current one, so the window's position is
// the group's row. A null id changes nothing.
void NBMessageWindowController::showItemid(const NBRef<NBDatabaseObjectID>& itemid) {
    if (!itemid)
        return;
    if (m_itemList && !itemid->hasObject())
        m_itemList->loadUnloadedItemIDs({itemid});
    NBRef<NBDatabaseObject> object = itemid->object();
    if (auto message = refCast<NBMessage>(object)) {
        m_pane->showMessage(message);
    } else if (auto thread = refCast<NBMessageThread>(object)) {
        if (m_itemList)
            m_itemList->loadItemChildren(object);
        m_pane->showThread(thread);
    } else if (auto file = refCast<NBFile>(object)) {
        if (m_itemList)
            m_itemList->loadFileParts({object});
        m_pane->showFile(file);
    } else if (auto group = refCast<NBFileGroup>(object)) {
        if (m_itemList)
            m_itemList->loadItemChildren(object);
        auto files = group->files();
        if (!files.empty()) {
            if (m_itemList)
                m_itemList->loadFileParts({NBRef<NBDatabaseObject>(files.front())});
            m_pane->showFile(files.front());
        }
    }
    // An item with an empty name leaves the previous title standing.
    if (auto item = refCast<NBListItem>(object); item && !item->name().empty())
        setWindowTitle(QString::fromStdString(item->name()));
    // This has to come before the toolbar is validated, because the rules for Previous, Next and
    // Parent all start from the current id.
    m_currentItemid = itemid;
    // The toolbar follows the new position at once, not on its next tick.
    if (m_actionItems && m_toolBar)
        m_actionItems->validateToolBar(m_toolBar);
}

// The id is looked up among the rows first, giving {row}. Failing that, the row of the thread or
// file group that holds the item is found, and then the item among its children: the third message
// of the thread in row 5 gives {5, 2}. The result is nullopt without a list, without a current
// item, or when neither the item nor its container is listed.
std::optional<NBMessageWindowController::Position> NBMessageWindowController::indexPathOfCurrentItem() {
    if (!m_list || !m_currentItemid)
        return std::nullopt;
    if (auto row = rowOf(m_currentItemid))
        return Position{*row};
    NBRef<NBDatabaseObject> object = m_currentItemid->object();
    NBRef<NBDatabaseObjectID> containerID;
    std::optional<int64_t> row;
    if (auto file = refCast<NBFile>(object)) {
        // A file's row is its file group's; its thread is another thing.
        if (NBFileGroup* group = file->group())
            row = rowOf(group->objectid());
        // The thread is the fallback for a file whose group is missing or isn't in this list.
        if (!row)
            containerID = file->threadid();
    } else if (auto message = refCast<NBMessage>(object)) {
        containerID = message->threadid();
    }
    if (!row)
        row = rowOf(containerID);
    if (!row)
        return std::nullopt;
    // Through the list, which reads a thread anew when the messages it holds
    // were read before the list was read again (a header load may have
    // moved replies into or out of it).
    auto children = childrenOf((*m_list)[static_cast<size_t>(*row)], true);
    for (size_t j = 0; j < children.size(); ++j)
        if (children[j] && children[j]->isEqual(*m_currentItemid))
            return Position{*row, static_cast<int64_t>(j)};
    return std::nullopt;
}

// From {4, 2} this goes to {4, 1}. From {4, 0} or {4} it goes to row 3, and if that row is a
// container, to its last child. The first position gives row -1, which the range check turns into
// null.
NBRef<NBDatabaseObjectID> NBMessageWindowController::objectidOfPreviousMessage() {
    auto p = indexPathOfCurrentItem();
    if (!p)
        return nullptr;
    Position q;
    if (p->size() == 1 || (*p)[1] == 0)
        q = {(*p)[0] - 1};
    else
        q = {(*p)[0], (*p)[1] - 1};
    if (q[0] < 0 || q[0] >= static_cast<int64_t>(m_list->size()))
        return nullptr;
    const auto& row = (*m_list)[static_cast<size_t>(q[0])];
    if (!isContainer(row))
        return row;
    auto children = childrenOf(row, true);
    if (children.empty())
        return nullptr;
    // A one-part position means a row entered from below, so its last child is taken; a two-part
    // one names the child itself.
    size_t j = q.size() == 1 ? children.size() - 1 : static_cast<size_t>(q[1]);
    return j < children.size() ? children[j] : nullptr;
}

NBRef<NBDatabaseObjectID> NBMessageWindowController::objectidOfNextMessage() {
    auto p = indexPathOfCurrentItem();
    if (!p)
        return nullptr;
    if (p->size() == 2) {
        // No load is needed, since indexPathOfCurrentItem has just loaded this row's children to
        // find the position. In a thread of four messages, {2, 1} leads to child 2, while {2, 3}
        // falls through to row 3.
        auto children = childrenOf((*m_list)[static_cast<size_t>((*p)[0])], false);
        if ((*p)[1] + 1 < static_cast<int64_t>(children.size()))
            return children[static_cast<size_t>((*p)[1] + 1)];
    }
    int64_t next = (*p)[0] + 1;
    if (next >= static_cast<int64_t>(m_list->size()))
        return nullptr;
    const auto& row = (*m_list)[static_cast<size_t>(next)];
    if (!isContainer(row))
        return row;
    auto children = childrenOf(row, true);
    // A container entered from above starts at its first child.
    return children.empty() ? nullptr : children.front();
}

// Walks forward from the current position and returns the first item not marked read. It doesn't
// wrap round: items before the current one are not looked at, and null means none was found up to
// the end of the list.
NBRef<NBDatabaseObjectID> NBMessageWindowController::objectidOfNextUnreadMessage() {
    auto p = indexPathOfCurrentItem();
    if (!p)
        return nullptr;
    const int64_t count = static_cast<int64_t>(m_list->size());
    int64_t i = (*p)[0];
    // j is the child last looked at, and -1 means none yet, because the loop raises it before use.
    // From {2, 1} the first candidate is child 2 of row 2.
    int64_t j = p->size() == 2 ? (*p)[1] : -1;
    while (i < count) {
        NBRef<NBDatabaseObjectID> candidate;
        const auto& row = (*m_list)[static_cast<size_t>(i)];
        if (isContainer(row)) {
            auto children = childrenOf(row, false);
            ++j;
            if (j < static_cast<int64_t>(children.size()))
                candidate = children[static_cast<size_t>(j)];
        }
        // The row has no further child, or is a plain item already dealt with, so the walk moves
        // down a row. A container goes back to the top of the loop with j reset; a plain row is
        // itself the candidate.
        if (!candidate) {
            ++i;
            if (i >= count)
                return nullptr;
            const auto& nextRow = (*m_list)[static_cast<size_t>(i)];
            if (isContainer(nextRow)) {
                j = -1;
                continue;
            }
            candidate = nextRow;
        }
        if (!candidate->hasObject() && m_itemList) {
            std::vector<NBRef<NBDatabaseObjectID>> batch;
            // Loads up to 1000 rows in one request rather than one per step. With 3000 rows and i
            // at 5, that is rows 5 to 1004.
            for (int64_t k = i; k < count && k < i + 1000; ++k)
                batch.push_back((*m_list)[static_cast<size_t>(k)]);
            m_itemList->loadItemIDs(batch);
            if (!candidate->hasObject())
                platform::conditionFailed("object should have been loaded");
        }
        auto item = refCast<NBListItem>(candidate->object());
        if (item && !item->read())
            return candidate;
    }
    return nullptr;
}

void NBMessageWindowController::previousMessage() {
    if (auto id = objectidOfPreviousMessage())
        showItemid(id);
}

void NBMessageWindowController::nextMessage() {
    if (auto id = objectidOfNextMessage())
        showItemid(id);
}

void NBMessageWindowController::parentMessage() {
    auto message = refCast<NBMessage>(m_currentItemid ? m_currentItemid->object() : nullptr);
    if (message && message->parentid())
        showItemid(message->parentid());
}

// The pane gets the key first, and the window moves on only when the pane reports that it didn't
// use it. Option reverses the preference for this one press: with the preference on and Option
// held, Space goes to the next item whether read or not.
void NBMessageWindowController::spacePressed(bool shift, bool option) {
    if (m_pane->spaceKeyPressed(shift))
        return;
    bool unread = platform::UserDefaults::standard().boolForKey(kSpaceBarSelectsNextUnread);
    if (option)
        unread = !unread;
    if (auto id = unread ? objectidOfNextUnreadMessage() : objectidOfNextMessage())
        showItemid(id);
}

void NBMessageWindowController::setTextEncoding(uint64_t encoding) {
    if (m_encodingStorer)
        m_encodingStorer(encoding);
    m_pane->forceEncoding(encoding);
}

void NBMessageWindowController::toggleRawText() {
    m_pane->setShowRawText(!m_pane->showRawText());
}

void NBMessageWindowController::toggleFullHeadersShown() {
    m_pane->setShowFullHeaders(!m_pane->showFullHeaders());
}

void NBMessageWindowController::replyToSender() {
    if (auto url = m_pane->replyEmailMessage(); url && m_urlOpener)
        m_urlOpener(*url);
}

void NBMessageWindowController::forwardMessage() {
    if (auto url = m_pane->forwardEmailMessage(); url && m_urlOpener)
        m_urlOpener(*url);
}

void NBMessageWindowController::replyToMessage() {
    replyTo(false);
}

void NBMessageWindowController::replyToAllGroups() {
    replyTo(true);
}

// For a thread the article replied to is the one selected in the pane; for a file there is none,
// and nothing opens. The composer gets the article's own newsgroup first, and with allGroups its
// crossposted groups after it, each added once.
void NBMessageWindowController::replyTo(bool allGroups) {
    if (!m_composerOpener || !m_currentItemid)
        return;
    NBRef<NBDatabaseObject> object = m_currentItemid->object();
    NBRef<NBMessage> message = refCast<NBMessage>(object);
    if (refCast<NBMessageThread>(object))
        message = m_pane->selectedMessage();
    if (!message)
        return;
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    // A nameless newsgroup marks an article opened by its Message-ID. Its groups have to come from
    // its headers, and a plain reply keeps only the first of them.
    if (auto group = message->newsgroup(); group && group->name().empty()) {
        groups = takeDetailsFromHeaders(*message, group->server());
        if (!allGroups && groups.size() > 1)
            groups.resize(1);
        m_composerOpener(message, groups, m_pane->replyText());
        return;
    } else if (group) {
        groups.push_back(group);
    }
    if (allGroups)
        for (const auto& [group, number] : message->crossposts())
            if (group && std::find(groups.begin(), groups.end(), group) == groups.end())
                groups.push_back(group);
    m_composerOpener(message, groups, m_pane->replyText());
}

// Fills in what an article opened by its Message-ID lacks. The subject always replaces the name,
// which until now was the Message-ID; the date and poster are set only where missing. Returns one
// newsgroup for each name in the Newsgroups header, in its order, trimmed and without blanks, so
// "a, b,," gives a and b. No such header gives an empty list.
std::vector<std::shared_ptr<NBNewsgroup>>
NBMessageWindowController::takeDetailsFromHeaders(NBMessage& message, NBServer* server) {
    if (std::optional<std::string> subject = message.headerNamed("Subject"))
        message.setName(*subject);
    if (!message.postDate())
        if (std::optional<std::string> date = message.headerNamed("Date"))
            message.setPostDate(NBOverviewParser::parseDate(*date));
    if (!message.posterid())
        if (std::optional<std::string> from = message.headerNamed("From")) {
            std::string name, address;
            util::extractNameAndAddress(*from, name, address);
            // The window holds the poster object itself, as the message is given just its id.
            // Without a separate name, the whole From text stands in for it.
            m_headerPoster = NBPoster::poster();
            m_headerPoster->setFullName(*from);
            m_headerPoster->setName(name.empty() ? *from : name);
            m_headerPoster->setEmail(address);
            m_headerPoster->setObjectid(NBDatabaseObjectID::posterID(0, message.newsgroup()));
            message.setPosterid(m_headerPoster->objectid());
        }
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    if (std::optional<std::string> names = message.headerNamed("Newsgroups"))
        for (const QString& name :
             QString::fromStdString(*names).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            auto group = NBNewsgroup::newsgroup();
            group->setName(name.trimmed().toStdString());
            group->setServer(server);
            if (!group->name().empty())
                groups.push_back(std::move(group));
        }
    return groups;
}

std::shared_ptr<NBMessageCacheManager> NBMessageWindowController::articleCache() const {
    if (typeOf(m_currentItemid) != NBDatabaseObjectID::Message)
        return nullptr;
    auto message = refCast<NBMessage>(m_currentItemid->object());
    // An article opened by its Message-ID has a newsgroup without a name,
    // and so no cache.
    return message ? NBMessageCacheManager::cacheForNewsgroup(message->newsgroup()) : nullptr;
}

// Writes the article's raw text from the cache, never fetching it, so the article must have been
// cached already. Returns false for a file, when the text isn't there and when writing fails.
bool NBMessageWindowController::downloadTo(const std::string& path) {
    auto type = typeOf(m_currentItemid);
    if (type != NBDatabaseObjectID::Message) {
        if (type != NBDatabaseObjectID::File)
            platform::conditionFailed("unexpected type");
        return false;
    }
    auto message = refCast<NBMessage>(m_currentItemid->object());
    std::shared_ptr<NBMessageCacheManager> cache = articleCache();
    std::optional<std::string> raw;
    if (message && cache)
        raw = cache->contentsForMessageID(message->messageid());
    if (!raw) {
        platform::conditionFailed("message should have been cached");
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file untouched. An earlier write error makes commit return false,
    // which is why write's own result isn't checked.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(raw->data(), static_cast<qint64>(raw->size()));
    return file.commit();
}

bool NBMessageWindowController::validateAction(Action action) {
    switch (action) {
    case Action::NextMessage: {
        auto p = indexPathOfCurrentItem();
        // Row counts before child. With the last position at {2, 3}, both {1} and {2, 1} come
        // before it and enable Next, while {2, 3} itself does not.
        return p && std::lexicographical_compare(p->begin(), p->end(), m_lastIndexPath.begin(),
                                                 m_lastIndexPath.end());
    }
    case Action::PreviousMessage: {
        auto p = indexPathOfCurrentItem();
        // Only {0} and {0, 0} have nothing before them; {0, 1} and {1} both enable Previous.
        return p && ((*p)[0] != 0 || (p->size() > 1 && (*p)[1] != 0));
    }
    case Action::ParentMessage: {
        auto message = refCast<NBMessage>(m_currentItemid ? m_currentItemid->object() : nullptr);
        return message && message->parentid();
    }
    case Action::ToggleFullHeadersShown:
        return !m_pane->showRawText();
    case Action::ReplyToSender:
    case Action::ForwardMessage:
        return static_cast<bool>(m_pane->selectedMessage());
    default:
        return true;
    }
}

QString NBMessageWindowController::menuTitle(Action action) const {
    switch (action) {
    case Action::ToggleRawText:
        return m_pane->showRawText() ? QStringLiteral("Hide Raw Text") : QStringLiteral("Show Raw Text");
    case Action::ToggleFullHeadersShown:
        return m_pane->showFullHeaders() ? QStringLiteral("Hide Full Headers")
                                         : QStringLiteral("Show Full Headers");
    default:
        return {};
    }
}

// The text appears at once but the spinner starts only after kSpinnerDelay, so a load that ends
// sooner never shows it. Further texts during the wait don't start a second timer, and a null
// status stops both the wait and the spinner.
void NBMessageWindowController::setLoadStatus(const std::optional<std::string>& status) {
    if (status) {
        m_status->setStatusText(QString::fromStdString(*status));
        if (!m_status->isSpinning() && !m_spinnerStart)
            m_spinnerStart =
                platform::RunLoop::main().scheduledTimer(kSpinnerDelay, false, [this](platform::Timer&) {
                    m_spinnerStart.reset();
                    m_status->setIsSpinning(true);
                });
    } else {
        if (m_spinnerStart) {
            m_spinnerStart->invalidate();
            m_spinnerStart.reset();
        }
        m_status->setIsSpinning(false);
        m_status->setStatusText(QString());
    }
}

// The load is cancelled before the base class handles the event, as closing also deletes the
// window.
void NBMessageWindowController::closeEvent(QCloseEvent* event) {
    m_pane->cancelLoading();
    QMainWindow::closeEvent(event);
}
