// SPDX-License-Identifier: MIT
// The newsgroup pane for one test, on the sidebar's fixture: an engine on a
// manual-clock loop, the application database, a fake application whose
// sidebar is the real one once made, and the pane shown at 760 x 440.
#pragma once

#include "SidebarTestSupport.h"

#include "NBGroupListViewController.h"

#include <QCoreApplication>
#include <QWidget>

namespace sidebartest {

class GroupListFixture : public SidebarFixture {
public:
    explicit GroupListFixture(bool realTime = false) : SidebarFixture(realTime) {}
    ~GroupListFixture() { pane.reset(); }

    NBGroupListViewController& makePane(NBServer* server, int width = 760, int height = 440) {
        pane = std::make_unique<NBGroupListViewController>(engine, app);
        pane->setDatabase(database.get());
        pane->setServer(server);
        pane->view()->resize(width, height);
        pane->view()->show();
        return *pane;
    }
    // A sidebar for subscriptions, known to the fake application.
    NBSourceListController& makeSidebar(NBServer* server) {
        NBSourceListController& sidebar = make();
        sidebar.startWithDatabase(database.get(), server);
        app.sidebar = &sidebar;
        return sidebar;
    }
    void pump(double seconds = 0.5) {
        loop.runUntilTime(clock.now() + seconds);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<NBGroupListViewController> pane;
};

} // namespace sidebartest
