// SPDX-License-Identifier: MIT
// The Search pane: the web-search sites of "NBSearchSites" (each {"name",
// "url", "uuid"}), edited in place in a table, added, removed and reordered
// by dragging. Every change writes the whole array.
//
// Main thread only; the defaults must outlive the pane. Only "http" and
// "https" addresses are kept: another scheme typed into the address column
// is refused and the cell keeps its former text.
#pragma once

#include "NBPreferencesPaneController.h"

class DNDArrayController;
class QTableView;

namespace platform {
class UserDefaults;
}

class NBPreferencesSearchController : public NBPreferencesPaneController {
public:
    explicit NBPreferencesSearchController(platform::UserDefaults& defaults);
    ~NBPreferencesSearchController() override;

    QString identifier() const override { return QStringLiteral("Search"); }
    QString label() const override { return QStringLiteral("Search"); }

    // Appends {"name": "New Site", "url": "", "uuid": new} and starts editing its name.
    void addButtonPressed();
    // Removes the selected sites.
    void removeButtonPressed();

    QTableView* siteList() const { return m_siteList; }
    DNDArrayController* listController() const { return m_listController; }

protected:
    QWidget* loadView() override;

private:
    void storeSites();

    platform::UserDefaults& m_defaults;
    QTableView* m_siteList = nullptr;
    DNDArrayController* m_listController = nullptr;
};
