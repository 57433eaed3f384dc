// SPDX-License-Identifier: MIT
// What the panes use of the application delegate and the main window
// controller: the server list and active server, drafts, the application
// database, the other panes, stored newsgroup data, error sheets and desktop
// notifications. The shell implements it; tests hand in a fake. Main thread
// only.
//
// Observable keys: "serverList", "draftMessages", "server" (the active server
// changed, and with it its operation queue).
#pragma once

#include "Error.h"
#include "Observable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBGroupListServices;
class NBItemListServices;
class NBMessageServices;
class NBNewsgroup;
class NBNewsgroupDatabase;
class NBPostMessage;
class NBPreferencesServices;
class NBServer;
class NBSourceListServices;
class NBTransfersServices;
class QWidget;

class NBApplicationServices : public platform::Observable {
public:
    static constexpr const char* kServerListKey = "serverList";
    static constexpr const char* kDraftMessagesKey = "draftMessages";
    static constexpr const char* kServerKey = "server";

    // Kinds of desktop notification.
    enum class NotificationKind { DownloadComplete, UploadComplete };

    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;

    // Application delegate.
    virtual std::vector<NBServer*> serverList() const = 0;
    // Keeps the list, stores it under "NBServerList" and tells observers.
    virtual void setServerList(std::vector<NBServer*> servers) = 0;
    virtual std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const = 0;
    // Appends unless a draft with the same uuid is listed; stores the list
    // (also when it was listed: a draft saved again is written again).
    virtual void addDraftMessage(std::shared_ptr<NBPostMessage> draft) = 0;
    // Removes the drafts with the same uuids; stores the list.
    virtual void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>& drafts) = 0;
    // True during the first launch of this version.
    virtual bool isFirstLaunch() const = 0;
    // True when the previous run did not end normally.
    virtual bool didQuitUnexpectedly() const = 0;
    // Forgets the group's loaded ranges and counts and deletes its header
    // database and article cache folder (only inside the application's folders).
    virtual void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>& group) = 0;

    // Main window controller.
    virtual NBServer* server() const = 0;
    virtual NBServer* serverAtRowid(int32_t rowid) const = 0;
    // The application database of this run.
    virtual NBNewsgroupDatabase* database() const = 0;
    virtual QWidget* window() const = 0;
    virtual NewsgroupList newsgroupsForRowids(const std::vector<int32_t>& rowids) const = 0;
    // Row id to group, for those known in the application database.
    virtual std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const = 0;
    // Marks the groups opened, in one transaction of the application database.
    virtual void setNewsgroupsOpened(const NewsgroupList& groups) = 0;
    // Deletes the groups' header databases (and, with includingCache, their
    // article cache folders), forgets their loaded ranges and resets their
    // last loaded and last seen numbers; one transaction.
    virtual void removeStoredInfoForNewsgroups(const NewsgroupList& groups, bool includingCache) = 0;
    // Shows the item list with those groups (none: empty) in that encoding (0: unchanged).
    virtual void displayNewsgroups(const std::optional<NewsgroupList>& groups, uint64_t stringEncoding) = 0;
    // The All Groups and Directory selections of the sidebar.
    virtual void showNewsgroupsView() = 0;
    virtual void showNewsgroupDirectory() = 0;
    // Queues a newsgroup list load when the active server has no newsgroups.
    virtual void loadNewsgroupsIfNeeded() = 0;
    virtual void focusSearchField() = 0;
    // Shows the error in a sheet on the main window; returns at once.
    virtual void handleError(const platform::Error& error) = 0;
    // Opens the news service's account page (the "NBAccountManagerURL"
    // setting, else the built-in address) in the user's browser.
    virtual void openAccountManagerPage() = 0;
    // Queues a desktop notification (several merged into one); clicking it
    // reveals path when there is one.
    virtual void postNotification(NotificationKind kind, const std::string& title,
                                  const std::string& description, int badge,
                                  const std::optional<std::string>& path) = 0;

    // The other panes and controllers of the main window (nullptr while absent).
    virtual NBSourceListServices* sourceListServices() const = 0;
    virtual NBItemListServices* itemListServices() const = 0;
    virtual NBMessageServices* messageServices() const = 0;
    virtual NBTransfersServices* transfersServices() const = 0;
    virtual NBPreferencesServices* preferencesServices() const = 0;
    // The newsgroup-list pane once the main window made it (it is made on
    // first use; nullptr before). The base has none.
    virtual NBGroupListServices* groupListServices() const { return nullptr; }
};
