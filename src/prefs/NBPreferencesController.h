// SPDX-License-Identifier: MIT
// The preferences window: a toolbar of six panes (General, Servers, Messages,
// Transfers, Rules, Search), one shown at a time. Choosing a pane swaps its
// view in, resizes the window to it (top edge fixed), titles the window with
// the pane's label and stores the pane's identifier under
// "NBLastPrefPaneShown"; the first show opens that pane. The Servers pane's
// pending edits are committed when another pane is chosen, when the window
// closes, when the controller goes away and at quit.
//
// The application makes one controller at launch and reaches it through
// NBPreferencesServices. Main thread only. Owns the window and the panes;
// the context's objects must outlive it.
#pragma once

#include "NBPreferencesServices.h"
#include "ViewSwapper.h"

#include <QPointer>

#include <memory>
#include <vector>

class AlertPresenter;
class NBApplicationServices;
class NBPreferencesGeneralController;
class NBPreferencesMessagesController;
class NBPreferencesPaneController;
class NBPreferencesRulesController;
class NBPreferencesSearchController;
class NBPreferencesServersController;
class NBPreferencesTransfersController;
class QMainWindow;
class QToolBar;
class QWidget;

namespace platform {
class RunLoop;
class UserDefaults;
} // namespace platform

class NBPreferencesController : public NBPreferencesServices {
public:
    struct Context {
        NBApplicationServices& app;
        platform::UserDefaults& defaults;
        AlertPresenter& alerts;
        platform::RunLoop& loop;
    };

    explicit NBPreferencesController(Context context);
    ~NBPreferencesController() override;

    // NBPreferencesServices.
    void showWindow() override;
    void showServersPane() override;
    void showServersAddingIfNeeded() override;
    void showRulesPane() override;
    void commitChanges() override;
    void addKillRuleForAddress(const std::string& posterName) override;

    void showGeneralPane();
    void showMessagesPane();
    void showTransfersPane();
    void showSearchPane() override;
    // Shows `pane` in the window (see the class comment).
    void swapView(NBPreferencesPaneController* pane);

    QMainWindow* window() const { return m_window.get(); }
    QToolBar* toolbar() const { return m_toolbar; }
    NBPreferencesPaneController* currentPane() const { return m_currentPane; }
    const std::vector<NBPreferencesPaneController*>& panes() const { return m_panes; }
    NBPreferencesServersController& serversController() const { return *m_servers; }
    NBPreferencesGeneralController& generalController() const { return *m_general; }
    NBPreferencesTransfersController& transfersController() const { return *m_transfers; }
    NBPreferencesMessagesController& messagesController() const { return *m_messages; }
    NBPreferencesRulesController& rulesController() const { return *m_rules; }
    NBPreferencesSearchController& searchController() const { return *m_search; }

private:
    void buildWindow();
    NBPreferencesPaneController* paneWithIdentifier(const QString& identifier) const;

    Context m_context;
    std::unique_ptr<NBPreferencesServersController> m_servers;
    std::unique_ptr<NBPreferencesGeneralController> m_general;
    std::unique_ptr<NBPreferencesTransfersController> m_transfers;
    std::unique_ptr<NBPreferencesMessagesController> m_messages;
    std::unique_ptr<NBPreferencesRulesController> m_rules;
    std::unique_ptr<NBPreferencesSearchController> m_search;
    std::vector<NBPreferencesPaneController*> m_panes; // toolbar order
    std::unique_ptr<QMainWindow> m_window;
    QToolBar* m_toolbar = nullptr;
    QPointer<QWidget> m_currentView; // at first the empty placeholder
    NBPreferencesPaneController* m_currentPane = nullptr;
    ViewSwapper m_viewSwapper;
    bool m_shownOnce = false;
};
