// SPDX-License-Identifier: MIT
// What the shell and the panes use of the preferences window and its rules
// pane: showing the window or one of its panes, committing pending server
// edits at quit, and adding a kill rule for a poster. The preferences library
// implements it; tests hand in a fake. Main thread only.
#pragma once

#include <string>

class NBPreferencesServices {
public:
    virtual ~NBPreferencesServices() = default;

    // Shows the window, the first time on the pane last shown, else on General.
    virtual void showWindow() = 0;
    virtual void showServersPane() = 0;
    // The servers pane, adding a new entry when the server list is empty.
    virtual void showServersAddingIfNeeded() = 0;
    virtual void showRulesPane() = 0;
    // The pane of the web-search sites (the window shown on it).
    virtual void showSearchPane() { showWindow(); }
    // At quit: commits the servers pane's pending edits when the window exists.
    virtual void commitChanges() = 0;
    // Appends an active rule "Ignore <name>" that kills articles from that poster, and saves.
    virtual void addKillRuleForAddress(const std::string& posterName) = 0;
};
