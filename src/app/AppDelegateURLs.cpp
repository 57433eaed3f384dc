// SPDX-License-Identifier: MIT
// The application delegate's entry points from outside: the URL schemes
// (launch, configuration, nntp, nntps, news) and NZB documents, handed in
// on the command line or by a later start through the single-instance
// socket. Anything a URL would send to a server (a Message-ID, a newsgroup
// name) is checked first; a configuration URL asks the user before it adds
// or selects a server or stores a password, since any web page can open one.
#include "AppDelegate.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBDownloadFile.h"
#include "NBEngine.h"
#include "NBFileGroup.h"
#include "NBFileNZB.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NimbrelController.h"
#include "PAR2File.h"
#include "RunLoop.h"
#include "UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace {

// Takes URLs and NZB files from outside and turns them into actions on servers, message windows
// and transfers. openFiles() sorts the items: URLs go to openURL(), which picks a handler by
// scheme, and paths go to openNZBFiles(). Before the main window controller exists, paths and a
// configuration URL are kept in members for later instead of being used. The handlers check names
// or ask the user first, and only then add a server, store anything or open a window.
QString tr(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Percent escapes replaced, or none when an escape is malformed.
std::optional<std::string> percentDecoded(const std::string& text) {
    // For example, "a%40b" becomes "a@b", while "a%4" and "a%zz" give no result at all rather than
    // a partly decoded text.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The length is tested first, so the two characters after the percent sign exist when they
        // are read. Both are then known to be hex digits, which means the conversion below cannot
        // throw.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

bool AppDelegate::isURLItem(const QString& item) {
    const qsizetype colon = item.indexOf(u':');
    if (colon < 2 || item.startsWith(u'/'))
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = item[i];
        // isLetterOrNumber() also accepts letters outside ASCII, so the code limit is needed to
        // keep a file name such as "é1:x" from passing as a URL.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'+' && c != u'.')
            return false;
    }
    return true;
}

// Dispatches on the text before the first colon. The raw text is kept beside the parsed URL
// because a news specifier may be a bare Message-ID, which is handled without the parsed form.
void AppDelegate::openURL(const QString& text) {
    const std::string whole = text.toStdString();
    const size_t colon = whole.find(':');
    if (colon == std::string::npos)
        return;
    const std::string scheme = whole.substr(0, colon);
    const QUrl url(text, QUrl::StrictMode);
    if (scheme == "x-nimbrel2-launch") {
        if (m_controller)
            m_controller->showSetupView();
        return;
    }
    if (scheme == "x-nimbrel2-config") {
        if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty() || url.password().isEmpty()) {
            AlertRequest request;
            request.messageText = tr("Incomplete configuration URL");
            request.informativeText = tr("Configuration URL received was incomplete.  Username, password, "
                                         "host, and port are required.");
            m_context.alerts.runModal(request);
            return;
        }
        // Without a controller the URL is only remembered. There is one slot, so a later
        // configuration URL replaces an earlier one.
        if (m_controller)
            configureWithURL(url);
        else
            m_configurationURL = url;
        return;
    }
    if (scheme == "nntp" || scheme == "nntps" || scheme == "news")
        openNewsURL(scheme, whole.substr(colon + 1), url);
}

// Works in three stages: read what the URL asks for, check the name, then find or add the server
// and open the result. Keep that order, since a refused name must leave the server list unchanged.
void AppDelegate::openNewsURL(const std::string& scheme, const std::string& specifier, const QUrl& url) {
    const bool tls = scheme == "nntps";
    std::string resource = specifier;
    if (scheme == "news") {
        std::optional<std::string> decoded = percentDecoded(specifier);
        if (!decoded) {
            platform::log("Ignored a news URL whose escapes cannot be decoded");
            return;
        }
        resource = *decoded;
        // A news URL with a Message-ID names no host, so the active server is asked. This branch
        // uses the decoded specifier and ends before the parsed URL is looked at.
        if (resource.find('@') != std::string::npos) {
            std::string id = startsWith(resource, "//") ? resource.substr(2) : resource;
            // Angle brackets around the ID are optional: "<a@b>" and "a@b" both become "a@b"
            // before the check.
            if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
                id = id.substr(1, id.size() - 2);
            if (!NBFileNZB::isUsableMessageId(id)) {
                platform::log("Ignored a news URL whose Message-ID cannot be sent");
                return;
            }
            if (NBMessageServices* message = messageServices())
                message->openMessageWindowForMessageID(id, server());
            return;
        }
    }
    if (!startsWith(resource, "//") || !url.isValid())
        return;
    const std::string host = url.host().toStdString();
    // A URL without a port gives 0, and that 0 is used both to compare with listed servers and as
    // the port of a new one.
    const int port = std::max(0, url.port(0));
    const QString path = url.path(QUrl::FullyDecoded);
    // An empty path and a lone "/" both mean that only the server was named; otherwise the leading
    // slash is dropped.
    const std::string groupText = path.size() < 2 ? std::string() : path.mid(1).toStdString();

    // What the URL asks for, checked before anything is added or sent.
    enum class Form { Article, MessageID, Newsgroup, Server } form = Form::Server;
    std::string name;
    int64_t article = 0;
    if (!groupText.empty()) {
        const size_t slash = groupText.find('/');
        // In "comp.lang.c/1234" the slash is at 11 and the number read is 1234, so the form is
        // Article and the name "comp.lang.c". Text that is not a number reads as 0, and the whole
        // path then stays the name.
        if (slash != std::string::npos)
            article = std::atoll(groupText.c_str() + slash + 1);
        if (slash != std::string::npos && article != 0) {
            form = Form::Article;
            name = groupText.substr(0, slash);
        } else if (groupText.find('@') != std::string::npos) {
            form = Form::MessageID;
            name = groupText;
        } else {
            form = Form::Newsgroup;
            name = groupText;
        }
    }
    if (form == Form::MessageID && !NBFileNZB::isUsableMessageId(name)) {
        platform::log("Ignored a news URL whose Message-ID cannot be sent");
        return;
    }
    if (form == Form::Article || form == Form::Newsgroup) {
        // The refusal is logged in any case, but shown to the user only when there is a controller
        // to show it.
        if (auto problem = NimbrelController::newsgroupNameProblem(name)) {
            platform::log("Refused a news URL whose newsgroup name cannot be sent");
            if (m_controller)
                m_controller->refuseNewsgroup(name, *problem);
            return;
        }
    }

    NBServer* target = nullptr;
    if (!host.empty()) {
        // A listed server is reused only when both address and port match; the same host on
        // another port becomes a server of its own.
        for (NBServer* candidate : m_serverList)
            if (candidate->address() == host && candidate->port() == port) {
                target = candidate;
                break;
            }
        if (!target) {
            target = NBServer::server();
            target->setAddress(host);
            target->setLabel(host);
            target->setPort(port);
            target->setUsesSSL(tls);
            if (auto database = NBNewsgroupDatabase::database())
                database->insertServer(target);
            addServer(target);
        }
    }
    // A URL without a host falls back to the active server, which may also be null. The article
    // and Message-ID forms use this value; the other two need a server named in the URL.
    NBServer* serverOrActive = target ? target : server();
    switch (form) {
    case Form::Article:
        if (serverOrActive)
            if (NBMessageServices* message = messageServices())
                message->openMessageWindowForArticleNumber(article,
                                                           serverOrActive->newsgroupNamed(name, true));
        return;
    case Form::MessageID:
        if (NBMessageServices* message = messageServices())
            message->openMessageWindowForMessageID(name, serverOrActive);
        return;
    case Form::Newsgroup:
        if (!target || !m_controller)
            return;
        // The server is selected first, so that the newsgroup opens with its own server as the
        // current one.
        m_controller->selectServer(target);
        m_controller->openNewsgroupNamed(target, name);
        return;
    case Form::Server:
        if (target && m_controller)
            m_controller->selectServer(target);
        return;
    }
}

// The caller has already made sure that host, user name and password are present. Declining
// returns before the server list, the preferences or a password is touched.
bool AppDelegate::configureWithURL(const QUrl& url) {
    const std::string host = url.host().toStdString();
    const std::string user = url.userName(QUrl::FullyDecoded).toStdString();
    const std::string password = url.password(QUrl::FullyDecoded).toStdString();
    const int port = std::max(0, url.port(0));

    // Any web page can open this URL: nothing changes before the user agrees.
    AlertRequest ask;
    ask.messageText = tr("Use the news server %1?").arg(QString::fromStdString(host));
    // Both values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls a "%2" inside the host would itself be filled in, and the question would show
    // the wrong text.
    ask.informativeText = tr("A web page or another program asks Nimbrel to use the news server %1 with the "
                             "user name %2 and a password it supplies, and to make it the active server.")
                              .arg(QString::fromStdString(host), QString::fromStdString(user));
    ask.defaultButton = tr("Use Server");
    ask.alternateButton = tr("Cancel");
    if (m_context.alerts.runModal(ask) != AlertPresenter::DefaultReturn) {
        platform::log("A configuration URL was declined");
        return false;
    }

    NBServer* configured = nullptr;
    // The user name is part of the match, so another account on the same host gets its own entry,
    // while repeating the same URL adds no duplicate.
    for (NBServer* candidate : m_serverList)
        if (candidate->address() == host && candidate->username() == user && candidate->port() == port) {
            configured = candidate;
            break;
        }
    if (!configured) {
        configured = NBServer::server();
        configured->setAddress(host);
        configured->setPort(port);
        configured->setUsername(user);
        configured->setLabel(host);
        if (auto database = NBNewsgroupDatabase::database())
            database->insertServer(configured);
        addServer(configured);
    }
    platform::UserDefaults& defaults = m_context.engine.defaults();
    defaults.setInteger(configured->rowid(), platform::NBPrefKeyActiveServer);
    defaults.synchronize();
    // Applies to a server found in the list as well as to a new one, so agreeing replaces the
    // password of an existing entry.
    configured->setPassword(password);
    if (m_controller)
        m_controller->selectServer(configured);

    AlertRequest done;
    done.messageText = tr("Server Configuration Updated");
    done.informativeText =
        tr("Nimbrel has been configured to use the server %1").arg(QString::fromStdString(host));
    done.style = AlertRequest::Style::Informational;
    m_context.alerts.runModal(done);
    return true;
}

// URLs are opened one by one during the loop, while file paths are collected and handed on
// together, so that several bad files lead to one alert.
void AppDelegate::openFiles(const QStringList& items) {
    // The main window comes forward first: an article a URL opens comes
    // above it and is the active window.
    if (QWidget* main = window()) {
        main->show();
        main->raise();
        main->activateWindow();
    }
    QStringList paths;
    for (const QString& item : items) {
        // Launchers expand a desktop file's %U into file: URLs for local files.
        if (item.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
            const QString local = QUrl(item).toLocalFile();
            if (!local.isEmpty())
                paths << local;
        } else if (isURLItem(item)) {
            openURL(item);
        } else {
            paths << item;
        }
    }
    if (!paths.isEmpty()) {
        if (m_controller)
            openNZBFiles(paths);
        else
            m_filesToOpen << paths;
    }
}

// The kept list is copied and emptied before the files are opened, so a second call finds nothing
// and cannot queue them twice.
void AppDelegate::openKeptFiles() {
    const QStringList kept = m_filesToOpen;
    m_filesToOpen.clear();
    if (!kept.isEmpty())
        openNZBFiles(kept);
}

// One bad file does not stop the others: of three paths with one unreadable, the other two are
// still queued, and the alert comes afterwards.
void AppDelegate::openNZBFiles(const QStringList& paths) {
    NBServer* active = server();
    std::vector<std::shared_ptr<NBTransferObject>> items;
    std::vector<std::pair<QString, std::string>> failed;
    // The return type is spelled out because the maker has to give the base class pointer,
    // although it creates a PAR2File.
    const auto indexFileMaker = [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); };
    for (const QString& path : paths) {
        std::string error;
        // There may be no active server. The lookup then answers with an empty newsgroup pointer
        // instead of calling through null.
        NBRef<NBFileGroup> group = NBFileNZB::fileGroupWithNZBAtPath(
            path.toStdString(), active, error, [active](const std::string& name) {
                return active ? active->newsgroupNamed(name) : std::shared_ptr<NBNewsgroup>();
            });
        if (!group) {
            failed.emplace_back(path, error.empty() ? platform::localizedString("The file could not be read.")
                                                    : error);
            continue;
        }
        if (auto item = NBFileNZB::downloadItem(*group, indexFileMaker))
            items.push_back(item);
    }
    // Queuing comes before the failure alert, so the good files do not wait for the user to close
    // it.
    if (!items.empty()) {
        if (NBTransfersServices* transfers = transfersServices())
            transfers->downloadItems(items, std::nullopt, false);
        else
            platform::log("NZB files read, but no transfers pane to queue them in");
    }
    if (failed.empty())
        return;
    if (QWidget* main = window()) {
        main->raise();
        main->activateWindow();
    }
    AlertRequest request;
    // A single failure shows the full path and the reason. Several show file names only, one to a
    // line, without their reasons.
    if (failed.size() == 1) {
        request.messageText = tr("Couldn't open NZB file");
        // The reason is appended and not passed through arg(), so a percent sign in it is shown as
        // it stands.
        request.informativeText = tr("There was an error in the file %1:").arg(failed.front().first) +
                                  QStringLiteral("\n\n\"") + QString::fromStdString(failed.front().second) +
                                  QStringLiteral("\"");
    } else {
        request.messageText = tr("Couldn't open NZB files");
        QString names;
        for (const auto& [path, error] : failed)
            names += QStringLiteral("\t") + QFileInfo(path).fileName() + QStringLiteral("\n");
        request.informativeText =
            tr("The following files couldn't be opened:") + QStringLiteral("\n\n") + names;
    }
    m_context.alerts.runModal(request);
}
