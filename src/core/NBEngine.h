// SPDX-License-Identifier: MIT
// The engine for one run, made once at start-up before any interface object:
// it builds and owns the settings, the application folders, the keychain's
// store, the server list with each server's network half, and the door
// through which the interface sees engine changes (NBEngineDoor); and it
// installs the process-wide hooks the libraries below need (the newsgroup
// resolver of archived identifiers, the article decoder factory, the PAR 2.0
// index-file maker and creator key reader of the transfer queue, where
// downloads store their state and where their errors go). Everything else is
// handed the references it needs from here; the hooks' setters are called
// from nowhere else. Tests make their own engine with fakes in the
// Configuration.
//
// Threads: made, used and destroyed on the main thread (the thread of the
// run loop it is given). One engine at a time: making a second while one
// lives is a programming error. Destroying it takes the hooks out again.
#pragma once

#include "AppFolders.h"
#include "NBBinaryDecoderInterface.h"
#include "NBEngineDoor.h"
#include "NBTransfersDatabase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBServer;
class NBServerNetwork;
class ZCKeychainStore;

namespace platform {
class Clock;
class Error;
class NotificationCenter;
class RunLoop;
class UserDefaults;
} // namespace platform

class NBEngine {
public:
    struct Configuration {
        // The settings file; empty: UserDefaults::defaultFilePath().
        std::string defaultsPath;
        // The user's folders; unset: the process environment.
        std::optional<util::AppFolders::Environment> environment;
        // Where passwords are kept; nullptr: the Secret Service.
        std::shared_ptr<ZCKeychainStore> keychainStore;
        // The main run loop and the centre that reachability changes reach;
        // nullptr: the process's main loop and default centre.
        platform::RunLoop* runLoop = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr;
        // Dates stored and shown (a group's last opening, expiry cut-offs),
        // seconds since 1970; nullptr: the wall clock.
        platform::Clock* dateClock = nullptr;
        // Unset: the decoding library's decoder, PAR 2.0 index file and creator key.
        NBBinaryDecoderFactory decoderFactory;
        NBTransfersDatabase::DownloadFileFactory downloadFileFactory;
        NBTransfersDatabase::ParSetKeyReader parSetKeyReader;
        // Watch each listed server's address (off in tests that need no route check).
        bool watchReachability = true;
    };

    // The application's engine: every part from the process environment.
    NBEngine();
    explicit NBEngine(Configuration configuration);
    ~NBEngine();
    NBEngine(const NBEngine&) = delete;
    NBEngine& operator=(const NBEngine&) = delete;

    platform::UserDefaults& defaults() { return *m_defaults; }
    const util::AppFolders& folders() const { return *m_folders; }
    platform::RunLoop& runLoop() const { return *m_loop; }
    // Now as a date (seconds since 1970), unlike the run loop's monotonic time.
    double dateNow() const;
    NBEngineDoor& door() { return *m_door; }

    // The user's servers, in the user's order.
    std::vector<NBServer*> servers() const;
    // Replaces the server list, stores it in the settings, and gives every
    // new server its network half, watched by the door.
    bool setServers(std::vector<NBServer*> servers);
    // The server's network half, watched by the door from now on.
    NBServerNetwork& networkOf(NBServer* server);

    // A new connection to the transfer queue's database; nullptr when it cannot be opened.
    std::unique_ptr<NBTransfersDatabase> openTransfersDatabase() const;

    // What restoring or downloading needs and is not installed, by name;
    // empty once an engine is wired.
    static std::vector<std::string> missingFactories();

    // The alert for an unreadable stored file renamed aside (settings,
    // databases): it names the file kept.
    static platform::Error keptAsideError(const std::string& path, const std::string& keptAs);

private:
    void adoptServer(NBServer* server);
    // Hands engine errors to the door while it lives.
    std::function<void(const platform::Error&)> errorPublisher() const;

    platform::RunLoop* m_loop;
    platform::Clock* m_dateClock;
    platform::NotificationCenter* m_center;
    bool m_watchReachability;
    std::unique_ptr<platform::UserDefaults> m_defaults;
    platform::UserDefaults* m_previousDefaults = nullptr;
    std::shared_ptr<const util::AppFolders> m_folders;
    // Shared so that hooks copied into running operations never outlive it.
    std::shared_ptr<NBEngineDoor> m_door;
    // Every server given its network in this run, also those taken out of the list since:
    // their workers may still run when the run ends.
    std::vector<NBServer*> m_adopted;
};
