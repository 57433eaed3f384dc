// SPDX-License-Identifier: MIT
// How the main window gets its panes: one maker per pane, called by the main
// window controller with the application's services (the item list and
// transfers panes with the window, the others on first use). The application
// fills it with the real pane controllers; tests with fakes. A maker left
// empty gives a pane that says it is not available (the sidebar: none).
#pragma once

#include "Action.h"
#include "NBContentsController.h"
#include "NBGroupListServices.h"
#include "NBItemListServices.h"
#include "NBMessageServices.h"
#include "NBPreferencesServices.h"
#include "NBSourceListServices.h"
#include "NBTransfersServices.h"
#include "WebView.h"

#include <functional>
#include <memory>

class NBApplicationServices;

struct NimbrelPanes {
    // A pane controller and the services it offers (the same object).
    template <class Services> struct Pane {
        std::unique_ptr<NBContentsController> controller;
        Services* services = nullptr;

        template <class T> static Pane of(std::unique_ptr<T> pane) {
            Services* services = pane.get();
            return Pane{std::move(pane), services};
        }
    };
    using ItemListPane = Pane<NBItemListServices>;
    using TransfersPane = Pane<NBTransfersServices>;
    using GroupListPane = Pane<NBGroupListServices>;
    using PlainPane = std::unique_ptr<NBContentsController>;

    // The sidebar is made after the transfers pane, which it is given.
    std::function<std::unique_ptr<NBSourceListServices>(NBApplicationServices& app,
                                                        NBTransfersServices* transfers)>
        makeSourceList;
    // The item list is made after the sidebar; both are given the transfers pane.
    std::function<ItemListPane(NBApplicationServices& app, NBSourceListServices* sourceList,
                               NBTransfersServices* transfers)>
        makeItemList;
    std::function<TransfersPane(NBApplicationServices& app)> makeTransfers;
    std::function<GroupListPane(NBApplicationServices& app)> makeGroupList;
    std::function<PlainPane(NBApplicationServices& app)> makeDrafts;
    std::function<PlainPane(NBApplicationServices& app)> makeSearch;
    // The application-wide halves of the message and preferences libraries
    // (message and compose windows; the preferences window), made at launch.
    std::function<std::unique_ptr<NBMessageServices>(NBApplicationServices& app)> makeMessageServices;
    std::function<std::unique_ptr<NBPreferencesServices>(NBApplicationServices& app)> makePreferences;
    // The web views of the setup pane.
    WebViewFactory makeWebView;
    // The shared find panel on a text view (one of orderFrontFindPanel:,
    // findNext:, findPrevious:, takeFindStringFromSelection:, jumpToSelection:),
    // and whether Find Next and Find Previous have something to find.
    std::function<void(Action, QWidget*)> performFind;
    std::function<bool()> validateFindPreviousNext;
};
