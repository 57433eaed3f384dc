// SPDX-License-Identifier: MIT
// The Servers pane with a scripted connection test and passwords in memory:
// when tests run and which results count, committing, the password's only
// home, the rate field, and which folders adding, moving and deleting touch.
#include "NBPreferencesServersController.h"
#include "AppFolders.h"
#include "NBServerList.h"
#include "NBNetworkOperationQueue.h"
#include "NBServerNetwork.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "PrefsTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using prefstest::PrefsFixture;

// Reads in binary so that the bytes are searched just as they were stored. A missing file reads as
// empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The scripted check runs on other threads, so the mutex guards the list of requests. The tests
// change the answer only while no check is running. Its four flags say, in order: connected, TLS
// found, login needed, login accepted.
struct ServersPane : PrefsFixture {
    std::mutex mutex;
    std::vector<NBServerCheckRequest> checked;
    NBServerCheckResult answer{true, false, false, false};
    std::unique_ptr<NBPreferencesServersController> pane;

    // Servers, defaults and passwords that the pane should find at its start must be in place
    // before this call, because view() loads them. The scripted check is set before view() too,
    // since opening a TLS server may start a check at once.
    void make() {
        pane = std::make_unique<NBPreferencesServersController>(
            NBPreferencesServersController::Context{app, defaults, alerts, loop});
        pane->setServerCheck([this](const NBServerCheckRequest& request) {
            std::lock_guard lock(mutex);
            checked.push_back(request);
            return answer;
        });
        pane->view();
    }
    size_t checks() {
        std::lock_guard lock(mutex);
        return checked.size();
    }
    // Runs the loop until the tests started so far have reported.
    void finishChecks() {
        // The order matters: first the check threads end, then the loop delivers what they queued.
        // The condition is never true, so the loop runs for its full 0.05 seconds.
        pane->waitForChecks();
        loop.runUntil([] { return false; }, 0.05);
    }
    // Stands for a keystroke, which starts a check only after a delay. Tests that call
    // controlValueChanged instead stand for a finished edit, which starts one without the delay.
    void type(QLineEdit* field, const QString& text) {
        field->setText(text);
        pane->controlTextDidChange(field);
    }
    // The path ends in a slash, so the tests append a folder name to it directly.
    std::string supportFolder() const { return util::AppFolders::shared()->applicationSupportFolder().path; }
    // A check still running would write to the fixture's list, so it is waited for first. The pane
    // goes next, while the application, defaults, alerts and loop it was given still exist.
    void TearDown() override {
        if (pane)
            pane->waitForChecks();
        pane.reset();
        PrefsFixture::TearDown();
    }
};

TEST_F(ServersPane, TypingTestsOnceASecondAfterTheLastKeystroke) {
    make();
    pane->serverListAdd();
    // Keystrokes fall at 0, 0.6 and 1.2 seconds, and the clock then stands at 1.8. Each comes less
    // than a second after the one before and restarts the delay, so nothing has been tested yet.
    for (const char* text : {"n", "ne", "news.example.org"}) {
        type(pane->addressField(), text);
        advance(0.6);
    }
    EXPECT_EQ(checks(), 0u);
    // The last keystroke's delay ends at 2.2 seconds and this step reaches 2.3. A single check
    // runs, with the full text and not with "n" or "ne".
    advance(0.5);
    finishChecks();
    ASSERT_EQ(checks(), 1u);
    EXPECT_EQ(checked[0].address, "news.example.org");
    EXPECT_TRUE(pane->addressField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
}

TEST_F(ServersPane, ANewServerIsProbedForTLSAndCommittedWithIt) {
    // The second flag reports that the server also answers over TLS, which the pane takes over
    // when it had asked for a probe.
    answer = {true, true, false, false};
    make();
    pane->serverListAdd();
    pane->addressField()->setText("news.example.org");
    pane->controlValueChanged(pane->addressField());
    finishChecks();
    ASSERT_EQ(checks(), 1u);
    EXPECT_TRUE(checked[0].probeSSL);
    EXPECT_TRUE(pane->useSSLButton()->isChecked());
    EXPECT_EQ(pane->portField()->placeholderText(), QStringLiteral("563"));
    EXPECT_EQ(pane->usernameField()->placeholderText(), QStringLiteral("Optional"));
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_TRUE(app.servers[0]->usesSSL());
    // Port 0 is stored for "the protocol's own port". The 563 above is only a placeholder, so it
    // can turn to 119 when TLS is switched off.
    EXPECT_EQ(app.servers[0]->port(), 0);
    // Toggling TLS empties the port and never probes again.
    answer = {true, false, false, false};
    pane->useSSLButton()->setChecked(false);
    pane->controlValueChanged(pane->useSSLButton());
    finishChecks();
    ASSERT_EQ(checks(), 2u);
    EXPECT_FALSE(checked[1].probeSSL);
    EXPECT_FALSE(checked[1].useSSL);
    EXPECT_EQ(pane->portField()->placeholderText(), QStringLiteral("119"));
}

TEST_F(ServersPane, AResultForValuesChangedSinceIsNotShown) {
    answer = {false, false, false, false};
    make();
    pane->serverListAdd();
    pane->addressField()->setText("old.example.org");
    pane->controlValueChanged(pane->addressField());
    // Only the thread has finished here. The failed result still waits in the loop, so the address
    // can be changed before the pane sees it.
    pane->waitForChecks();
    pane->addressField()->setText("new.example.org"); // typed while the old test ran
    loop.runUntil([] { return false; }, 0.05);
    // The failure belongs to the old address and is dropped, so the field keeps spinning instead
    // of showing an error for an address that was not tested.
    EXPECT_TRUE(pane->addressField()->isSpinning());
    EXPECT_TRUE(app.servers.empty());
}

TEST_F(ServersPane, AnOlderCheckThatEndsLateNeverCoversTheNewerAnswer) {
    // The first check hangs (a server that is slow to refuse) and then fails;
    // the later ones, for the same values typed again, pass at once.
    std::mutex gate;
    std::condition_variable opened;
    bool released = false;
    int calls = 0;
    make();
    // Takes the place of the check that make() installed. Under the gate's lock the calls are
    // numbered in the order they really start, and only number one is held back.
    pane->setServerCheck([&](const NBServerCheckRequest& request) {
        std::unique_lock lock(gate);
        checked.push_back(request);
        if (++calls == 1) {
            // Waiting gives up the lock, so the later checks can enter while this one hangs.
            opened.wait(lock, [&] { return released; });
            NBServerCheckResult refused;
            refused.reason = "No connection to news.example.org port 119: Connection refused";
            return refused;
        }
        NBServerCheckResult ok{true, false, false, false};
        ok.reason = "Connected to " + request.address + " port 119.";
        return ok;
    });
    pane->serverListAdd();
    const auto typeAddress = [&](const char* address) {
        pane->addressField()->setText(QString::fromLatin1(address));
        pane->controlValueChanged(pane->addressField());
    };
    // Each check runs on its own thread: the first must be the one that hangs
    // before the others start, whatever order the threads are scheduled in.
    typeAddress("news.example.org");
    ASSERT_TRUE(loop.runUntil(
        [&] {
            std::lock_guard lock(gate);
            return calls == 1;
        },
        10));
    // Going away and back makes the first request equal to the third. Comparing the values in the
    // fields would therefore not show the first answer to be stale; the pane must also know which
    // check is the newest.
    typeAddress("news.example.net");
    typeAddress("news.example.org");
    // The newer checks answer; then the first one ends.
    EXPECT_TRUE(loop.runUntil(
        [&] { return pane->addressField()->cell().icon() == NBValidatingTextFieldCell::yesImage(); }, 10));
    {
        // The flag is set under the same lock that the waiting check tests it with, so the wake-up
        // cannot be missed.
        std::lock_guard lock(gate);
        released = true;
    }
    opened.notify_all();
    // Now the hung check ends with its refusal, and the loop gets time to deliver it. Had it been
    // shown, the icon and the tool tip checked below would be those of the failure.
    pane->waitForChecks();
    loop.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(pane->addressField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
    EXPECT_FALSE(pane->addressField()->isSpinning());
    EXPECT_EQ(pane->addressField()->toolTip(), QStringLiteral("Connected to news.example.org port 119."));
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_EQ(app.servers[0]->address(), "news.example.org");
}

TEST_F(ServersPane, ALoginThatFailsShowsRequiredAndCommitsNothing) {
    // The server is reached and wants a login, but the login is not accepted.
    answer = {true, false, true, false};
    make();
    pane->serverListAdd();
    pane->addressField()->setText("news.example.org");
    pane->usernameField()->setText("reader");
    pane->controlValueChanged(pane->usernameField());
    finishChecks();
    // The same field is "Optional" as long as no login is known to be needed.
    EXPECT_EQ(pane->passwordField()->placeholderText(), QStringLiteral("Required"));
    EXPECT_TRUE(pane->passwordField()->cell().icon() == NBValidatingTextFieldCell::noImage());
    EXPECT_TRUE(app.servers.empty());
    // The server exists in the pane but was not committed, and a connection without a login is not
    // enough to make it available.
    EXPECT_FALSE(NBServerNetwork::of(pane->editServer()).isAvailable());
}

TEST_F(ServersPane, OnlyAConfirmedServerIsMarkedAvailable) {
    struct Case {
        NBServerCheckResult result;
        bool available;
    };
    const Case cases[] = {
        {{false, false, false, false}, false}, // no connection
        {{true, false, true, false}, false},   // login refused
        {{true, false, true, true}, true},     // logged in
        {{true, false, false, false}, true},   // no login needed
    };
    make();
    // Each row gets a server of its own, since one confirmed by an earlier row would already be
    // available. The pointer is taken before the check, so the result is read from the very server
    // that was tested.
    for (const Case& c : cases) {
        answer = c.result;
        pane->serverListAdd();
        NBServer* server = pane->editServer();
        EXPECT_FALSE(NBServerNetwork::of(server).isAvailable());
        pane->addressField()->setText("news.example.org");
        pane->controlValueChanged(pane->addressField());
        finishChecks();
        EXPECT_EQ(NBServerNetwork::of(server).isAvailable(), c.available);
    }
}

TEST_F(ServersPane, ThePasswordLivesOnlyInTheKeychain) {
    make();
    pane->serverListAdd();
    pane->addressField()->setText("news.example.org");
    pane->usernameField()->setText("reader");
    pane->passwordField()->setText("s3cret-Pa55");
    // Commits directly, without a connection test, so the password must be stored even though no
    // check has confirmed it.
    pane->commitChanges();
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_EQ(ZCKeychain::passwordForUsername("reader", "news.example.org", ZCKeychain::kProtocolNNTP),
              std::optional<std::string>("s3cret-Pa55"));
    NBServerList::shared().setServers(app.servers);
    ASSERT_TRUE(NBServerList::shared().saveToDefaults(defaults));
    defaults.synchronize();
    // Searches for the first part only, which also finds a password that was cut short or split.
    EXPECT_EQ(readFile(defaults.filePath()).find("s3cret"), std::string::npos);
    const platform::Data archive = NBServerList::archivedServers(app.servers);
    // The archive is binary. Building the string from both ends of the range keeps any zero bytes,
    // so the search does not stop at the first one.
    EXPECT_EQ(std::string(archive.begin(), archive.end()).find("s3cret"), std::string::npos);
    // An empty field keeps the stored password.
    pane->passwordField()->clear();
    // The empty field means "unchanged" here; taking it as a new value would wipe the stored
    // password.
    pane->commitChanges();
    EXPECT_EQ(ZCKeychain::passwordForUsername("reader", "news.example.org", ZCKeychain::kProtocolNNTP),
              std::optional<std::string>("s3cret-Pa55"));
    // Opened again, the field shows it.
    pane->selectServerAtIndex(0);
    EXPECT_EQ(pane->passwordField()->text(), QStringLiteral("s3cret-Pa55"));
}

TEST_F(ServersPane, TheRateIsTypedInKilobytesAndStoredInBytes) {
    make();
    pane->serverListAdd();
    type(pane->rateLimitField(), "50");
    // A kilobyte is 1000 bytes here: 50 typed becomes 50 * 1000 = 50000. The server has the figure
    // at the keystroke, with no commit.
    EXPECT_EQ(pane->editServer()->transferRateLimit(), 50000.0);
    // Running downloads follow the switch and the figure at once.
    const auto queue = NBServerNetwork::of(pane->editServer()).operationQueue();
    pane->limitRateButton()->click();
    ASSERT_TRUE(pane->editServer()->limitTransferRate());
    EXPECT_EQ(queue->transferRateLimit(), 50000.0);
    type(pane->rateLimitField(), "80");
    EXPECT_EQ(queue->transferRateLimit(), 80000.0);
    pane->limitRateButton()->click();
    // With the switch off the queue gets 0, which stands for no limit, not for a standstill.
    EXPECT_EQ(queue->transferRateLimit(), 0.0);
    // The shown figure is cut off, not rounded: 999 / 1000 gives 0 and 1999 / 1000 gives 1.
    for (auto [stored, shown] : {std::pair{999.0, "0"}, std::pair{1999.0, "1"}}) {
        pane->editServer()->setTransferRateLimit(stored);
        pane->selectServerAtIndex(0);
        EXPECT_EQ(pane->rateLimitField()->text().toStdString(), shown);
    }
}

// The label is taken at each keystroke, and the list and the active-server
// pop-up show it as it is typed, not the former name until a commit.
TEST_F(ServersPane, TheListAndTheActiveServerPopUpFollowTheTypedLabel) {
    make();
    pane->serverListAdd();
    // The second server is now the one being edited, at index 1. The first keeps the default name,
    // which shows that typing changes only the row of the edited server.
    pane->serverListAdd();
    type(pane->descriptionField(), "Walk TLS");
    EXPECT_EQ(pane->editServer()->label(), "Walk TLS");
    ASSERT_EQ(pane->listView()->count(), 2);
    EXPECT_EQ(pane->listView()->item(1)->text(), QStringLiteral("Walk TLS"));
    EXPECT_EQ(pane->listView()->item(0)->text(), QStringLiteral("New Server"));
    EXPECT_EQ(pane->activeServerButton()->itemText(1), QStringLiteral("Walk TLS"));
    EXPECT_EQ(pane->activeServerButton()->itemText(0), QStringLiteral("New Server"));
}

// An emptied field stands for the default: 8 connections, the protocol's port.
TEST_F(ServersPane, EmptiedLimitAndPortFieldsGiveTheDefaults) {
    make();
    pane->serverListAdd();
    // Values other than the defaults go in and are committed first; otherwise the emptied fields
    // could pass simply because nothing had ever changed.
    type(pane->connectionLimitField(), "3");
    type(pane->portField(), "5119");
    pane->commitChanges();
    ASSERT_EQ(pane->editServer()->connectionLimit(), 3);
    ASSERT_EQ(pane->editServer()->port(), 5119);
    const auto queue = NBServerNetwork::of(pane->editServer()).operationQueue();
    type(pane->connectionLimitField(), "");
    type(pane->portField(), "");
    pane->commitChanges();
    EXPECT_EQ(pane->editServer()->connectionLimit(), NBServer::kDefaultConnectionLimit);
    // The queue that already exists must follow as well, not only the stored server.
    EXPECT_EQ(queue->connectionLimit(), NBServer::kDefaultConnectionLimit);
    EXPECT_EQ(pane->editServer()->port(), 0);
    pane->selectServerAtIndex(0);
    EXPECT_EQ(pane->connectionLimitField()->text(), QStringLiteral("8"));
    // A stored port of 0 is shown as an empty field, so that the placeholder with the protocol's
    // port can be seen.
    EXPECT_EQ(pane->portField()->text(), QString());
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_EQ(app.servers[0]->connectionLimit(), NBServer::kDefaultConnectionLimit);
}

TEST_F(ServersPane, AnAddressChangeMovesTheFolderEachTime) {
    make();
    pane->serverListAdd();
    pane->addressField()->setText("a.example.org");
    pane->commitChanges();
    // The pane has not made this folder, so the test puts one there with a file in it, to be
    // recognised after each move.
    fs::create_directories(supportFolder() + "a.example.org");
    std::ofstream(supportFolder() + "a.example.org/headers.db") << "x";
    pane->addressField()->setText("b.example.org");
    pane->commitChanges();
    EXPECT_TRUE(fs::exists(supportFolder() + "b.example.org/headers.db"));
    // The second change must start from b. If the pane still remembered the address it was opened
    // with, it would look for a, which is gone, and leave the headers behind in b.
    pane->addressField()->setText("c.example.org");
    pane->commitChanges();
    EXPECT_TRUE(fs::exists(supportFolder() + "c.example.org/headers.db"));
    EXPECT_FALSE(fs::exists(supportFolder() + "a.example.org"));
    EXPECT_FALSE(fs::exists(supportFolder() + "b.example.org"));
}

TEST_F(ServersPane, DeletingRemovesOnlyFoldersInsideTheApplicationFolder) {
    const std::string outside = folder.file("outside");
    fs::create_directories(outside + "/x");
    std::ofstream(outside + "/x/keep") << "precious";
    fs::create_directories(supportFolder());
    // The link sits inside the application folder but leads out of it, so removing its contents
    // would delete files elsewhere.
    fs::create_directory_symlink(outside, supportFolder() + "linked");
    fs::create_directories(supportFolder() + "shared.example.org");

    make();
    // Three kinds of address: one that climbs out of the folder with dots, one that names the
    // link, and one whose folder a second server, added below, uses too.
    for (const char* address : {"../../../outside/x", "linked", "shared.example.org"}) {
        pane->serverListAdd();
        pane->addressField()->setText(address);
        pane->commitChanges();
        pane->editServer()->setRowid(7);
    }
    pane->serverListAdd();
    pane->addressField()->setText("shared.example.org");
    pane->commitChanges();
    pane->editServer()->setRowid(8);
    ASSERT_EQ(pane->serverList().size(), 4u);
    // The list moves up after each deletion, so index 0 is in turn the dotted path, the link and
    // the first of the two servers that share a folder.
    for (int i = 0; i < 3; ++i) {
        pane->selectServerAtIndex(0);
        pane->serverListDelete();
        ASSERT_EQ(alerts.openSheetCount(), 1u);
        EXPECT_EQ(alerts.shown().back().request.messageText,
                  QStringLiteral("Are you sure you want to delete this server?"));
        alerts.answerSheet(AlertPresenter::DefaultReturn);
    }
    EXPECT_EQ(pane->serverList().size(), 1u);
    EXPECT_EQ(readFile(outside + "/x/keep"), "precious");
    // symlink_status looks at the link itself. Following it would find the outside folder, which
    // still exists, and could not tell whether the link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(supportFolder() + "linked")));
    EXPECT_TRUE(fs::exists(supportFolder() + "shared.example.org")); // the last server still uses it
    pane->selectServerAtIndex(0);
    // With the last server of that address gone nobody uses the folder, and now it is removed.
    pane->serverListDelete();
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_FALSE(fs::exists(supportFolder() + "shared.example.org"));
    EXPECT_TRUE(app.servers.empty());
}

TEST_F(ServersPane, DeletingABackupServerLeavesNoServerPointingAtIt) {
    make();
    std::vector<NBServer*> made;
    for (int rowid : {7, 8, 9}) {
        pane->serverListAdd();
        pane->addressField()->setText(QString("s%1.example.org").arg(rowid));
        pane->commitChanges();
        pane->editServer()->setRowid(rowid);
        made.push_back(pane->editServer());
    }
    NBServer* primary = made[0];
    NBServer* backup = made[1];
    NBServer* other = made[2];
    for (NBServer* server : {primary, other}) {
        pane->selectServerAtIndex(server == primary ? 0 : 2);
        // The pop-up's items carry row ids as their data, so 8 finds the backup server wherever it
        // stands in the list.
        const int chosen = pane->backupPopup()->findData(8);
        pane->backupPopup()->setCurrentIndex(chosen);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // test sends it itself.
        emit pane->backupPopup()->activated(chosen);
        ASSERT_EQ(server->backupServer(), backup);
    }
    pane->selectServerAtIndex(1);
    pane->serverListDelete();
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    ASSERT_EQ(pane->serverList().size(), 2u);
    // A server added later may be given the freed row id: it must not become anyone's backup unasked.
    for (NBServer* server : {primary, other}) {
        // The reference is kept as a row id, with 0 for none. Had 8 stayed here, it would match
        // again as soon as another server was given that id.
        EXPECT_EQ(server->backupServerRowid(), 0);
        EXPECT_EQ(server->backupServer(), nullptr);
    }
    // Opening the server again sets the pop-up from the stored id, so it must show the entry for
    // no backup.
    pane->selectServerAtIndex(0);
    EXPECT_EQ(pane->backupPopup()->currentData().toInt(), 0);
}

TEST_F(ServersPane, DeletingTheActiveServerStoresTheServerThatTakesItsPlace) {
    make();
    for (int rowid : {7, 8}) {
        pane->serverListAdd();
        pane->addressField()->setText(QString("s%1.example.org").arg(rowid));
        pane->commitChanges();
        pane->editServer()->setRowid(rowid);
    }
    // The argument is an index, but what is stored is the row id of the server there: index 1
    // stores 8.
    pane->activeServerButtonChanged(1);
    ASSERT_EQ(defaults.integerForKey(platform::NBPrefKeyActiveServer), 8);
    pane->selectServerAtIndex(1);
    pane->serverListDelete();
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    // The freed row id may go to the next server added, which must not become active at the next start.
    EXPECT_EQ(pane->activeServer(), pane->serverList().front());
    EXPECT_EQ(defaults.integerForKey(platform::NBPrefKeyActiveServer), 7);
    // No selection is needed first: after the deletion above, the remaining server is already the
    // one being edited.
    pane->serverListDelete();
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    EXPECT_EQ(pane->activeServer(), nullptr);
    // With no server left, 0 is stored instead of the id of the one just deleted.
    EXPECT_EQ(defaults.integerForKey(platform::NBPrefKeyActiveServer), 0);
}

TEST_F(ServersPane, ANeverCommittedServerIsDeletedWithoutAsking) {
    make();
    pane->serverListAdd();
    pane->serverListDelete();
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_TRUE(pane->serverList().empty());
    // The application never heard of this server, so its list must not be set again either.
    EXPECT_EQ(app.setServerListCount, 0);
}

TEST_F(ServersPane, ScreenshotWithTwoServers) {
    NBServer* work = NBServer::server();
    work->setLabel("Work");
    work->setAddress("news.work.example");
    work->setRowid(1);
    NBServer* home = NBServer::server();
    home->setLabel("Home news");
    home->setAddress("news.example.org");
    home->setUsername("reader");
    home->setUsesSSL(true);
    home->setRowid(2);
    home->setTransferRateLimit(500000);
    home->setLimitTransferRate(true);
    home->setBackupServerRowid(1);
    // All of this is in place before make(), which reads it. The stored active id 2 is why the
    // pane opens on the second server, and backup id 1 is shown under that server's label.
    app.servers = {work, home};
    defaults.setInteger(2, platform::NBPrefKeyActiveServer);
    ZCKeychain::savePassword(std::string("pw"), "reader", "news.example.org", ZCKeychain::kProtocolNNTP);
    make();
    EXPECT_EQ(pane->editServer(), home);
    EXPECT_EQ(pane->backupPopup()->currentText(), QStringLiteral("Work"));
    // No check result is awaited, so the mark for a good address is set by hand for the picture.
    pane->addressField()->setIsValid(true);
    pane->view()->resize(640, pane->view()->sizeHint().height());
    prefstest::screenshot(pane->view(), "Preferences-Servers-TwoServers");
}

// The digit must be a hexadecimal one. Repeated 64 times it has the length of a SHA-256 value, 32
// bytes at two digits each, and the chosen digit tells one test certificate from another. Subject
// and issuer are equal, as in a self-signed certificate.
NNTPPeerCertificate selfSignedCertificate(char digit) {
    NNTPPeerCertificate certificate;
    certificate.sha256 = std::string(64, digit);
    certificate.subject = "CN=news.example.org";
    certificate.issuer = "CN=news.example.org";
    certificate.notBefore = "2026-12-14 06:00:00 UTC";
    certificate.notAfter = "2027-12-14 06:00:00 UTC";
    certificate.verifyError = "self-signed certificate";
    return certificate;
}

TEST_F(ServersPane, AnUntrustedCertificateIsShownAndTrustedOnlyAfterYes) {
    answer = {};
    // Nothing else in the answer is set: the check did not connect, and the certificate is its
    // whole result.
    answer.untrustedCertificate = selfSignedCertificate('a');
    make();
    pane->serverListAdd();
    pane->addressField()->setText("news.example.org");
    pane->useSSLButton()->setChecked(true);
    pane->controlValueChanged(pane->useSSLButton());
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_FALSE(pane->certificateBox()->isHidden());
    const QString shown =
        pane->certificateBox()->findChild<QLabel*>(QStringLiteral("certificateLabel"))->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Subject: CN=news.example.org")));
    EXPECT_TRUE(shown.contains(QStringLiteral("self-signed certificate")));
    // The fingerprint is shown in pairs of capitals with colons between, so "aaaa..." is stored
    // and "AA:AA:..." is read by the user.
    EXPECT_TRUE(shown.contains(QStringLiteral("AA:AA:AA")));
    EXPECT_TRUE(app.servers.empty());
    pane->view()->resize(640, pane->view()->sizeHint().height());
    prefstest::screenshot(pane->view(), "Preferences-Servers-Certificate");

    struct Case {
        int answer;
        std::string stored;
    };
    // "No" comes first because it must change nothing, so "Yes" then starts from the same refused
    // certificate. An empty stored value marks the "No" case.
    for (const Case& c :
         {Case{AlertPresenter::OtherReturn, ""}, Case{AlertPresenter::DefaultReturn, std::string(64, 'a')}}) {
        const size_t before = checks();
        // From here a check would succeed. So after "No" only the missing consent keeps the
        // certificate untrusted, and the unchanged count shows that no check was even tried.
        answer = {true, false, false, false};
        pane->trustCertificateButton()->click();
        ASSERT_EQ(alerts.openSheetCount(), 1u);
        EXPECT_TRUE(alerts.shown().back().request.informativeText.contains(QStringLiteral("SHA-256: AA:AA")));
        alerts.answerSheet(c.answer);
        finishChecks();
        EXPECT_EQ(pane->editServer()->trustedCertificate(), c.stored);
        if (c.stored.empty()) {
            EXPECT_EQ(checks(), before);
            EXPECT_TRUE(pane->untrustedCertificate());
            continue;
        }
        // Stored with the server and tested again with it.
        ASSERT_EQ(checks(), before + 1);
        // The new check must carry the fingerprint just accepted; without it the server would be
        // refused again.
        EXPECT_EQ(checked.back().trustedCertificate, c.stored);
        EXPECT_FALSE(pane->untrustedCertificate());
        EXPECT_TRUE(pane->certificateBox()->isHidden());
        ASSERT_EQ(app.servers.size(), 1u);
        EXPECT_EQ(app.servers[0]->trustedCertificate(), c.stored);
    }
    // Another certificate later is shown again; the trusted one stays as it was.
    answer = {};
    answer.untrustedCertificate = selfSignedCertificate('b');
    // The settings are the same as before, but the server now presents another certificate. Trust
    // in one fingerprint does not extend to the next, nor does the refusal erase it.
    pane->controlValueChanged(pane->useSSLButton());
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_EQ(pane->untrustedCertificate()->sha256, std::string(64, 'b'));
    EXPECT_EQ(pane->editServer()->trustedCertificate(), std::string(64, 'a'));
}

// The certificate a check refused stays the way to trust it: choosing
// another server (or pane, or closing the window, which commit the same way)
// and coming back shows it again until it is trusted or the settings change.
TEST_F(ServersPane, ARefusedCertificateIsShownAgainWhenItsServerIsOpenedAgain) {
    answer = {};
    answer.untrustedCertificate = selfSignedCertificate('a');
    make();
    pane->serverListAdd();
    pane->addressField()->setText("news.example.org");
    pane->useSSLButton()->setChecked(true);
    pane->controlValueChanged(pane->useSSLButton());
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    // Adding a server leaves the first one and opens the new one, which must not inherit the box
    // of its neighbour.
    pane->serverListAdd();
    EXPECT_FALSE(pane->untrustedCertificate());
    EXPECT_TRUE(pane->certificateBox()->isHidden());

    pane->selectServerAtIndex(0);
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_EQ(pane->untrustedCertificate()->sha256, std::string(64, 'a'));
    EXPECT_FALSE(pane->certificateBox()->isHidden());
    // A freshly opened server still shows no check result of its own.
    EXPECT_TRUE(pane->addressField()->cell().icon().isNull());

    // Trusted: not shown again.
    answer = {true, false, false, false};
    pane->trustCertificateButton()->click();
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    finishChecks();
    // Goes away and back, since only opening the server again would bring up a refusal that was
    // still remembered.
    pane->selectServerAtIndex(1);
    pane->selectServerAtIndex(0);
    EXPECT_FALSE(pane->untrustedCertificate());
    EXPECT_TRUE(pane->certificateBox()->isHidden());

    // Refused under other settings than the server now has: not shown.
    answer = {};
    answer.untrustedCertificate = selfSignedCertificate('b');
    pane->portField()->setText("5563");
    pane->controlValueChanged(pane->portField());
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    // The refusal was for port 5563. This text is not tested; choosing the other server commits
    // it, so the server comes back with 6563 and the remembered refusal no longer fits.
    pane->portField()->setText("6563");
    // Opening the TLS server again may probe it. As that probe now passes, a certificate shown at
    // the end could only be the old one, wrongly remembered.
    answer = {true, false, false, false};
    pane->selectServerAtIndex(1);
    pane->selectServerAtIndex(0);
    finishChecks();
    EXPECT_EQ(pane->editServer()->port(), 6563);
    EXPECT_FALSE(pane->untrustedCertificate());
}

// After a restart the pane knows nothing of a refusal: opening a TLS server
// connects without logging in, only to show a refused certificate. Nothing
// else of that probe shows, and servers without TLS are not probed.
TEST_F(ServersPane, AnOpenedTLSServerShowsTheCertificateItsConnectionsRefuse) {
    NBServer* plain = NBServer::server();
    plain->setLabel("Plain");
    plain->setAddress("news.plain.example");
    plain->setRowid(1);
    NBServer* secure = NBServer::server();
    secure->setLabel("Secure");
    secure->setAddress("news.example.org");
    secure->setUsername("reader");
    secure->setUsesSSL(true);
    secure->setRowid(2);
    app.servers = {plain, secure};
    defaults.setInteger(2, platform::NBPrefKeyActiveServer);
    ZCKeychain::savePassword(std::string("pw"), "reader", "news.example.org", ZCKeychain::kProtocolNNTP);
    answer = {};
    answer.untrustedCertificate = selfSignedCertificate('c');
    // The active server, row id 2, is opened at once, and as it uses TLS this alone starts the
    // probe.
    make();
    finishChecks();
    ASSERT_EQ(checks(), 1u);
    EXPECT_EQ(checked[0].address, "news.example.org");
    EXPECT_TRUE(checked[0].useSSL);
    // The server has a user name and a stored password, yet the probe carries neither: the
    // certificate is learned without sending the login.
    EXPECT_TRUE(checked[0].username.empty());
    EXPECT_FALSE(checked[0].password);
    ASSERT_EQ(pane->editServer(), secure);
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_EQ(pane->untrustedCertificate()->sha256, std::string(64, 'c'));
    EXPECT_FALSE(pane->certificateBox()->isHidden());
    // The probe failed, but neither field shows a failure mark, because the user asked for no
    // test.
    EXPECT_TRUE(pane->addressField()->cell().icon().isNull());
    EXPECT_TRUE(pane->passwordField()->cell().icon().isNull());

    pane->selectServerAtIndex(0);
    // Gives an unwanted probe of the plain server time to appear before the count is compared.
    finishChecks();
    EXPECT_EQ(checks(), 1u);
    EXPECT_FALSE(pane->untrustedCertificate());
    // Remembered from then on: opened again, no new connection is needed.
    pane->selectServerAtIndex(1);
    finishChecks();
    EXPECT_EQ(checks(), 1u);
    EXPECT_TRUE(pane->untrustedCertificate());

    // A probe that ends after the fields changed shows nothing.
    answer = {};
    answer.untrustedCertificate = selfSignedCertificate('d');
    pane->selectServerAtIndex(0);
    // Changing the port on the server itself makes the remembered refusal for the old port
    // useless, so opening it starts a second probe, with port 1563.
    secure->setPort(1563);
    pane->selectServerAtIndex(1);
    // The field changes before the loop has delivered that probe's result. The answer is for 1563
    // while the field says 2563, so it is dropped.
    pane->portField()->setText("2563");
    finishChecks();
    // The second probe did run, so the missing certificate below comes from the dropped result and
    // not from a probe that never started.
    EXPECT_EQ(checks(), 2u);
    EXPECT_FALSE(pane->untrustedCertificate());
}

} // namespace
