// SPDX-License-Identifier: MIT
// The editor inside the newsgroup info popover: a newsgroup's or folder's
// own settings (preferred server, load on start-up, refresh every N
// minutes, offline download, expire after N days/weeks/months, active
// rules). Values the node does not set are shown as inherited from its
// folders. applyChanges() stores every edit on the node: the switches and
// the rule checkboxes only where they differ from what would be inherited,
// the two numbers, the unit and the server as they stand; then the sidebar
// saves its favourites. The server menu follows the application's server
// list and the rules follow "NBRuleList" while the editor exists.
// Main thread only; the sidebar and application outlive the editor; the
// node is shared.
#pragma once

#include "NBSourceListNewsgroupNode.h"
#include "ObserverToken.h"

#include <QWidget>

#include <map>
#include <string>

class NBApplicationServices;
class NBCheckboxLabel;
class NBNewsgroupInfoRulesList;
class NBSourceListController;
class QLabel;
class ZCHUDButton;
class ZCHUDCheckbox;
class ZCHUDPopUpButton;
class ZCHUDTextField;
class ZCShadowedTextField;

namespace platform {
class UserDefaults;
}

class NBNewsgroupInfoContentView : public QWidget {
public:
    NBNewsgroupInfoContentView(NBSourceListController& sidebar, NBApplicationServices& application,
                               platform::UserDefaults& defaults, QWidget* parent = nullptr);
    ~NBNewsgroupInfoContentView() override;

    const NBSourceListNewsgroupNodePtr& node() const { return m_node; }
    void setNode(NBSourceListNewsgroupNodePtr node);
    void applyChanges();
    void buildServerMenu();
    void buildRulesList();
    void setRefreshIntervalPlural(bool plural);
    void setExpireUnitsPlural(bool plural);
    const std::map<std::string, bool>& nodeActiveRules() const { return m_nodeActiveRules; }
    const std::map<std::string, bool>& parentActiveRules() const { return m_parentActiveRules; }
    // The active flag shown for rule row (override, else inherited); none logs.
    std::optional<bool> activeFlagForRow(int row) const;
    // The user switched rule row's checkbox.
    void setActiveFlagForRow(int row, bool active);

    ZCShadowedTextField& nameField() const { return *m_nameField; }
    ZCShadowedTextField& lastLoadedField() const { return *m_lastLoadedField; }
    ZCHUDPopUpButton& serverButton() const { return *m_serverButton; }
    ZCHUDCheckbox& loadOnStartupButton() const { return *m_loadOnStartupButton; }
    ZCHUDCheckbox& refreshOnIntervalButton() const { return *m_refreshOnIntervalButton; }
    ZCHUDTextField& refreshIntervalField() const { return *m_refreshIntervalField; }
    QLabel& refreshIntervalMinutesLabel() const { return *m_refreshIntervalMinutesLabel; }
    ZCHUDCheckbox& downloadArticlesButton() const { return *m_downloadArticlesButton; }
    ZCHUDCheckbox& expireHeadersButton() const { return *m_expireHeadersButton; }
    ZCHUDTextField& expireIntervalField() const { return *m_expireIntervalField; }
    ZCHUDPopUpButton& expireUnitPopupButton() const { return *m_expireUnitPopupButton; }
    NBNewsgroupInfoRulesList& rulesList() const { return *m_rulesList; }

private:
    platform::ValueArray ruleList() const;
    void reloadRules();

    NBSourceListController& m_sidebar;
    NBApplicationServices& m_app;
    platform::UserDefaults& m_defaults;
    NBSourceListNewsgroupNodePtr m_node;
    std::map<std::string, bool> m_nodeActiveRules;
    std::map<std::string, bool> m_parentActiveRules;
    bool m_reloading = false;

    QLabel* m_iconView = nullptr;
    ZCShadowedTextField* m_nameField = nullptr;
    ZCShadowedTextField* m_lastLoadedField = nullptr;
    ZCHUDPopUpButton* m_serverButton = nullptr;
    ZCHUDCheckbox* m_loadOnStartupButton = nullptr;
    ZCHUDCheckbox* m_refreshOnIntervalButton = nullptr;
    ZCHUDTextField* m_refreshIntervalField = nullptr;
    QLabel* m_refreshIntervalMinutesLabel = nullptr;
    ZCHUDCheckbox* m_downloadArticlesButton = nullptr;
    ZCHUDCheckbox* m_expireHeadersButton = nullptr;
    ZCHUDTextField* m_expireIntervalField = nullptr;
    ZCHUDPopUpButton* m_expireUnitPopupButton = nullptr;
    NBNewsgroupInfoRulesList* m_rulesList = nullptr;
    ZCHUDButton* m_editRulesButton = nullptr;
    platform::ObserverToken m_serverListToken;
    platform::ObserverToken m_ruleListToken;
};
