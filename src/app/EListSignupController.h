// SPDX-License-Identifier: MIT
// The mailing-list window: an e-mail address (prefilled from $EMAIL) and
// Join/Cancel. Join sends the address to the endpoint (a setting, HTTPS by
// default) as "<endpoint>/bin/elist.cgi?app=<name><version>&add=<address>"
// and reports the outcome in an alert: only an answer of exactly "Added\n"
// is a success, which closes the window; on failure the window stays for
// another try. The request runs without blocking the main thread; the
// window waits, disabled, for its answer.
//
// Main thread. Each window has its own controller, which deletes itself
// when its window closes; the alert presenter and settings outlive it.
#pragma once

#include <QObject>
#include <QUrl>

class AlertPresenter;
class QDialog;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

namespace platform {
class UserDefaults;
}

class EListSignupController : public QObject {
    Q_OBJECT
public:
    // Makes a controller and shows its window.
    static EListSignupController* showElistWindow(AlertPresenter& alerts, platform::UserDefaults& defaults);

    EListSignupController(AlertPresenter& alerts, platform::UserDefaults& defaults);
    ~EListSignupController() override;

    QDialog* window() const { return m_window; }
    QLineEdit* emailField() const { return m_email; }
    QPushButton* joinButton() const { return m_join; }
    // The request address for an e-mail address; invalid when none can be made.
    QUrl joinURL(const QString& email) const;
    // Whether a request is under way.
    bool isJoining() const { return m_reply != nullptr; }

    void orderFrontElistWindow();
    void performJoinList();

signals:
    // The join ended (true: the list took the address), after its alert.
    void joinFinished(bool added);

private:
    void finishJoin(bool added);

    AlertPresenter& m_alerts;
    platform::UserDefaults& m_defaults;
    QDialog* m_window = nullptr;
    QLineEdit* m_email = nullptr;
    QPushButton* m_join = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
};
