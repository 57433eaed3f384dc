// SPDX-License-Identifier: MIT
// What the main window uses of the newsgroup-list pane (the All Groups
// hierarchy, the Directory and newsgroup search): the server and database it
// shows, which of its views is up, the newsgroups selected there, the new
// newsgroups of a check, reloading and its loading overlay. The pane's
// controller implements it beside NBContentsController; tests hand in a fake.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

class NBNewsgroup;
class NBNewsgroupDatabase;
class NBServer;

class NBGroupListServices {
public:
    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;

    virtual ~NBGroupListServices() = default;

    // A change of server reloads the pane.
    virtual void setServer(NBServer* server) = 0;
    virtual void setDatabase(NBNewsgroupDatabase* database) = 0;
    // Show and focus the All Groups hierarchy, respectively the Directory.
    virtual void showHierarchy() = 0;
    virtual void showDirectory() = 0;
    // True while the pane shows the Directory.
    virtual bool directorySelected() const = 0;
    // Shows them in the search list, sorted like search results.
    virtual void showNewNewsgroups(const NewsgroupList& groups) = 0;
    // The groups selected in the shown view; none when no view is shown.
    virtual std::optional<NewsgroupList> selectedNewsgroups() const = 0;
    virtual void reloadData() = 0;
    // Shows or removes the loading overlay.
    virtual void setLoading(bool loading) = 0;
    // The sidebar just subscribed these groups (names dropped on it): rows
    // of the shown flat list for them show that. The base ignores it.
    virtual void sourceListDidSubscribeNewsgroups(const NewsgroupList& groups) { (void)groups; }
};
