// SPDX-License-Identifier: MIT
// The application's folders inside a private temporary folder for one test:
// installed while the object lives, the previous ones put back after it.
#pragma once

#include "AppFolders.h"
#include "TestFolder.h"

#include <memory>
#include <optional>
#include <string>

namespace nbtest {

class TestAppFolders {
public:
    TestAppFolders() : m_previous(util::AppFolders::shared()) {
        util::AppFolders::setShared(
            std::make_shared<util::AppFolders>(environment(m_folder.path()), noSettings()));
    }
    ~TestAppFolders() { util::AppFolders::setShared(m_previous); }
    TestAppFolders(const TestAppFolders&) = delete;
    TestAppFolders& operator=(const TestAppFolders&) = delete;

    const std::string& path() const { return m_folder.path(); }

    // Home, data, cache and configuration folders under `root`.
    static util::AppFolders::Environment environment(const std::string& root) {
        return {root, root + "/data", root + "/cache", root + "/config"};
    }
    static util::AppFolders::Settings noSettings() {
        return {[](std::string_view) { return std::optional<std::string>(); },
                [](std::string_view) { return false; }};
    }

private:
    TestFolder m_folder;
    std::shared_ptr<const util::AppFolders> m_previous;
};

} // namespace nbtest
