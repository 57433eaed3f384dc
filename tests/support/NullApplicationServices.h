// SPDX-License-Identifier: MIT
// Application services that do nothing and know nothing: pane tests derive
// their fakes from it and override only what the pane under test asks for.
#pragma once

#include "NBApplicationServices.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Gives fixed answers in place of a running application: lists and maps come back empty, pointers
// null and flags false, while calls that would change something drop their arguments. No state is
// kept, so what goes in through one method is not seen through another: after setServerList() the
// serverList() is still empty. A fake that needs such a pair to agree has to override both halves.
class NullApplicationServices : public NBApplicationServices {
public:
    std::vector<NBServer*> serverList() const override { return {}; }
    void setServerList(std::vector<NBServer*>) override {}
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return {}; }
    void addDraftMessage(std::shared_ptr<NBPostMessage>) override {}
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>&) override {}
    bool isFirstLaunch() const override { return false; }
    bool didQuitUnexpectedly() const override { return false; }
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>&) override {}
    void openAccountManagerPage() override {}
    NBServer* server() const override { return nullptr; }
    NBServer* serverAtRowid(int32_t) const override { return nullptr; }
    NBNewsgroupDatabase* database() const override { return nullptr; }
    QWidget* window() const override { return nullptr; }
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>&) const override { return {}; }
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>&) const override {
        return {};
    }
    void setNewsgroupsOpened(const NewsgroupList&) override {}
    void removeStoredInfoForNewsgroups(const NewsgroupList&, bool) override {}
    void displayNewsgroups(const std::optional<NewsgroupList>&, uint64_t) override {}
    void showNewsgroupsView() override {}
    void showNewsgroupDirectory() override {}
    void loadNewsgroupsIfNeeded() override {}
    void focusSearchField() override {}
    // Errors vanish here, so a test that expects one has to override this and record it.
    void handleError(const platform::Error&) override {}
    void postNotification(NotificationKind, const std::string&, const std::string&, int,
                          const std::optional<std::string>&) override {}
    // This and the four getters below answer null, so a pane that calls through one needs a fake
    // that returns an object, for instance one derived from NullTransfersServices.
    NBSourceListServices* sourceListServices() const override { return nullptr; }
    NBItemListServices* itemListServices() const override { return nullptr; }
    NBMessageServices* messageServices() const override { return nullptr; }
    NBTransfersServices* transfersServices() const override { return nullptr; }
    NBPreferencesServices* preferencesServices() const override { return nullptr; }
};
