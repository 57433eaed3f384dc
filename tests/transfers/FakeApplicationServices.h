// SPDX-License-Identifier: MIT
// The application services a transfers test needs: a current server, the
// newsgroups of restored items, whether the last run crashed, and a record
// of the error sheets and desktop notifications asked for.
#pragma once

#include "NBApplicationServices.h"
#include "NBNewsgroup.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transferstest {

class FakeApplicationServices : public NBApplicationServices {
public:
    struct Notice {
        NotificationKind kind;
        std::string title;
        std::string description;
        std::optional<std::string> path;
    };

    NBServer* currentServer = nullptr;
    bool quitUnexpectedly = false;
    std::map<int32_t, std::shared_ptr<NBNewsgroup>> newsgroups;
    std::vector<Notice> notices;
    std::vector<platform::Error> errors;

    std::vector<NBServer*> serverList() const override { return {currentServer}; }
    void setServerList(std::vector<NBServer*>) override {}
    std::vector<std::shared_ptr<NBPostMessage>> draftMessages() const override { return {}; }
    void addDraftMessage(std::shared_ptr<NBPostMessage>) override {}
    void removeDraftMessages(const std::vector<std::shared_ptr<NBPostMessage>>&) override {}
    bool isFirstLaunch() const override { return false; }
    bool didQuitUnexpectedly() const override { return quitUnexpectedly; }
    void clearNewsgroupCache(const std::shared_ptr<NBNewsgroup>&) override {}
    NBServer* server() const override { return currentServer; }
    NBServer* serverAtRowid(int32_t) const override { return currentServer; }
    NBNewsgroupDatabase* database() const override { return nullptr; }
    QWidget* window() const override { return nullptr; }
    NewsgroupList newsgroupsForRowids(const std::vector<int32_t>&) const override { return {}; }
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const override {
        std::map<int32_t, std::shared_ptr<NBNewsgroup>> found;
        for (int32_t rowid : rowids)
            if (auto it = newsgroups.find(rowid); it != newsgroups.end())
                found.insert(*it);
        return found;
    }
    void setNewsgroupsOpened(const NewsgroupList&) override {}
    void removeStoredInfoForNewsgroups(const NewsgroupList&, bool) override {}
    void displayNewsgroups(const std::optional<NewsgroupList>&, uint64_t) override {}
    void showNewsgroupsView() override {}
    void showNewsgroupDirectory() override {}
    void loadNewsgroupsIfNeeded() override {}
    void focusSearchField() override {}
    void handleError(const platform::Error& error) override { errors.push_back(error); }
    void postNotification(NotificationKind kind, const std::string& title, const std::string& description,
                          int, const std::optional<std::string>& path) override {
        notices.push_back({kind, title, description, path});
    }
    NBSourceListServices* sourceListServices() const override { return nullptr; }
    NBItemListServices* itemListServices() const override { return nullptr; }
    NBMessageServices* messageServices() const override { return nullptr; }
    NBTransfersServices* transfersServices() const override { return nullptr; }
    NBPreferencesServices* preferencesServices() const override { return nullptr; }
};

} // namespace transferstest
