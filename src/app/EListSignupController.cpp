// SPDX-License-Identifier: MIT
#include "EListSignupController.h"

#include "AlertPresenter.h"
#include "ButtonMnemonics.h"
#include "LocalizedStrings.h"
#include "NBWebPages.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

// Built during static initialization, before any window can ask for these texts. The keys must
// match the ones finishJoin() chooses between.
const platform::LocalizedStrings::Registration kTexts{
    {"EListSuccess", "You have joined the mailing list"},
    {"EListSuccessDetails", "Thank you. Look for a message confirming your address in your mailbox."},
    {"EListFailed", "Could not join the mailing list"},
    {"EListFailedDetails", "The mailing list could not be reached or did not accept the address. Check the "
                           "address and your connection, then try again."},
};

// The window's labels pass their English wording as the key, while the outcome alerts pass the
// short keys registered above.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

} // namespace

// The caller doesn't own the result: the controller deletes itself once its window finishes, so a
// pointer kept longer than that dangles.
EListSignupController* EListSignupController::showElistWindow(AlertPresenter& alerts,
                                                              platform::UserDefaults& defaults) {
    auto* controller = new EListSignupController(alerts, defaults);
    controller->orderFrontElistWindow();
    return controller;
}

EListSignupController::EListSignupController(AlertPresenter& alerts, platform::UserDefaults& defaults)
    : m_alerts(alerts), m_defaults(defaults), m_network(new QNetworkAccessManager(this)) {
    // The dialog has no parent, so the destructor has to delete it.
    m_window = new QDialog;
    m_window->setWindowTitle(localized("Nimbrel Mailing List"));
    // The controller owns the window; a dialog that also deleted itself on closing would be
    // deleted twice.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(m_window);
    auto* intro =
        new QLabel(localized("Join the Nimbrel mailing list to hear about new versions."), m_window);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    m_email = new QLineEdit(m_window);
    m_email->setMinimumWidth(280);
    if (const char* email = std::getenv("EMAIL"))
        m_email->setText(QString::fromLocal8Bit(email));
    form->addRow(localized("E-mail address:"), m_email);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(m_window);
    m_join = buttons->addButton(localized("Join"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_join->setDefault(true);
    layout->addWidget(buttons);
    uiqt::manageMnemonics(m_window);
    // Join is wired to its click and not to the dialog's accept(), so the window stays open until
    // the answer is known. Cancel closes it at once through reject().
    connect(m_join, &QPushButton::clicked, this, [this] { performJoinList(); });
    connect(buttons, &QDialogButtonBox::rejected, m_window, &QDialog::reject);
    // The controller goes with its window.
    connect(m_window, &QDialog::finished, this, [this] { deleteLater(); });
}

// Cancelling during a request ends up here with a live reply. It is disconnected before abort(),
// because abort() emits finished(), which would run finishJoin() and its alert on an object being
// destroyed. The reply itself goes with the network manager, a child of this object.
EListSignupController::~EListSignupController() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_window;
}

void EListSignupController::orderFrontElistWindow() {
    m_window->adjustSize();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QUrl EListSignupController::joinURL(const QString& email) const {
    const QString version = QCoreApplication::applicationVersion().isEmpty()
                                ? QStringLiteral(NB_VERSION)
                                : QCoreApplication::applicationVersion();
    // Version and address are percent-encoded because both stand inside the query: a `+` becomes
    // `%2B` and an `&` becomes `%26`, so neither can be read as a space or start another
    // parameter. Version "1.0+2" gives the tag "Nimbrel1.0%2B2".
    const QString tag = QStringLiteral("Nimbrel") + QString::fromLatin1(QUrl::toPercentEncoding(version));
    const QString base =
        QString::fromStdString(NBWebPages::address(m_defaults, NBWebPages::Page::MailingList));
    QUrl url(base + QStringLiteral("/bin/elist.cgi?app=") + tag + QStringLiteral("&add=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(email)),
             QUrl::StrictMode);
    // The base comes from a setting and may hold anything. Without a web scheme the result is an
    // empty, invalid URL, which performJoinList() reports as a failure without sending a request.
    if (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http"))
        return QUrl();
    return url;
}

void EListSignupController::performJoinList() {
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        QApplication::beep();
        return;
    }
    // One request at a time: a reply that is still set means an answer is pending. The disabled
    // window stops clicks, but this method is public and can be called directly.
    if (m_reply)
        return;
    const QUrl url = joinURL(email);
    if (!url.isValid()) {
        finishJoin(false);
        return;
    }
    QNetworkRequest request(url);
    // A cached "Added" would report success without reaching the server, so the cache is neither
    // read nor written.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // In milliseconds. A transfer that stalls for 30 seconds is aborted and ends in finished()
    // with an error, so the window doesn't stay disabled for good.
    request.setTransferTimeout(30000);
    m_window->setEnabled(false);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = m_reply;
        // Cleared before finishJoin(), so that isJoining() is already false during the alert and
        // another try can start afterwards.
        m_reply = nullptr;
        const bool added = reply->error() == QNetworkReply::NoError && reply->readAll() == "Added\n";
        reply->deleteLater();
        finishJoin(added);
    });
}

// Reached from the finished request and also directly from performJoinList() when no URL could be
// made; enabling the window is harmless in the second case.
void EListSignupController::finishJoin(bool added) {
    m_window->setEnabled(true);
    AlertRequest request;
    request.messageText = localized(added ? "EListSuccess" : "EListFailed");
    request.informativeText = localized(added ? "EListSuccessDetails" : "EListFailedDetails");
    request.style = added ? AlertRequest::Style::Informational : AlertRequest::Style::Warning;
    // Hidden so that the success alert stands alone. Hiding does not finish the dialog; done()
    // below does.
    if (added)
        m_window->hide();
    m_alerts.runModal(request);
    // Emitted before done(), whose finished() signal schedules this controller for deletion, so
    // listeners still find it alive.
    emit joinFinished(added);
    if (added)
        m_window->done(QDialog::Accepted);
}
