// SPDX-License-Identifier: MIT
// What the shell and the other panes use of the sidebar: its binding to the
// active server, its selection, opening newsgroups, header loads of the
// selection and the node settings the composer and upload sheet read. The
// sidebar controller implements it; tests hand in a fake. Main thread only.
//
// Observable keys: "selection", "selectedNewsgroups" (set after the nodes).
#pragma once

#include "Observable.h"

#include <cstdint>
#include <memory>
#include <vector>

class NBNewsgroup;
class NBNewsgroupDatabase;
class NBServer;
class NBSourceListNodeServices;
class QWidget;
class Responder;

class NBSourceListServices : public platform::Observable {
public:
    static constexpr const char* kSelectionKey = "selection";
    static constexpr const char* kSelectedNewsgroupsKey = "selectedNewsgroups";

    // What the sidebar's selection stands for.
    enum class Selection : int {
        None = 0,
        AllGroups = 1,
        Directory = 2,
        Newsgroups = 3,
        Drafts = 5,
        Search = 6,
        Transfers = 7
    };

    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;

    // Keeps the database, binds to the server and asks for new-message counts.
    virtual void startWithDatabase(NBNewsgroupDatabase* database, NBServer* server) = 0;
    virtual void setSelectedServer(NBServer* server) = 0;

    virtual Selection selection() const = 0;
    virtual std::vector<NBSourceListNodeServices*> selectedNewsgroupNodes() const = 0;
    // The groups of the selected nodes, folders expanded.
    virtual NewsgroupList selectedNewsgroups() const = 0;
    // The selected node of that group (folders searched depth-first), or nullptr.
    virtual NBSourceListNodeServices*
    selectedNodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) const = 0;
    // The subscribed nodes (the upload sheet's choices) and the node selected last.
    virtual std::vector<NBSourceListNodeServices*> favoriteNodes() const = 0;
    virtual NBSourceListNodeServices* lastSelectedNode() const = 0;

    // Subscribes the groups not yet shown, selects all of them and saves.
    virtual void openNewsgroups(const NewsgroupList& groups) = 0;
    virtual void selectDirectory() = 0;
    // Selects the All Groups row (the selection becomes AllGroups); the main
    // window calls it after a check for new newsgroups. The sidebar overrides
    // it; the base leaves the selection as it is.
    virtual void selectAllGroups() {}
    // Selects the DRAFTS row when it is shown, nothing otherwise (the main
    // window calls it when it shows the drafts pane itself). The sidebar
    // overrides it; the base leaves the selection as it is.
    virtual void selectDrafts() {}
    virtual void unselectAll() = 0;

    // Mark the selected groups opened and queue header loads for them.
    virtual void getNewHeadersForSelectedNewsgroups() = 0;
    virtual void getMoreHeadersForSelectedNewsgroups() = 0;
    virtual void getAllHeadersForSelectedNewsgroups() = 0;

    // Stores the encoding on every selected node and saves the sidebar.
    virtual void setEncodingForSelectedNewsgroups(uint64_t stringEncoding) = 0;
    // Stores a boolean display setting ("threadMessages", "groupFiles") on
    // every selected node, unset where the folders already give it, and saves.
    virtual void setBoolForPropertyInSelectedNodes(bool value, const std::string& key) = 0;
    // Stores the tree with its node settings in the settings at once.
    virtual void saveListToDefaults() = 0;

    // The sidebar's view (left of the split), its minimum width in points and
    // where actions go first.
    virtual QWidget* view() = 0;
    virtual double minimumWidth() const = 0;
    virtual Responder* responder() = 0;
    // Moves the open newsgroup information popover to its node's row.
    virtual void updateInfoWindowPosition() = 0;
    // The sidebar's window became key (or main), or stopped being so; the
    // rows draw their selection and labels for it. The base ignores it.
    virtual void windowKeyStateChanged(bool active) { (void)active; }
};
