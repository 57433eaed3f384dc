// SPDX-License-Identifier: MIT
// The application services a transfers test needs: a current server, the
// newsgroups of restored items, whether the last run crashed, and a record
// of the error sheets and desktop notifications asked for.
#pragma once

#include "NullApplicationServices.h"
#include "NBNewsgroup.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transferstest {

class FakeApplicationServices : public NullApplicationServices {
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
    bool didQuitUnexpectedly() const override { return quitUnexpectedly; }
    NBServer* server() const override { return currentServer; }
    NBServer* serverAtRowid(int32_t) const override { return currentServer; }
    std::map<int32_t, std::shared_ptr<NBNewsgroup>>
    newsgroupIndexForRowids(const std::vector<int32_t>& rowids) const override {
        std::map<int32_t, std::shared_ptr<NBNewsgroup>> found;
        for (int32_t rowid : rowids)
            if (auto it = newsgroups.find(rowid); it != newsgroups.end())
                found.insert(*it);
        return found;
    }
    void handleError(const platform::Error& error) override { errors.push_back(error); }
    void postNotification(NotificationKind kind, const std::string& title, const std::string& description,
                          int, const std::optional<std::string>& path) override {
        notices.push_back({kind, title, description, path});
    }
};

} // namespace transferstest
