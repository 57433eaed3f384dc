// SPDX-License-Identifier: MIT
// The Servers pane: the list of news servers, one edited at a time (label,
// address, port, TLS, user name, password, backup server, connection and
// transfer-rate limits), the active server, adding and deleting. Typing in
// the address, port, user or password field schedules a connection test one
// second after the last keystroke; leaving a field tests at once. A test
// result is shown only when the fields still hold the values it tested.
// Commits store the server in the application database, move its folder of
// header databases when its address changed, and hand the list to the
// application, which archives it under "NBServerList".
//
// A server certificate that fails verification is shown below the form,
// which keeps its size (the window grows instead): host, subject, issuer,
// validity and SHA-256 fingerprint; the user may trust exactly that
// certificate for the edited server: its fingerprint is stored with the
// server, and a different certificate later is refused and shown again.
//
// Passwords go only to the keychain (ZCKeychain, through NBServer): never
// into settings, the database or a log line. Folders are moved or removed
// only when the address is one safe path component inside the
// application-support folder; a symbolic link there is removed as a link.
//
// Main thread; the tests run on threads of their own with copied values and
// report through the run loop; only the latest check's result is shown, with
// the reason in the fields' tooltips. The context's objects must outlive the pane,
// which waits for running tests when it goes away.
#pragma once

#include "NBPreferencesPaneController.h"
#include "NBServerCheck.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class AlertPresenter;
class NBApplicationServices;
class NBServer;
class NBValidatingSecureTextField;
class NBValidatingTextField;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform {
class RunLoop;
class Timer;
class UserDefaults;
} // namespace platform

class NBPreferencesServersController : public NBPreferencesPaneController {
public:
    struct Context {
        NBApplicationServices& app;
        platform::UserDefaults& defaults;
        AlertPresenter& alerts;
        platform::RunLoop& loop;
    };
    static constexpr double kCheckDelay = 1.0;

    explicit NBPreferencesServersController(Context context);
    ~NBPreferencesServersController() override;

    QString identifier() const override { return QStringLiteral("Servers"); }
    QString label() const override { return QStringLiteral("Servers"); }
    void commitChanges() override;

    // The connection test (tests install their own).
    void setServerCheck(NBServerCheck::Function check) { m_check = std::move(check); }
    // The folder of a server's header databases: application support + the
    // address as one component; nullopt for an address that is not one safe
    // component ("", ".", "..", or containing "/").
    std::optional<std::string> folderForAddress(const std::string& address) const;

    void serverListAdd();
    void serverListDelete();
    void activeServerButtonChanged(int index);
    void backupServerChanged(int index);
    // A field's editing ended (or the check box changed).
    void controlValueChanged(QWidget* sender);
    // A keystroke in a field.
    void controlTextDidChange(QWidget* sender);
    void selectServerAtIndex(int index);
    void setServerList(std::vector<NBServer*> servers);
    const std::vector<NBServer*>& serverList() const { return m_serverList; }
    NBServer* editServer() const { return m_editServer; }
    NBServer* activeServer() const { return m_activeServer; }
    void saveServerList();
    void addServer(NBServer* server);
    void validateServerWithDelay(bool delay);
    void doServerValidation();
    // Runs the check off the main thread; done runs on the main thread with
    // the check's serial, unless the pane went away first.
    void
    runCheck(const NBServerCheckRequest& request,
             std::function<void(uint64_t, const NBServerCheckRequest&, const NBServerCheckResult&)> done);
    // The result of the check numbered `serial`: shown only when it is the
    // latest check started and the fields still hold the values it tested,
    // so an older check that ends late never covers a newer one's answer.
    void setServerValid(uint64_t serial, const NBServerCheckRequest& checked,
                        const NBServerCheckResult& result);
    // Asks the user whether to trust the certificate shown; on yes, stores its
    // fingerprint with the edited server, commits and tests again.
    void trustCertificate();
    // The certificate shown as not trusted, nullopt when none is shown.
    const std::optional<NNTPPeerCertificate>& untrustedCertificate() const { return m_untrustedCertificate; }
    // Waits for the tests still running (tests and shutdown).
    void waitForChecks();

    QComboBox* activeServerButton() const { return m_activeServerButton; }
    QListWidget* listView() const { return m_listView; }
    QLineEdit* descriptionField() const { return m_descriptionField; }
    NBValidatingTextField* addressField() const { return m_addressField; }
    QLineEdit* portField() const { return m_portField; }
    QCheckBox* useSSLButton() const { return m_useSSLButton; }
    QLineEdit* usernameField() const { return m_usernameField; }
    NBValidatingSecureTextField* passwordField() const { return m_passwordField; }
    QComboBox* backupPopup() const { return m_backupPopup; }
    QLineEdit* connectionLimitField() const { return m_connectionLimitField; }
    QLineEdit* rateLimitField() const { return m_rateLimitField; }
    QCheckBox* limitRateButton() const { return m_limitRateButton; }
    QWidget* certificateBox() const { return m_certificateBox; }
    QPushButton* trustCertificateButton() const { return m_trustCertificateButton; }

protected:
    QWidget* loadView() override;

private:
    void takeApplicationServers();
    void connectField(QLineEdit* field);
    void setActiveServer(NBServer* server);
    void refreshList();
    void enableFields(bool enable);
    NBServerCheckRequest currentRequest() const;
    std::string trimmedAddress() const;
    void showUntrustedCertificate(const std::optional<NNTPPeerCertificate>& certificate);
    // Connects to the opened TLS server without logging in, to show its
    // certificate when it is refused: after a restart the pane has no other
    // way to know why the server's connections fail. No other result shows.
    void probeCertificate();
    // The pane (and its window) take the height its contents need, so that
    // the certificate box coming or going never squeezes the form.
    void fitViewToContents();

    Context m_context;
    NBServerCheck::Function m_check;
    QComboBox* m_activeServerButton = nullptr;
    QListWidget* m_listView = nullptr;
    QLineEdit* m_descriptionField = nullptr;
    NBValidatingTextField* m_addressField = nullptr;
    QLineEdit* m_portField = nullptr;
    QCheckBox* m_useSSLButton = nullptr;
    QLineEdit* m_usernameField = nullptr;
    NBValidatingSecureTextField* m_passwordField = nullptr;
    QComboBox* m_backupPopup = nullptr;
    QLineEdit* m_connectionLimitField = nullptr;
    QLineEdit* m_rateLimitField = nullptr;
    QCheckBox* m_limitRateButton = nullptr;
    QPushButton* m_serverListDeleteButton = nullptr;
    QWidget* m_certificateBox = nullptr;
    QLabel* m_certificateLabel = nullptr;
    QPushButton* m_trustCertificateButton = nullptr;
    std::optional<NNTPPeerCertificate> m_untrustedCertificate;
    // The certificate a server's latest check refused, with the settings it
    // was refused under: shown again whenever the server is opened with those
    // settings and without trusting it, so the way to trust it is not lost
    // by choosing another server or pane (its connections keep failing).
    // Otherwise an opened TLS server is probed (probeCertificate).
    struct RefusedCertificate {
        std::string address;
        int port = 0;
        bool useSSL = false;
        NNTPPeerCertificate certificate;
    };
    std::map<NBServer*, RefusedCertificate> m_refusedCertificates;
    bool m_checkForSSL = false;
    bool m_addressChanged = false;
    std::string m_password; // as last shown or typed; never logged or stored here
    std::vector<NBServer*> m_serverList;
    NBServer* m_activeServer = nullptr;
    NBServer* m_editServer = nullptr;
    std::string m_oldAddress;
    bool m_filling = false;
    std::shared_ptr<platform::Timer> m_checkTimer;
    uint64_t m_checkSerial = 0; // the number of the latest check started
    std::vector<std::thread> m_checks;
    std::shared_ptr<bool> m_alive;
};
