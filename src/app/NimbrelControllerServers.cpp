// SPDX-License-Identifier: MIT
// The main window's active server, newsgroup-list loads and new-newsgroup
// checks, the go-to-newsgroup sheet, stored newsgroup data, errors and the
// quit check.
#include "NimbrelController.h"

#include "AppFolders.h"
#include "ButtonMnemonics.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBMessageDatabase.h"
#include "NBNetworkOperationQueue.h"
#include "NBFileNZB.h"
#include "LocalizedStrings.h"
#include "NBNewNewsgroupCheckOperation.h"
#include "NBNewsgroupCheckOperation.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NimbrelWindow.h"
#include "RunLoop.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

// Belongs to the process and not to a controller, so a second controller in the same run does not
// restore the transfer queue again.
std::atomic<bool> g_transfersRestored{false};

// One event can report several endings, so the list is searched instead of comparing the latest
// status. With endings of Errored and then Finished, asking for Finished gives true.
bool hasEnded(const NBOperationEvent& event, NBOperationStatus status) {
    for (int32_t ending : event.endings)
        if (ending == static_cast<int32_t>(status))
            return true;
    return false;
}

} // namespace

bool NimbrelController::transfersRestored() {
    return g_transfersRestored.load();
}

void NimbrelController::resetTransfersRestoredForTesting() {
    g_transfersRestored.store(false);
}

void NimbrelController::queueOperation(NBServer* server, std::shared_ptr<NBNetworkOperation> operation) {
    // This entry is the lasting strong reference. engineEvents() drops it when the operation has
    // reached a final state and has left its queue.
    m_startedOperations.push_back(operation);
    NBServerNetwork::of(server).queueOperation(operation);
}

void NimbrelController::engineEvents(const NBEngineEventBatch& batch) {
    for (const NBEngineEvent& event : batch) {
        if (const auto* op = std::get_if<NBOperationEvent>(&event)) {
            // Events without an ending report progress or a change of state, and nothing below
            // reacts to those.
            if (op->endings.empty() || !op->operation)
                continue;
            const auto status = static_cast<NBOperationStatus>(op->status);
            // A final status alone is not enough: while the operation still belongs to a queue it
            // stays held. Erasing it here is harmless for the code below, since the event keeps
            // its own reference.
            if ((status == NBOperationStatus::Finished || status == NBOperationStatus::Errored ||
                 status == NBOperationStatus::Cancelled) &&
                !op->operation->queue())
                std::erase(m_startedOperations, op->operation);
            if (std::dynamic_pointer_cast<NBNewsgroupListLoadOperation>(op->operation)) {
                // Runs for each reported ending, failed and cancelled loads included, so the pane
                // also shows the groups that arrived before a load broke off.
                if (m_groupList.services)
                    m_groupList.services->reloadData();
                // Only a complete list counts as a check for new newsgroups.
                if (hasEnded(*op, NBOperationStatus::Finished))
                    listLoadOperationFinished();
            } else if (std::dynamic_pointer_cast<NBNewsgroupCheckOperation>(op->operation)) {
                // Called for failed and cancelled checks as well, because the entry in
                // m_groupChecks has to go in those cases too.
                groupCheckEnded(op->operation, hasEnded(*op, NBOperationStatus::Finished));
            } else if (auto check = std::dynamic_pointer_cast<NBNewNewsgroupCheckOperation>(op->operation)) {
                if (!hasEnded(*op, NBOperationStatus::Finished))
                    continue;
                auto queue = check->queue();
                // A finished operation may have left its queue already; the active server then
                // stands in. A missing list counts as an empty one, so the time of the check is
                // still recorded.
                foundNewNewsgroups(check->list().value_or(std::vector<std::string>{}),
                                   queue ? queue->server() : m_server);
            }
        } else if (const auto* network = std::get_if<NBServerNetworkEvent>(&event)) {
            // Changes of other servers are ignored. For the active one this is the retry: a load
            // that was skipped because the server was offline gets its chance here.
            if (network->server == m_server)
                loadNewsgroupsIfNeeded();
        } else if (const auto* error = std::get_if<NBEngineErrorEvent>(&event)) {
            runErrorSheet(error->error);
        }
    }
}

void NimbrelController::selectServer(NBServer* server) {
    // A null server clears the title and nothing else; m_server and the panes keep what they had.
    if (!server) {
        setTitleForServer(nullptr);
        return;
    }
    setTitleForServer(server);
    // The title is set before this test, so selecting the active server again still picks up a
    // changed name without reloading anything.
    if (server == m_server)
        return;
    // Comes before the padlock and the newsgroup count are read from the server below, so that
    // both see the fetched values.
    if (m_database)
        m_database->fetchServerInfo(server);
    showSecureImageFor(*server);
    setServer(server);
    // The stored groups are loaded here when the directory is the pane on display. Otherwise this
    // is skipped, and connectToGroup() loads them itself when it needs the names.
    if (m_groupList.controller && m_groupList.controller->view() &&
        m_groupList.controller->view()->parentWidget() == m_contentPane && m_database)
        m_database->loadServerNewsgroups(server);
    if (m_groupList.services)
        m_groupList.services->setServer(server);
    // A known list lets the sidebar start right away. With a count of 0 the server is just
    // selected and its list requested; the sidebar then starts from listLoadOperationFinished().
    if (server->newsgroupCount() != 0) {
        appDidLoadNewsgroupsList();
        return;
    }
    if (m_sourceList)
        m_sourceList->setSelectedServer(server);
    if (NBServerNetwork::of(server).isOnline())
        loadNewsgroupsIfNeeded();
}

void NimbrelController::setServer(NBServer* server) {
    // Online changes of the active server arrive as the door's server events.
    m_context.app.willChangeValue(NBApplicationServices::kServerKey);
    m_server = server;
    m_context.app.didChangeValue(NBApplicationServices::kServerKey);
}

void NimbrelController::serversUpdated(const std::vector<NBServer*>& servers) {
    // Registration comes first, because selectServer() below hands one of these servers to the
    // database.
    if (m_database)
        m_database->registerServerList(servers);
    const bool listed = std::find(servers.begin(), servers.end(), m_server) != servers.end();
    // Also covers the first start: with no active server the search finds nothing and the first
    // server of the list becomes active. selectServer() then does the title, padlock and load,
    // hence the early return.
    if (!listed && !servers.empty()) {
        selectServer(servers.front());
        return;
    }
    if (!m_server)
        return;
    setTitleForServer(m_server);
    // The padlock follows an edit of the active server's TLS choice too.
    showSecureImageFor(*m_server);
    // An edit may have filled in an address that was empty before, which is one of the conditions
    // that hold back the first load.
    loadNewsgroupsIfNeeded();
}

void NimbrelController::showSecureImageFor(const NBServer& server) {
    m_window->setTitleBarImage(server.usesSSL() ? QImage(QStringLiteral(":/icons/secure.svg")) : QImage());
}

// May be called as often as wanted: it does nothing once the server has groups, and a load already
// queued is not queued twice.
void NimbrelController::loadNewsgroupsIfNeeded() {
    // Kept in a local so that the checks, the pane and the queue all deal with one server,
    // whatever selecting the directory sets off.
    NBServer* server = m_server;
    if (!server || server->newsgroupCount() != 0 || server->address().empty())
        return;
    NBServerNetwork& network = NBServerNetwork::of(server);
    if (!network.isOnline() || !network.isAvailable())
        return;
    if (m_sourceList)
        m_sourceList->selectDirectory();
    if (NBGroupListServices* groups = groupsListController())
        groups->setLoading(true);
    // Tested after the pane was switched to loading, so the indicator also appears for a load that
    // somebody else queued.
    if (queueHasListLoad(server))
        return;
    // The queue may have been paused, and the load would then sit in it while the pane shows the
    // loading state.
    network.operationQueue()->setPaused(false);
    queueOperation(server, NBNewsgroupListLoadOperation::loadNewsgroupListOperation());
}

NBServer* NimbrelController::serverAtRowid(int32_t rowid) const {
    return m_database ? m_database->serverAtRowid(rowid) : nullptr;
}

void NimbrelController::reloadNewsgroupList() {
    // Unlike loadNewsgroupsIfNeeded(), this does not look at the newsgroup count, so a list that
    // is already there is fetched again.
    if (!m_server || queueHasListLoad(m_server))
        return;
    queueOperation(m_server, NBNewsgroupListLoadOperation::loadNewsgroupListOperation());
}

void NimbrelController::checkForNewNewsgroups() {
    if (!m_server)
        return;
    // Asks for groups created since the stored time. That time moves forward after a complete list
    // load and after each finished check, so consecutive checks cover adjoining periods.
    queueOperation(m_server, NBNewNewsgroupCheckOperation::newgroupCheckOperationSince(
                                 static_cast<std::time_t>(m_server->lastNewGroupCheck())));
}

void NimbrelController::listLoadOperationFinished() {
    if (!m_server)
        return;
    // A complete list contains the new groups as well, so the next check can start from now. The
    // object is changed first because the database call is given just the server.
    m_server->setLastNewGroupCheck(static_cast<int64_t>(std::time(nullptr)));
    if (m_database)
        m_database->updateServerLastNewGroupCheck(m_server);
    appDidLoadNewsgroupsList();
}

void NimbrelController::appDidLoadNewsgroupsList() {
    if (m_sourceList)
        m_sourceList->startWithDatabase(m_database.get(), m_server);
    // The flag is set only when there is a pane to restore into; without one a later call tries
    // again. This method runs on server selection and after list loads, hence the guard.
    if (!g_transfersRestored.load() && m_transfers.services) {
        m_transfers.services->restoreTransfers();
        g_transfersRestored.store(true);
    }
}

void NimbrelController::foundNewNewsgroups(const std::vector<std::string>& lines, NBServer* server) {
    if (!server)
        return;
    // Stamped before the lines are looked at, so a check that found nothing moves the starting
    // point forward too.
    server->setLastNewGroupCheck(static_cast<int64_t>(std::time(nullptr)));
    if (m_database)
        m_database->updateServerLastNewGroupCheck(server);
    NewsgroupList found;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string name, high, low;
        // A line needs three words: name, highest and lowest article number. From "misc.test 120 3
        // y" come last index 120 and first index 3, and the "y" is not read. Shorter lines are
        // skipped.
        if (!(words >> name >> high >> low))
            continue;
        auto group = NBNewsgroup::newsgroup();
        group->setName(name);
        group->setServer(server);
        group->setLastIndex(std::strtoll(high.c_str(), nullptr, 10));
        group->setFirstIndex(std::strtoll(low.c_str(), nullptr, 10));
        found.push_back(std::move(group));
    }
    if (m_sourceList)
        m_sourceList->selectAllGroups();
    showNewsgroupsView();
    // The pane has been switched by now, so the user who asked for the check sees the list even
    // when there is nothing new.
    if (found.empty() || !m_database)
        return;
    // Inserted before the server's count is updated and before the pane shows them, so both work
    // with groups that are already stored.
    m_database->insertNewsgroups(found);
    m_database->updateServerNewsgroupCount(server);
    if (m_groupList.services)
        m_groupList.services->showNewNewsgroups(found);
}

void NimbrelController::openSelectedNewsgroups() {
    // Makes the pane if it does not exist yet. A fresh pane or an empty selection simply leads to
    // nothing being opened.
    NBGroupListServices* groups = groupsListController();
    if (!groups || !m_sourceList)
        return;
    if (auto selected = groups->selectedNewsgroups())
        m_sourceList->openNewsgroups(*selected);
}

void NimbrelController::connectToGroup() {
    if (!m_server)
        return;
    // The combo box is filled from server->newsgroups() below, so the stored list has to be
    // brought in first.
    if (m_database)
        m_database->loadServerNewsgroups(m_server);
    // Built once and kept as a child of the window, which destroys it. Later calls reuse it and
    // only refresh the contents.
    if (!m_groupConnectPanel) {
        m_groupConnectPanel = new QDialog(m_window.get());
        m_groupConnectPanel->setObjectName(QStringLiteral("groupConnectPanel"));
        m_groupConnectPanel->setWindowTitle(QStringLiteral("Go to Newsgroup"));
        m_groupConnectPanel->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(m_groupConnectPanel);
        layout->addWidget(new QLabel(QStringLiteral("Newsgroup name:")));
        m_groupConnectComboBox = new QComboBox;
        m_groupConnectComboBox->setEditable(true);
        m_groupConnectComboBox->setMinimumWidth(320);
        layout->addWidget(m_groupConnectComboBox);
        auto* buttons = new QDialogButtonBox;
        auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        m_groupConnectButton = buttons->addButton(QStringLiteral("Connect"), QDialogButtonBox::AcceptRole);
        m_groupConnectButton->setDefault(true);
        layout->addWidget(buttons);
        // Return and Escape end the panel as its buttons do: every way out
        // goes through the dialog's own result.
        QObject::connect(m_groupConnectButton, &QPushButton::clicked, m_groupConnectPanel, &QDialog::accept);
        QObject::connect(cancel, &QPushButton::clicked, m_groupConnectPanel, &QDialog::reject);
        // The one place that turns the dialog's result into a tag: accepted gives 1, anything else
        // 0. Closing the panel by its frame counts as rejection and arrives here as well.
        QObject::connect(m_groupConnectPanel, &QDialog::finished, m_groupConnectPanel,
                         [this](int result) { connectToGroupEndSheet(result == QDialog::Accepted ? 1 : 0); });
        QObject::connect(m_groupConnectComboBox->lineEdit(), &QLineEdit::returnPressed, m_groupConnectPanel,
                         [this] {
                             // Return in the field can also reach the default button, so a panel
                             // that is already down is not accepted again. Return on an empty
                             // field does get through and ends in the "No newsgroup name was
                             // given" refusal.
                             if (m_groupConnectPanel->isVisible())
                                 m_groupConnectPanel->accept();
                         });
        auto enable = [this] { m_groupConnectButton->setEnabled(true); };
        QObject::connect(m_groupConnectComboBox, &QComboBox::editTextChanged, m_groupConnectPanel, enable);
        QObject::connect(m_groupConnectComboBox, &QComboBox::activated, m_groupConnectPanel, enable);
        uiqt::manageMnemonics(m_groupConnectPanel);
    }
    m_groupConnectComboBox->clear();
    QStringList names;
    for (const auto& group : m_server->newsgroups())
        names << QString::fromStdString(group->name());
    m_groupConnectComboBox->addItems(names);
    // Adding items to an empty combo box makes the first one current and puts its name in the
    // field; this empties the field again.
    m_groupConnectComboBox->setEditText(QString());
    // Has to come after the filling: clearing, adding and setting the text can each emit
    // editTextChanged, whose handler enables the button.
    m_groupConnectButton->setEnabled(false);
    // open() returns at once and blocks just this window; the answer comes later through the
    // finished signal.
    m_groupConnectPanel->open();
}

void NimbrelController::connectToGroupEndSheet(int tag) {
    if (!m_groupConnectPanel)
        return;
    // Changes nothing when the dialog has closed itself, but the menu action of the same name can
    // also lead here while the panel is up.
    m_groupConnectPanel->hide();
    // Copied before the field is emptied on the next line, or the name would be lost.
    const std::string name = m_groupConnectComboBox->currentText().toStdString();
    m_groupConnectComboBox->setEditText(QString());
    m_groupConnectButton->setEnabled(false);
    if (tag == 1 && m_server)
        openNewsgroupNamed(m_server, name);
}

std::optional<std::string> NimbrelController::newsgroupNameProblem(const std::string& name) {
    if (name.empty())
        return platform::localizedString("No newsgroup name was given.");
    // The first offending character picks the message: "a b\n" is reported for its space. The
    // bytes are read as unsigned, so those of UTF-8 letters (0x80 and up) do not turn negative and
    // pass for control characters.
    for (unsigned char c : name) {
        if (c == '\r' || c == '\n')
            return platform::localizedString("A newsgroup name holds no line breaks.");
        if (c == ' ' || c == '\t')
            return platform::localizedString("A newsgroup name holds no spaces.");
        // Carriage return, line feed and tab are below 0x20 too. They are tested earlier to get
        // their more specific messages.
        if (c < 0x20 || c == 0x7f)
            return platform::localizedString("A newsgroup name holds no control characters.");
        if (c == '<' || c == '>')
            return platform::localizedString("A newsgroup name holds no angle brackets.");
    }
    if (!NBFileNZB::isUsableNewsgroupName(name))
        return platform::localizedString("A newsgroup name is made of words joined by single dots, without "
                                         "the characters ! * , ? [ \\ ].");
    return std::nullopt;
}

void NimbrelController::refuseNewsgroup(const std::string& name, const std::string& reason) {
    // The name as typed or handed in, with what would break the line made visible.
    QString shown;
    // Done per character after decoding, so text outside ASCII stays whole. A name with a line
    // feed between "alt" and "test" appears on one line as alt\ntest.
    for (const QChar c : QString::fromUtf8(name.data(), qsizetype(name.size())))
        shown += c == u'\r' ? QStringLiteral("\\r") : c == u'\n' ? QStringLiteral("\\n") : QString(c);
    AlertRequest request;
    request.messageText =
        QString::fromStdString(platform::localizedString("The newsgroup \u201c%1\u201d can't be opened."))
            .arg(shown);
    request.informativeText = QString::fromStdString(reason);
    // The callback is empty because the alert offers no choice to act on.
    m_context.alerts.beginSheet(m_window.get(), request, [](int) {});
}

// Ends in one of three ways: refused at once, opened from the known list, or left to
// groupCheckEnded() when the server's answer arrives.
void NimbrelController::openNewsgroupNamed(NBServer* server, const std::string& name) {
    if (!server || !m_sourceList)
        return;
    if (auto problem = newsgroupNameProblem(name)) {
        refuseNewsgroup(name, *problem);
        return;
    }
    if (auto group = server->newsgroupNamed(name)) {
        m_sourceList->openNewsgroups({group});
        return;
    }
    // The probe stands for the question: it carries the name and server out, and groupCheckEnded()
    // reads them and the article numbers back from it.
    auto probe = NBNewsgroup::newsgroup();
    probe->setName(name);
    probe->setServer(server);
    auto check = NBNewsgroupCheckOperation::checkOperationForNewsgroup(probe);
    // A second record next to m_startedOperations. It marks the checks whose answer should open a
    // group; entered before queueing so that the ending finds it.
    m_groupChecks.push_back(check);
    queueOperation(server, check);
}

void NimbrelController::groupCheckEnded(const std::shared_ptr<NBNetworkOperation>& operation, bool finished) {
    auto it = std::find(m_groupChecks.begin(), m_groupChecks.end(), operation);
    // Checks started elsewhere are not in the list and are left alone. A repeated ending of the
    // same check also stops here, so one request opens or refuses one time.
    if (it == m_groupChecks.end())
        return;
    // Removed before the result is examined, so a failed or cancelled check leaves no entry
    // behind.
    m_groupChecks.erase(it);
    auto check = std::dynamic_pointer_cast<NBNewsgroupCheckOperation>(operation);
    if (!finished || !check || !check->newsgroup())
        return;
    const std::shared_ptr<NBNewsgroup>& probe = check->newsgroup();
    NBServer* server = probe->server();
    const std::string name = probe->name();
    switch (check->answer()) {
    case NBNewsgroupCheckOperation::Answer::Carried:
        if (server && m_sourceList) {
            auto group = server->newsgroupNamed(name, true);
            // Last index 0 is taken as "no article range known yet". A group found with its own
            // numbers, say up to 500, keeps them; a new one takes the probe's, say 3 to 120.
            if (group->lastIndex() == 0) {
                group->setFirstIndex(probe->firstIndex());
                group->setLastIndex(probe->lastIndex());
                group->setMessageCount(probe->messageCount());
            }
            // Stored with the server's list, or the next start could not bind
            // the sidebar's entry to it until the list was loaded again.
            if (group->rowid() == 0 && m_database) {
                // Rowid 0 marks a group that is not stored. Testing it keeps an already stored
                // group from being inserted a second time.
                m_database->insertNewsgroups({group});
                m_database->updateServerNewsgroupCount(server);
            }
            m_sourceList->openNewsgroups({group});
        }
        return;
    case NBNewsgroupCheckOperation::Answer::NotCarried:
        refuseNewsgroup(name,
                        platform::formatString(
                            platform::localizedString("The server does not carry it: \u201c%s\u201d").c_str(),
                            check->serverText().c_str()));
        return;
    case NBNewsgroupCheckOperation::Answer::Failed:
    case NBNewsgroupCheckOperation::Answer::NotAsked:
        // No verdict on the group was obtained in these two cases, so the text is passed on as it
        // is, without the claim that the server does not carry it.
        refuseNewsgroup(name, check->serverText());
        return;
    }
}

void NimbrelController::setNewsgroupsOpened(const NewsgroupList& groups) {
    if (!m_database)
        return;
    // One transaction for the whole list, so the changes are written together and not one by one.
    m_database->beginTransaction();
    for (const auto& group : groups)
        m_database->setNewsgroupOpened(*group);
    m_database->endTransaction();
}

bool NimbrelController::isInsideApplicationFolders(const std::string& path) {
    auto folders = util::AppFolders::shared();
    if (!folders)
        return false;
    std::error_code error;
    // Resolves the part of the path that exists and normalizes the rest, so a file that is not
    // there yet can be judged too. If that fails the answer is no, which means nothing gets
    // deleted.
    const auto target = std::filesystem::weakly_canonical(path, error);
    if (error)
        return false;
    for (const auto& result : {folders->applicationSupportFolder(), folders->cacheFolder()}) {
        if (!result.ok())
            continue;
        const auto root = std::filesystem::weakly_canonical(result.path, error);
        if (error)
            continue;
        // Strictly below the folder: never the folder itself.
        auto rel = target.lexically_relative(root);
        // Compared by path components, not by text. With the root /a/b, /a/b/c gives "c" and
        // passes, /a/b gives "." and /a/bc gives "../bc", and both fail. Paths without a common
        // root give an empty result.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".")
            return true;
    }
    return false;
}

void NimbrelController::removeStoredInfoForNewsgroup(const std::shared_ptr<NBNewsgroup>& group,
                                                     bool includingCache) {
    auto folders = util::AppFolders::shared();
    // The database's path is built from the server's address, so a group without a server keeps
    // its files and only has its loaded state reset below.
    if (folders && group->server()) {
        const auto support = folders->applicationSupportFolder();
        if (support.ok()) {
            const std::string path =
                NBMessageDatabase::pathForNewsgroup(support.path, group->server()->address(), group->name());
            std::error_code ignored;
            // The path is put together from an address and a name, and a part such as ".." could
            // lead out of the folder. The check therefore sits directly before the removal. A file
            // that does not exist is no error.
            if (isInsideApplicationFolders(path))
                std::filesystem::remove(path, ignored);
            else
                platform::logf("Not deleting %s: outside the application's folders", path.c_str());
        }
        if (includingCache) {
            const auto cache = folders->cacheFolderForNewsgroup(group->name());
            std::error_code ignored;
            // This removes a folder with everything in it, so it needs the same check even more
            // than the single file above.
            if (cache.ok() && isInsideApplicationFolders(cache.path))
                std::filesystem::remove_all(cache.path, ignored);
            else if (cache.ok())
                platform::logf("Not deleting %s: outside the application's folders", cache.path.c_str());
        }
    }
    if (m_database)
        m_database->removeLoadedRangesForNewsgroup(*group);
    // Reset together with the stored ranges, even if no file was removed. Otherwise the group
    // would go on claiming headers as loaded whose database is gone.
    group->setLoadedRanges(std::nullopt);
    group->setLastLoadedIndex(0);
    group->setLastSeenIndex(0);
}

void NimbrelController::removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) {
    if (m_database)
        m_database->beginTransaction();
    // The transaction is opened here and not in the method for a single group, so one pair
    // encloses the whole loop.
    for (const auto& group : groups)
        removeStoredInfoForNewsgroup(group, includingCache);
    if (m_database)
        m_database->endTransaction();
}

std::map<int32_t, std::shared_ptr<NBNewsgroup>>
NimbrelController::newsgroupIndexForRowids(const std::vector<int32_t>& rowids) {
    std::map<int32_t, std::shared_ptr<NBNewsgroup>> index;
    if (!m_database)
        return index;
    // The returned list is not used, since it does not tell which rowid each group answers; the
    // loop below looks them up one by one to build the keys.
    m_database->newsgroupsForRowids(rowids);
    for (int32_t rowid : rowids) {
        // Unknown rowids are left out, so the map can be smaller than the request. For 4, 4 and 9
        // with 9 unknown, it holds the single key 4.
        if (auto group = m_database->newsgroupForRowid(rowid))
            index[rowid] = std::move(group);
        else
            platform::debugLogf("Got empty newsgroup for rowid %i", rowid);
    }
    return index;
}

NimbrelController::NewsgroupList NimbrelController::newsgroupsForRowids(const std::vector<int32_t>& rowids) {
    return m_database ? m_database->newsgroupsForRowids(rowids) : NewsgroupList{};
}

std::shared_ptr<NBNewsgroup> NimbrelController::newsgroupForRowid(int32_t rowid) {
    return m_database ? m_database->newsgroupForRowid(rowid) : nullptr;
}

std::shared_ptr<NBNewsgroup> NimbrelController::newsgroupNamed(const std::string& name) {
    // Searches within the active server; without one, or without a database, the result is null.
    return m_database && m_server ? m_database->newsgroupNamed(name, m_server) : nullptr;
}

void NimbrelController::handleError(const platform::Error& error) {
    std::weak_ptr<bool> alive = m_alive;
    // The error is captured by value because the caller's object may be gone when the loop gets to
    // it. The weak pointer is tested before the controller is touched, as it may have been
    // destroyed in between.
    m_context.loop.post([this, alive, error] {
        if (alive.lock())
            runErrorSheet(error);
    });
}

void NimbrelController::runErrorSheet(const platform::Error& error) {
    // An error may have ended the list load, so the indicator is switched off unless a load is
    // still in the queue.
    if (m_server && !queueHasListLoad(m_server) && m_groupList.services)
        m_groupList.services->setLoading(false);
    // Many items failing alike (a batch of downloads) make one sheet, not a stack.
    const std::string key = error.localizedDescription();
    // insert() reports false when the description is already there, which means its sheet is still
    // open.
    if (!m_openErrorSheets.insert(key).second)
        return;
    AlertRequest request;
    request.messageText = QString::fromStdString(error.localizedDescription());
    request.informativeText = QString::fromStdString(error.localizedRecoverySuggestion());
    const std::string suffix = kServiceDomainSuffix;
    const std::string address = m_server ? m_server->address() : std::string();
    // The length is compared first, because subtracting from a shorter address would wrap around.
    // "eu.news.example.com" has 19 characters and the suffix 17, so the comparison starts at
    // position 2 and matches.
    if (error.nntpErr() == 7 && address.size() >= suffix.size() &&
        address.compare(address.size() - suffix.size(), suffix.size(), suffix) == 0)
        request.alternateButton = QStringLiteral("Manage My Account...");
    // The delegate outlives this controller and any sheet of its window.
    NBApplicationServices* app = &m_context.app;
    std::weak_ptr<bool> alive = m_alive;
    m_context.alerts.beginSheet(m_window.get(), request, [this, alive, app, key](int answer) {
        // Frees the description, so the same error can be shown again once its sheet was answered.
        // The application call below works without the controller and is therefore outside this
        // test.
        if (alive.lock())
            m_openErrorSheets.erase(key);
        if (answer == AlertPresenter::AlternateReturn)
            app->openAccountManagerPage();
    });
}

bool NimbrelController::confirmQuit() {
    // Asked first, since this answer can still stop the quit. Deleted items are purged only after
    // it, so a refused quit leaves them untouched.
    if (m_transfers.services && !m_transfers.services->confirmQuit())
        return false;
    if (m_itemList.services)
        m_itemList.services->flushDeletedItems();
    return true;
}

bool NimbrelController::acceptsFileDrop(const QMimeData* data, Qt::DropActions offered) const {
    // Refuses a drag that offers moving and nothing else. One that offers copy and move together
    // differs from MoveAction and goes on to the next test.
    if (offered == Qt::MoveAction)
        return false;
    if (NimbrelWindow::filePaths(data).isEmpty())
        return false;
    // The files are uploaded to the selected newsgroups, so without a selection the drop has no
    // destination.
    return m_sourceList && !m_sourceList->selectedNewsgroups().empty();
}

void NimbrelController::dropFiles(const std::vector<std::string>& paths) {
    if (m_itemList.services)
        m_itemList.services->uploadFiles(paths);
}
