// SPDX-License-Identifier: MIT
// The real panes of the program: fills NimbrelPanes with the makers of the
// sidebar (with the newsgroup info popover), the newsgroup pane, the item
// list, the message pane with its compose windows, the drafts pane, the
// transfers pane and the preferences window on the engine, and of the setup
// pane's web views. The executable and the whole-program tests use the same
// graph through it. A pane library that stands adds its maker here.
//
// Main thread. The engine and the alert presenter outlive every pane made.
#pragma once

#include "Action.h"
#include "ExternalLinkOpener.h"
#include "NimbrelPanes.h"

#include <functional>
#include <string>

class AlertPresenter;
class NBEngine;
class QWidget;

class ApplicationPanes {
public:
    // What the tests of the whole program may replace: the setup pane's web
    // views (no web engine under sanitizers), and what opens a downloaded
    // file the user asked to have opened (the desktop's program for it).
    struct Options {
        WebViewFactory makeWebView;
        std::function<void(const std::string& path)> openFile;
    };

    static NimbrelPanes make(NBEngine& engine, AlertPresenter& alerts, Options options = {});

    // The shared find panel for windows outside the pane libraries (the
    // activity window's transcript): one of orderFrontFindPanel:, findNext:,
    // findPrevious:, takeFindStringFromSelection:, jumpToSelection: on the text view given.
    static void performFind(Action action, QWidget* target);
    static bool validateFindPreviousNext();

    // Mail links (Reply to Sender, Forward, a mailto: link in an article)
    // that no application takes are reported with an alert over the active
    // window instead of being handed to the desktop. `hasHandler` stands in
    // for the desktop's list of applications in tests; by default that list
    // is asked. Undone with uiqt::ExternalLinkOpener::uninstall().
    static void reportUnhandledMailLinks(AlertPresenter& alerts,
                                         uiqt::ExternalLinkOpener::HandlerCheck hasHandler = {});
};
