// SPDX-License-Identifier: MIT
// A transfers controller over a test engine (settings, folders and the
// transfer queue in a private folder, a manual clock), whose operations are
// recorded instead of reaching a server, and items made the way the item
// list makes them.
#pragma once

#include "EngineTestSupport.h"
#include "FakeApplicationServices.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFileDownloadOperation.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBTransferSettings.h"
#include "NBTransfersController.h"
#include "NBTransfersDatabase.h"
#include "PAR2File.h"
#include "ScriptedAlertPresenter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace transferstest {

// Captures the operations that the controller hands out instead of letting them reach a server:
// each call of the operation queuer becomes one QueuedBatch in m_queued. A test makes items with
// file or group, gives them to the controller and reads the batches. It then plays the worker
// through finish or fail, which set the state of item and operation before they report to
// transferDidFinish. Replacing the controller with makeController while the engine stays acts as a
// restart over the same stored queue. m_queued outlives that, so a test that counts the new
// controller's operations must clear it first.
struct QueuedBatch {
    NBServer* server;
    NBNetworkOperationQueue::OperationList ops;
    bool next;
};

// The parent folder must exist already: an output stream creates the file but no directories,
// which is why finish makes them first.
inline void writeBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// cares must check existence separately.
inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransfersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The freedesktop trash follows the process environment: keep it in the test's folder.
        ::setenv("XDG_DATA_HOME", m_folder.file("data").c_str(), 1);
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        m_downloads = m_folder.file("downloads");
        std::filesystem::create_directories(m_downloads);
        m_engine->defaults().setString(m_downloads, "NBDownloadFolder");
        m_engine->defaults().setBool(false, "NBShouldCreateNewsgroupFolders");
        m_server = NBServer::server();
        m_server->setAddress("127.0.0.1");
        m_newsgroup = NBNewsgroup::newsgroup();
        m_newsgroup->setName("alt.binaries.test");
        m_newsgroup->setServer(m_server);
        m_app.currentServer = m_server;
        // Made last, so that the defaults, server and newsgroup are in place when the controller
        // is constructed.
        makeController();
    }

    void TearDown() override {
        // The controller goes while the trash still points into the test's folder; the engine is
        // left to the member destructors.
        m_controller.reset();
        ::unsetenv("XDG_DATA_HOME");
    }

    void makeController() {
        // Without this reset the assignment below would construct the new controller while the old
        // one still lived, leaving two over one engine for a moment.
        m_controller.reset();
        m_controller = std::make_unique<NBTransfersController>(*m_engine, &m_app, &m_alerts);
        m_controller->setOperationQueuer(
            [this](NBServer* server, const NBNetworkOperationQueue::OperationList& ops, bool next) {
                m_queued.push_back({server, ops, next});
            });
    }

    // Fills the item passed in, or a new NBDownloadFile, so that a subclass such as PAR2File gets
    // the same set-up. With two parts, "a.rar" gets the parts "a.rar.1@test" and "a.rar.2@test",
    // numbered from 1; the total stays 1000 however many parts there are.
    std::shared_ptr<NBDownloadFile> file(const std::string& name, int parts = 1,
                                         std::shared_ptr<NBDownloadFile> item = nullptr) {
        if (!item)
            item = std::make_shared<NBDownloadFile>();
        item->setName(name);
        const auto dot = name.rfind('.');
        // The type is what follows the last dot, so "a.vol0+1.par2" gives "par2"; a name without a
        // dot gets an empty type.
        item->setFileType(dot == std::string::npos ? "" : name.substr(dot + 1));
        item->setNewsgroup(m_newsgroup);
        item->setBytesTotal(1000);
        std::vector<std::shared_ptr<NBFilePart>> list;
        for (int i = 1; i <= parts; ++i)
            list.push_back(
                std::make_shared<NBFilePart>(name + "." + std::to_string(i) + "@test", 100 + i, i, 1000));
        item->setParts(list);
        return item;
    }

    // The files keep the order data, index, volumes. Only the index is made as a PAR2File; volumes
    // are plain download files, and an empty index name leaves the index out.
    std::shared_ptr<NBDownloadFileGroup> group(const std::string& name, const std::vector<std::string>& data,
                                               const std::string& index = "",
                                               const std::vector<std::string>& volumes = {}) {
        NBTransferGroup::FileList files;
        for (const auto& n : data)
            files.push_back(file(n));
        if (!index.empty())
            files.push_back(file(index, 1, std::make_shared<PAR2File>()));
        for (const auto& n : volumes)
            files.push_back(file(n));
        auto g = std::make_shared<NBDownloadFileGroup>();
        g->setName(name);
        g->setFiles(files);
        return g;
    }

    // Every operation handed to a server so far.
    std::vector<std::shared_ptr<NBNetworkOperation>> queuedOperations() const {
        std::vector<std::shared_ptr<NBNetworkOperation>> all;
        for (const auto& batch : m_queued)
            all.insert(all.end(), batch.ops.begin(), batch.ops.end());
        return all;
    }

    // The operation of a file ends as a worker would end it.
    void finish(const std::shared_ptr<NBTransferFile>& item, const std::string& contents = "data") {
        // The item must already have its operation. A failed assertion leaves only this helper,
        // not the test that called it.
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(item->operation());
        ASSERT_TRUE(op) << item->name();
        std::string path = item->path();
        // A path ending in a slash is still just the folder, so the item's name is added:
        // "downloads/" becomes "downloads/a.rar".
        if (!path.empty() && path.back() == '/')
            path += item->name();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeBytes(path, contents);
        item->setPath(path);
        item->setBytesTransferred(static_cast<int64_t>(contents.size()));
        item->setIsFinished(true);
        item->setProgress(1);
        op->setStatus(NBOperationStatus::Finished);
        // Reported last, since the controller may look at the file, the item and the status during
        // this call.
        m_controller->transferDidFinish(op, static_cast<int32_t>(NBOperationStatus::Finished));
    }

    void fail(const std::shared_ptr<NBTransferFile>& item, NNTPErr error) {
        auto op = std::dynamic_pointer_cast<NBNetworkOperation>(item->operation());
        ASSERT_TRUE(op);
        // Unlike finish, this writes no file and leaves the item unfinished; the reason goes as
        // text on the item and as a code on the operation.
        item->setError("failed");
        op->setSocketError(error);
        op->setStatus(NBOperationStatus::Errored);
        m_controller->transferDidFinish(op, static_cast<int32_t>(NBOperationStatus::Errored));
    }

    // Runs the main loop until `done` or the post-processing thread has ended.
    bool runUntil(const std::function<bool()>& done, double seconds = 60) {
        return m_loop.runUntil(done, seconds);
    }

    // A new controller restores the stored queue, whose files are all on disk:
    // nothing is queued, and the finished items are told of.
    bool restoreFinishedQueue() {
        m_app.newsgroups[m_newsgroup->rowid()] = m_newsgroup;
        makeController();
        // Drops the operations from before the restart, so that the check below sees only what
        // restoring queued.
        m_queued.clear();
        m_controller->restoreTransfers();
        EXPECT_TRUE(m_queued.empty()) << "nothing is left to download";
        // m_app is not replaced by the restart, so a notice already present would end this wait at
        // once.
        return runUntil([&] { return !m_app.notices.empty(); });
    }

    // Reads through the engine's database rather than the controller, so it shows what was stored;
    // it is nullopt when the database cannot be opened.
    std::optional<NBTransfersDatabase::ItemList> stored() {
        auto db = m_engine->openTransfersDatabase();
        return db ? db->transferList() : std::nullopt;
    }

    // The order of these members matters. The loop needs the clock, the engine is built on folder,
    // loop and center, and the controller uses engine, app and alerts; as members are destroyed in
    // reverse, the controller goes first.
    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
    FakeApplicationServices m_app;
    ScriptedAlertPresenter m_alerts;
    std::string m_downloads;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::vector<QueuedBatch> m_queued;
    std::unique_ptr<NBTransfersController> m_controller;
};

} // namespace transferstest
