// SPDX-License-Identifier: MIT
#include "NBPreferencesServersController.h"

#include "AlertPresenter.h"
#include "AppFolders.h"
#include "Formatting.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCKeychain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Blanks inside the text stay, and text made of blanks alone gives an empty string. For " a b"
// followed by a tab, first is 1 and last is 3, so three characters are kept: "a b".
std::string trimSpacesAndTabs(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Tells whether the fields still hold what a check tested. probeSSL is left out, so a change of
// m_checkForSSL alone does not make a running check's result stale.
bool sameRequest(const NBServerCheckRequest& a, const NBServerCheckRequest& b) {
    return a.address == b.address && a.port == b.port && a.useSSL == b.useSSL && a.username == b.username &&
           a.password == b.password && a.trustedCertificate == b.trustedCertificate;
}

} // namespace

// Sets up the check function and the alive flag but reads no servers; loadView() does that.
// Timers, alerts and finished checks hold a weak pointer to the flag and test it before they touch
// the pane.
NBPreferencesServersController::NBPreferencesServersController(Context context)
    : m_context(context), m_check(&NBServerCheck::run), m_alive(std::make_shared<bool>(true)) {}

// A stored id of 0 or less means no active server, which matches the 0 that setActiveServer()
// writes for null. An id that fits no server falls back to the first one: with ids 3 and 5, a
// stored 5 picks the second and a stored 9 picks the first.
void NBPreferencesServersController::takeApplicationServers() {
    m_serverList = m_context.app.serverList();
    m_activeServer = nullptr;
    const int64_t selected = m_context.defaults.integerForKey(platform::NBPrefKeyActiveServer);
    if (selected > 0 && !m_serverList.empty()) {
        m_activeServer = m_serverList.front();
        for (NBServer* server : m_serverList)
            if (server->rowid() == selected)
                m_activeServer = server;
    }
}

// The order matters. The flag goes false first, so a result already posted to the run loop does
// nothing when it is delivered. The pending timer is then stopped, so that it starts no further
// check, and last the running checks are joined, because their threads still use the run loop.
NBPreferencesServersController::~NBPreferencesServersController() {
    *m_alive = false;
    if (m_checkTimer)
        m_checkTimer->invalidate();
    waitForChecks();
}

// Blocks until the slowest running check has returned. Finished threads also stay in m_checks
// until this call, and each must be joined before its object goes, since destroying a joinable
// std::thread ends the program. Results posted by then are still waiting in the run loop; they are
// not delivered here.
void NBPreferencesServersController::waitForChecks() {
    for (std::thread& check : m_checks)
        if (check.joinable())
            check.join();
    m_checks.clear();
}

// Gives the path of a server's cache folder, or none when the address cannot be the name of a
// direct child of the support folder. Callers rename and recursively delete this path, so the
// refusals matter: an empty address would name the support folder itself, and ".." its parent. No
// separator is added, so the support path has to end with one.
std::optional<std::string>
NBPreferencesServersController::folderForAddress(const std::string& address) const {
    if (address.empty() || address == "." || address == ".." || address.find('/') != std::string::npos ||
        address.find('\0') != std::string::npos)
        return std::nullopt;
    const util::AppFolders::FolderResult support = util::AppFolders::shared()->applicationSupportFolder();
    if (!support.ok())
        return std::nullopt;
    return support.path + address;
}

// Builds the widgets, connects them, and fills them last from the server list. The button
// connections use the add button as their context object, so they end when it is destroyed with
// the view. The pane opens on the active server, or on the first one when none is active.
QWidget* NBPreferencesServersController::loadView() {
    // The pane is made at launch, before the application has read its servers.
    takeApplicationServers();
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(20, 14, 20, 14);

    auto* activeRow = new QHBoxLayout;
    activeRow->addWidget(new QLabel(QStringLiteral("Active server:")));
    m_activeServerButton = new QComboBox;
    m_activeServerButton->setObjectName(QStringLiteral("activeServerButton"));
    m_activeServerButton->setMinimumWidth(220);
    activeRow->addWidget(m_activeServerButton);
    activeRow->addStretch();
    outer->addLayout(activeRow);

    auto* body = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    m_listView = new QListWidget;
    m_listView->setObjectName(QStringLiteral("serverListView"));
    m_listView->setFixedWidth(170);
    listColumn->addWidget(m_listView, 1);
    auto* listButtons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"));
    add->setObjectName(QStringLiteral("serverListAddButton"));
    m_serverListDeleteButton = new QPushButton(QStringLiteral("\u2212"));
    m_serverListDeleteButton->setObjectName(QStringLiteral("serverListDeleteButton"));
    for (QPushButton* button : {add, m_serverListDeleteButton}) {
        button->setFixedWidth(32);
        listButtons->addWidget(button);
    }
    listButtons->addStretch();
    listColumn->addLayout(listButtons);
    body->addLayout(listColumn);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_descriptionField = new QLineEdit;
    m_descriptionField->setObjectName(QStringLiteral("descriptionField"));
    form->addRow(QStringLiteral("Description:"), m_descriptionField);
    m_addressField = new NBValidatingTextField;
    m_addressField->setObjectName(QStringLiteral("addressField"));
    form->addRow(QStringLiteral("Server:"), m_addressField);
    auto* portRow = new QHBoxLayout;
    m_portField = new QLineEdit;
    m_portField->setObjectName(QStringLiteral("portField"));
    m_portField->setValidator(new QIntValidator(0, 65535, m_portField));
    m_portField->setMaximumWidth(80);
    m_portField->setPlaceholderText(QStringLiteral("119"));
    m_useSSLButton = new QCheckBox(QStringLiteral("Use a secure connection (TLS)"));
    m_useSSLButton->setObjectName(QStringLiteral("useSSLButton"));
    portRow->addWidget(m_portField);
    portRow->addWidget(m_useSSLButton);
    portRow->addStretch();
    form->addRow(QStringLiteral("Port:"), portRow);
    m_usernameField = new QLineEdit;
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    form->addRow(QStringLiteral("User name:"), m_usernameField);
    m_passwordField = new NBValidatingSecureTextField;
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    form->addRow(QStringLiteral("Password:"), m_passwordField);
    m_backupPopup = new QComboBox;
    m_backupPopup->setObjectName(QStringLiteral("backupPopup"));
    // The item data is the server's row id. 0 stands for no backup, and backupServerChanged() and
    // selectServerAtIndex() both rely on that.
    m_backupPopup->addItem(QStringLiteral("None"), 0);
    form->addRow(QStringLiteral("Backup server:"), m_backupPopup);
    m_connectionLimitField = new QLineEdit;
    m_connectionLimitField->setObjectName(QStringLiteral("connectionLimitField"));
    m_connectionLimitField->setValidator(new QIntValidator(1, 100, m_connectionLimitField));
    m_connectionLimitField->setMaximumWidth(80);
    form->addRow(QStringLiteral("Connections:"), m_connectionLimitField);
    auto* rateRow = new QHBoxLayout;
    m_limitRateButton = new QCheckBox(QStringLiteral("Limit to"));
    m_limitRateButton->setObjectName(QStringLiteral("limitRateButton"));
    m_rateLimitField = new QLineEdit;
    m_rateLimitField->setObjectName(QStringLiteral("rateLimitField"));
    m_rateLimitField->setValidator(new QIntValidator(0, 10000000, m_rateLimitField));
    m_rateLimitField->setMaximumWidth(80);
    rateRow->addWidget(m_limitRateButton);
    rateRow->addWidget(m_rateLimitField);
    rateRow->addWidget(new QLabel(QStringLiteral("KB/s")));
    rateRow->addStretch();
    form->addRow(QStringLiteral("Download rate:"), rateRow);
    body->addLayout(form, 1);
    outer->addLayout(body);

    m_certificateBox = new QWidget;
    m_certificateBox->setObjectName(QStringLiteral("certificateBox"));
    auto* certificateLayout = new QVBoxLayout(m_certificateBox);
    certificateLayout->setContentsMargins(0, 8, 0, 0);
    m_certificateLabel = new QLabel;
    m_certificateLabel->setObjectName(QStringLiteral("certificateLabel"));
    // The subject and issuer come from the certificate the server presented, so they must be shown
    // literally and not be read as rich text.
    m_certificateLabel->setTextFormat(Qt::PlainText);
    m_certificateLabel->setWordWrap(true);
    m_certificateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    certificateLayout->addWidget(m_certificateLabel);
    auto* trustRow = new QHBoxLayout;
    trustRow->addStretch();
    m_trustCertificateButton = new QPushButton(QStringLiteral("Trust This Certificate..."));
    m_trustCertificateButton->setObjectName(QStringLiteral("trustCertificateButton"));
    trustRow->addWidget(m_trustCertificateButton);
    certificateLayout->addLayout(trustRow);
    m_certificateBox->hide();
    outer->addWidget(m_certificateBox);

    QObject::connect(add, &QPushButton::clicked, add, [this] { serverListAdd(); });
    QObject::connect(m_serverListDeleteButton, &QPushButton::clicked, add, [this] { serverListDelete(); });
    QObject::connect(m_trustCertificateButton, &QPushButton::clicked, add, [this] { trustCertificate(); });
    // The activated signal comes from a choice by the user and not from setCurrentIndex(), so
    // refreshList() can refill the pop-ups without changing a server. The check boxes use clicked
    // for the same reason.
    QObject::connect(m_activeServerButton, &QComboBox::activated, add,
                     [this](int index) { activeServerButtonChanged(index); });
    QObject::connect(m_backupPopup, &QComboBox::activated, add,
                     [this](int index) { backupServerChanged(index); });
    QObject::connect(m_useSSLButton, &QCheckBox::clicked, add,
                     [this] { controlValueChanged(m_useSSLButton); });
    QObject::connect(m_limitRateButton, &QCheckBox::clicked, add, [this](bool on) {
        if (m_editServer)
            NBServerNetwork::of(m_editServer).setLimitTransferRate(on);
    });
    // Unlike the signals above, this one also fires when code changes the row. Without the
    // m_filling test, refilling the list would select servers again, and clearing it reports row
    // -1.
    QObject::connect(m_listView, &QListWidget::currentRowChanged, add, [this](int row) {
        if (!m_filling && row >= 0)
            selectServerAtIndex(row);
    });
    for (QLineEdit* field :
         {m_descriptionField, static_cast<QLineEdit*>(m_addressField), m_portField, m_usernameField,
          static_cast<QLineEdit*>(m_passwordField), m_connectionLimitField, m_rateLimitField})
        connectField(field);

    refreshList();
    enableFields(!m_serverList.empty());
    if (!m_serverList.empty()) {
        int index = 0;
        for (size_t i = 0; i < m_serverList.size(); ++i)
            if (m_serverList[i] == m_activeServer)
                index = static_cast<int>(i);
        selectServerAtIndex(index);
    }
    return view;
}

// Each field reports twice. A keystroke goes to controlTextDidChange(), which delays the check;
// Return or loss of focus goes to controlValueChanged(), which checks at once. Neither signal is
// tied to setText() as such: textEdited is not emitted by it, and the handlers also return early
// while m_filling is set.
void NBPreferencesServersController::connectField(QLineEdit* field) {
    QObject::connect(field, &QLineEdit::textEdited, field, [this, field] { controlTextDidChange(field); });
    QObject::connect(field, &QLineEdit::editingFinished, field,
                     [this, field] { controlValueChanged(field); });
}

// Rebuilds both lists from m_serverList, then marks the edited server in the list and the active
// server in the pop-up; the two may differ. It leaves m_filling false on return, so calling it in
// the middle of another fill would let that fill's signals through.
void NBPreferencesServersController::refreshList() {
    m_filling = true;
    m_listView->clear();
    m_activeServerButton->clear();
    for (NBServer* server : m_serverList) {
        const QString title = QString::fromStdString(server->label());
        m_listView->addItem(title);
        m_activeServerButton->addItem(title);
    }
    for (size_t i = 0; i < m_serverList.size(); ++i) {
        if (m_serverList[i] == m_editServer)
            m_listView->setCurrentRow(static_cast<int>(i));
        if (m_serverList[i] == m_activeServer)
            m_activeServerButton->setCurrentIndex(static_cast<int>(i));
    }
    m_filling = false;
}

void NBPreferencesServersController::enableFields(bool enable) {
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_activeServerButton, m_descriptionField, m_addressField, m_portField, m_useSSLButton,
             m_usernameField, m_passwordField, m_backupPopup, m_connectionLimitField, m_rateLimitField,
             m_limitRateButton, m_serverListDeleteButton})
        widget->setEnabled(enable);
}

// Shows one server in the fields. The server edited before is committed first, while the fields
// still hold its values, and only then is everything overwritten with m_filling set. An index out
// of range changes nothing. Selecting the same server again reloads its stored values without a
// commit.
void NBPreferencesServersController::selectServerAtIndex(int index) {
    if (!m_listView)
        view();
    if (index < 0 || index >= static_cast<int>(m_serverList.size()))
        return;
    NBServer* server = m_serverList[static_cast<size_t>(index)];
    if (m_editServer && m_editServer != server)
        commitChanges();
    // The commit above has rebuilt the list, put the former row back and cleared m_filling, so the
    // flag and the new row have to be set after it.
    m_filling = true;
    m_listView->setCurrentRow(index);
    m_editServer = server;
    // Kept so that commitChanges() can tell whether the address changed and which cache folder
    // belonged to the old one.
    m_oldAddress = server->address();
    m_descriptionField->setText(QString::fromStdString(server->label()));
    m_addressField->setText(QString::fromStdString(server->address()));
    // Port 0 means the default of the chosen mode. It is shown as an empty field, whose
    // placeholder then names that default: 563 with TLS, 119 without.
    m_portField->setText(server->port() ? QString::number(server->port()) : QString());
    m_portField->setPlaceholderText(server->usesSSL() ? QStringLiteral("563") : QStringLiteral("119"));
    m_checkForSSL = false;
    m_addressChanged = false;
    m_useSSLButton->setChecked(server->usesSSL());
    m_usernameField->setText(QString::fromStdString(server->username()));
    // Cleared first, so that the former server's password cannot carry over when the lookup is
    // skipped or finds nothing. The lookup needs both a user name and an address. A failure is
    // logged, and the field then shows whatever was returned, or nothing.
    m_password.clear();
    if (!server->address().empty() && !server->username().empty()) {
        int32_t status = 0;
        std::optional<std::string> password = ZCKeychain::passwordForUsername(
            server->username(), server->address(), ZCKeychain::kProtocolNNTP, &status);
        if (status != 0)
            platform::logf("error fetching password from keychain: %i", static_cast<int>(status));
        m_password = password.value_or("");
    }
    m_passwordField->setText(QString::fromStdString(m_password));
    // Item 0, "None", stays and the rest is rebuilt. The separator counts as an item and goes with
    // the others. With three servers the pop-up ends up holding "None", the separator and the two
    // other servers; a server is not offered as its own backup.
    while (m_backupPopup->count() > 1)
        m_backupPopup->removeItem(1);
    if (m_serverList.size() > 1) {
        m_backupPopup->insertSeparator(1);
        for (NBServer* other : m_serverList)
            if (other != server)
                m_backupPopup->addItem(QString::fromStdString(other->label()), other->rowid());
    }
    // An id that is no longer among the items shows as "None"; the id held by the server is not
    // changed by this.
    const int backup = m_backupPopup->findData(server->backupServerRowid());
    m_backupPopup->setCurrentIndex(backup >= 0 ? backup : 0);
    m_connectionLimitField->setText(QString::number(server->connectionLimit()));
    m_limitRateButton->setChecked(server->limitTransferRate());
    // The limit is held in bytes and shown in kilobytes, rounded down: at 1000 bytes per kilobyte,
    // 250999 shows as 250. The lower bound of 1 keeps a zero setting from dividing by zero.
    const int32_t perKilobyte = util::gBytesPerKilobyte.load();
    m_rateLimitField->setText(
        QString::number(static_cast<long long>(server->transferRateLimit()) / std::max(perKilobyte, 1)));
    m_addressField->clearStatusIcon();
    m_passwordField->clearStatusIcon();
    m_addressField->setToolTip(QString());
    m_passwordField->setToolTip(QString());
    // A refusal remembered from an earlier check is shown again without a new one, provided the
    // address, port and TLS setting are those it was found with and the certificate has not been
    // trusted since.
    std::optional<NNTPPeerCertificate> refused;
    if (auto it = m_refusedCertificates.find(server); it != m_refusedCertificates.end()) {
        const RefusedCertificate& entry = it->second;
        if (entry.address == server->address() && entry.port == server->port() &&
            entry.useSSL == server->usesSSL() && entry.certificate.sha256 != server->trustedCertificate())
            refused = entry.certificate;
    }
    showUntrustedCertificate(refused);
    m_filling = false;
    // With no remembered refusal to show, a TLS server is asked for its certificate in the
    // background. The probe reads the fields, so it has to come after they are filled.
    if (!refused && server->usesSSL() && !server->address().empty())
        probeCertificate();
}

// A quiet check: it starts no progress indicator and reports nothing except a refused certificate.
// It takes a serial number like any other check, so a validation still running when it starts
// becomes stale, and a later validation makes the probe stale in turn.
void NBPreferencesServersController::probeCertificate() {
    // Without the login: only the certificate is wanted.
    NBServerCheckRequest request = currentRequest();
    request.probeSSL = false;
    request.username.clear();
    request.password.reset();
    runCheck(request, [this](uint64_t serial, const NBServerCheckRequest& request,
                             const NBServerCheckResult& result) {
        // Shown only while no newer check started and the fields still
        // hold what was probed; nothing else of the result is shown.
        const NBServerCheckRequest current = currentRequest();
        if (!m_editServer || serial != m_checkSerial || !result.untrustedCertificate ||
            current.address != request.address || current.port != request.port ||
            current.useSSL != request.useSSL || current.trustedCertificate != request.trustedCertificate)
            return;
        showUntrustedCertificate(result.untrustedCertificate);
        // An empty port converts to 0, which is also how the server holds a default port, so the
        // comparison in selectServerAtIndex() matches.
        m_refusedCertificates[m_editServer] = {request.address, QString::fromStdString(request.port).toInt(),
                                               request.useSSL, *result.untrustedCertificate};
    });
}

// Handing back the list the pane already has does nothing, so the fields and the cursor are left
// alone. Servers are compared by pointer, and the one being edited stays selected if it is in the
// new list.
void NBPreferencesServersController::setServerList(std::vector<NBServer*> servers) {
    if (servers == m_serverList)
        return;
    m_serverList = std::move(servers);
    if (!isViewLoaded())
        return;
    NBServer* edited = m_editServer;
    m_editServer = nullptr;
    refreshList();
    int index = m_serverList.empty() ? -1 : 0;
    for (size_t i = 0; i < m_serverList.size(); ++i)
        if (m_serverList[i] == edited)
            index = static_cast<int>(i);
    enableFields(!m_serverList.empty());
    if (index >= 0) {
        m_editServer = edited;
        selectServerAtIndex(index);
    }
}

// Stores the row id at once, with 0 for no server, which takeApplicationServers() reads back as
// none.
void NBPreferencesServersController::setActiveServer(NBServer* server) {
    m_activeServer = server;
    m_context.defaults.setInteger(server ? server->rowid() : 0, platform::NBPrefKeyActiveServer);
    m_context.defaults.synchronize();
}

void NBPreferencesServersController::activeServerButtonChanged(int index) {
    if (index >= 0 && index < static_cast<int>(m_serverList.size()))
        setActiveServer(m_serverList[static_cast<size_t>(index)]);
}

// The backup pointer and its row id are changed together, and "None" clears both. An id that
// matches no server leaves the former backup in place. The commit then writes the choice along
// with the other fields.
void NBPreferencesServersController::backupServerChanged(int index) {
    if (!m_editServer)
        return;
    const int rowid = m_backupPopup->itemData(index).toInt();
    if (rowid == 0) {
        m_editServer->setBackupServer(nullptr);
        m_editServer->setBackupServerRowid(0);
    } else {
        for (NBServer* server : m_serverList)
            if (server->rowid() == rowid) {
                m_editServer->setBackupServer(server);
                m_editServer->setBackupServerRowid(rowid);
            }
    }
    commitChanges();
}

// Runs at each keystroke. Address, port and login edits only restart the delay, so one check
// follows a pause in typing. Their text is not put into the server here, which lets
// controlValueChanged() still recognise the change. The description and the two limits need no
// check and take effect directly.
void NBPreferencesServersController::controlTextDidChange(QWidget* sender) {
    if (!m_editServer || m_filling)
        return;
    if (sender == m_addressField || sender == m_portField) {
        m_addressChanged = true;
        validateServerWithDelay(true);
    } else if (sender == m_usernameField || sender == m_passwordField) {
        validateServerWithDelay(true);
    } else if (sender == m_descriptionField) {
        m_editServer->setLabel(m_descriptionField->text().toStdString());
        // The list and the active-server pop-up name the server as typed.
        for (size_t i = 0; i < m_serverList.size(); ++i)
            if (m_serverList[i] == m_editServer) {
                if (QListWidgetItem* item = m_listView->item(static_cast<int>(i)))
                    item->setText(m_descriptionField->text());
                m_activeServerButton->setItemText(static_cast<int>(i), m_descriptionField->text());
            }
    } else if (sender == m_rateLimitField) {
        // Through the network side, so that running downloads slow down at once.
        NBServerNetwork::of(m_editServer)
            .setTransferRateLimit(m_rateLimitField->text().toDouble() * util::gBytesPerKilobyte.load());
    } else if (sender == m_connectionLimitField) {
        // An emptied field means the default limit, as for a new server.
        const QString text = m_connectionLimitField->text().trimmed();
        const int limit = text.isEmpty() ? NBServer::kDefaultConnectionLimit : text.toInt();
        // A lone 0 can be typed, because the validator treats it as an unfinished number; it is
        // not passed on.
        if (limit > 0)
            NBServerNetwork::of(m_editServer).setConnectionLimit(limit);
    }
}

// Runs when an edit is finished. Text equal to the stored value returns early, so tabbing through
// the fields starts no check. A real change clears the status icons that described the old values
// and validates without delay.
void NBPreferencesServersController::controlValueChanged(QWidget* sender) {
    if (!m_editServer || m_filling)
        return;
    if (sender == m_addressField) {
        const std::string text = m_addressField->text().toStdString();
        if (text == m_editServer->address())
            return;
        // commitChanges() still sees this as a change, because it compares with m_oldAddress and
        // not with the server.
        m_editServer->setAddress(text);
        m_addressChanged = true;
    } else if (sender == m_portField) {
        const int port = m_portField->text().toInt();
        if (port == m_editServer->port())
            return;
        m_editServer->setPort(port);
        m_addressChanged = true;
    } else if (sender == m_useSSLButton) {
        const bool tls = m_useSSLButton->isChecked();
        m_portField->setPlaceholderText(tls ? QStringLiteral("563") : QStringLiteral("119"));
        // The other mode's default port gives way to this mode's default; a
        // port the user typed stays.
        const QString typed = m_portField->text().trimmed();
        // Turning TLS on with 119 in the field empties it, and the placeholder shows 563; a typed
        // 8119 is kept.
        if (typed == (tls ? QStringLiteral("119") : QStringLiteral("563")))
            m_portField->clear();
        m_addressChanged = true;
        // The user has now picked the mode, so later checks no longer ask for a TLS probe.
        m_checkForSSL = false;
    } else if (sender == m_usernameField) {
        const std::string text = m_usernameField->text().toStdString();
        if (text == m_editServer->username())
            return;
        m_editServer->setUsername(text);
    } else if (sender == m_passwordField) {
        const std::string text = m_passwordField->text().toStdString();
        if (text == m_password)
            return;
        // Held in the pane for now; the server receives it in commitChanges(), which
        // setServerValid() calls when the check succeeds.
        m_password = text;
    } else {
        // Label and limits are taken at each keystroke; nothing to test.
        return;
    }
    // A change to the login alone leaves the address icon standing, since that verdict still
    // applies.
    if (m_addressChanged) {
        m_addressField->clearStatusIcon();
        m_addressField->setToolTip(QString());
    }
    m_passwordField->clearStatusIcon();
    m_passwordField->setToolTip(QString());
    validateServerWithDelay(false);
}

// Drops a check that is still waiting before it arranges the next, so at most one is pending.
// While the user types, each keystroke starts the delay again; without a delay the check starts
// within this call.
void NBPreferencesServersController::validateServerWithDelay(bool delay) {
    if (m_checkTimer) {
        m_checkTimer->invalidate();
        m_checkTimer.reset();
    }
    if (!delay) {
        doServerValidation();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_checkTimer = m_context.loop.performAfterDelay(kCheckDelay, [this, alive] {
        if (alive.lock() && *alive.lock()) {
            m_checkTimer.reset();
            doServerValidation();
        }
    });
}

// Describes what the fields hold now, which may not be saved yet. Address and user name are
// trimmed as commitChanges() trims them, so the values tested are the values stored. The password
// is left as typed, since blanks may belong to it. An empty password field falls back to
// m_password, and if that is empty too the request carries no password.
NBServerCheckRequest NBPreferencesServersController::currentRequest() const {
    NBServerCheckRequest request;
    request.address = trimmedAddress();
    request.port = m_portField->text().trimmed().toStdString();
    request.useSSL = m_useSSLButton->isChecked();
    request.probeSSL = m_checkForSSL;
    request.username = trimSpacesAndTabs(m_usernameField->text().toStdString());
    if (!m_passwordField->text().isEmpty())
        request.password = m_passwordField->text().toStdString();
    else if (!m_password.empty())
        request.password = m_password;
    if (m_editServer)
        request.trustedCertificate = m_editServer->trustedCertificate();
    return request;
}

std::string NBPreferencesServersController::trimmedAddress() const {
    return trimSpacesAndTabs(m_addressField->text().toStdString());
}

// Runs one check on a thread of its own, so the interface does not wait for the network, and posts
// the result to the run loop, where done is called. The thread works with copies and the loop
// pointer; done, which refers to the pane, runs only if the alive flag still holds. The serial
// lets callers drop overtaken results: if check 4 ends after check 5 was started, 4 no longer
// equals m_checkSerial.
void NBPreferencesServersController::runCheck(
    const NBServerCheckRequest& request,
    std::function<void(uint64_t, const NBServerCheckRequest&, const NBServerCheckResult&)> done) {
    const uint64_t serial = ++m_checkSerial;
    std::weak_ptr<bool> alive = m_alive;
    platform::RunLoop* loop = &m_context.loop;
    NBServerCheck::Function check = m_check;
    m_checks.emplace_back([alive, loop, check, request, serial, done = std::move(done)] {
        const NBServerCheckResult result = check(request);
        loop->post([alive, request, result, serial, done] {
            if (auto flag = alive.lock(); flag && *flag)
                done(serial, request, result);
        });
    });
}

// Shows progress only on the fields in question: the address when it changed, the password when
// there is a user name. m_addressChanged is reset here, so a later change to the login alone does
// not set the address field spinning again.
void NBPreferencesServersController::doServerValidation() {
    if (!m_editServer)
        return;
    if (m_addressChanged)
        m_addressField->startProgressIndicator();
    m_addressChanged = false;
    if (!m_usernameField->text().isEmpty())
        m_passwordField->startProgressIndicator();
    runCheck(currentRequest(),
             [this](uint64_t serial, const NBServerCheckRequest& request, const NBServerCheckResult& result) {
                 setServerValid(serial, request, result);
             });
}

// Turns a check's result into icons, tool tips, the certificate box and placeholder hints, and
// saves the settings if they proved good. A stale result returns before the indicators are
// stopped, so they keep running for the newer check.
void NBPreferencesServersController::setServerValid(uint64_t serial, const NBServerCheckRequest& checked,
                                                    const NBServerCheckResult& result) {
    // Checks end in any order: only the latest counts, and only while the
    // fields hold what it tested (after an edit a newer check is on its way).
    if (!m_editServer || serial != m_checkSerial || !sameRequest(checked, currentRequest()))
        return;
    m_addressField->stopProgressIndicator();
    m_passwordField->stopProgressIndicator();
    m_addressField->setIsValid(result.valid);
    m_addressField->setToolTip(QString::fromStdString(result.reason));
    m_passwordField->setToolTip(result.needsPassword ? QString::fromStdString(result.loginReason)
                                                     : QString());
    // The refusal is remembered per server, so selecting the server again can show it at once. A
    // result without one forgets it.
    showUntrustedCertificate(result.untrustedCertificate);
    if (result.untrustedCertificate)
        m_refusedCertificates[m_editServer] = {checked.address, QString::fromStdString(checked.port).toInt(),
                                               checked.useSSL, *result.untrustedCertificate};
    else
        m_refusedCertificates.erase(m_editServer);
    // setChecked() does not emit clicked, so controlValueChanged() does not run and no second
    // check starts. If the result is good, the commit below reads the box and saves the TLS
    // setting.
    if (result.suggestSSL) {
        m_portField->setPlaceholderText(QStringLiteral("563"));
        m_useSSLButton->setChecked(true);
    }
    const QString hint = result.needsPassword ? QStringLiteral("Required") : QStringLiteral("Optional");
    m_usernameField->setPlaceholderText(hint);
    m_passwordField->setPlaceholderText(hint);
    if (result.needsPassword)
        m_passwordField->setIsValid(result.loginSucceeded);
    // A reachable address is not enough when the server wants a login: the settings are committed
    // only after the login succeeded too.
    if (result.valid && (!result.needsPassword || result.loginSucceeded)) {
        // Confirmed settings: the newsgroup list may now load by itself.
        NBServerNetwork::of(m_editServer).setAvailable(true);
        commitChanges();
    }
}

// Keeps the certificate for trustCertificate() and shows its details, or hides the box when there
// is none. Visibility is tested with isHidden(), because isVisible() is also false for a box that
// is merely in a window not yet shown, and such a box would then stay open.
void NBPreferencesServersController::showUntrustedCertificate(
    const std::optional<NNTPPeerCertificate>& certificate) {
    m_untrustedCertificate = certificate;
    if (!m_certificateBox)
        return;
    if (!certificate) {
        m_certificateLabel->clear();
        if (!m_certificateBox->isHidden()) {
            m_certificateBox->hide();
            fitViewToContents();
        }
        return;
    }
    // An empty or zero port is replaced by the placeholder, so the text names the port actually
    // meant, such as 563 with TLS on.
    const QString port = m_portField->text().trimmed();
    const QString host =
        QString::fromStdString(trimmedAddress()) + QStringLiteral(" port ") +
        (port.isEmpty() || port == QStringLiteral("0") ? m_portField->placeholderText() : port);
    // All the values go into a single arg() call, which fills the places in one pass. With chained
    // calls, a "%1" inside a subject or issuer would itself be replaced by a later value.
    const QString text =
        QStringLiteral("The server's certificate is not trusted (%1).\n\nHost: %2\nSubject: %3\nIssuer: %4\n"
                       "Valid from %5 to %6\nSHA-256: %7")
            .arg(QString::fromStdString(certificate->verifyError), host,
                 QString::fromStdString(certificate->subject), QString::fromStdString(certificate->issuer),
                 QString::fromStdString(certificate->notBefore),
                 QString::fromStdString(certificate->notAfter),
                 QString::fromStdString(certificate->displayFingerprint()));
    m_certificateLabel->setText(text);
    m_certificateBox->show();
    fitViewToContents();
}

// Resizes the pane after the certificate box appears or goes. The layout is activated first so
// that its size reflects the change, and the height is computed for the current width because the
// label wraps. A pane 400 high that needs 520 gives a delta of 120, and a window of 480 then
// becomes 600.
void NBPreferencesServersController::fitViewToContents() {
    QWidget* pane = m_certificateBox ? m_certificateBox->parentWidget() : nullptr;
    if (!pane || !pane->layout())
        return;
    pane->layout()->activate();
    const int width = pane->width() > 0 ? pane->width() : pane->sizeHint().width();
    const int wanted =
        pane->layout()->hasHeightForWidth()
            ? std::max(pane->layout()->totalHeightForWidth(width), pane->minimumSizeHint().height())
            : pane->sizeHint().height();
    const int delta = wanted - pane->height();
    if (delta == 0)
        return;
    pane->resize(pane->width(), wanted);
    // Inside the preferences window the pane is placed by hand in a window of
    // fixed height: the window grows with it, its top edge kept.
    QWidget* window = pane->window();
    // Equal minimum and maximum heights are what setFixedHeight() leaves behind. A resizable
    // window, or a parent that has its own layout, keeps its size.
    if (window != pane && pane->isVisible() && pane->parentWidget() && !pane->parentWidget()->layout() &&
        window->minimumHeight() == window->maximumHeight())
        window->setFixedHeight(window->height() + delta);
}

// Asks before it pins the certificate to the server. The server and the certificate are copied
// before the sheet opens, so the answer applies to the fingerprint the user saw, even if another
// check has replaced m_untrustedCertificate meanwhile.
void NBPreferencesServersController::trustCertificate() {
    if (!m_editServer || !m_untrustedCertificate)
        return;
    NBServer* server = m_editServer;
    const NNTPPeerCertificate certificate = *m_untrustedCertificate;
    AlertRequest request;
    request.messageText = QStringLiteral("Trust the certificate of \u201C%1\u201D?")
                              .arg(QString::fromStdString(trimmedAddress()));
    request.informativeText =
        QStringLiteral("Nimbrel will connect to this server only while it presents this certificate. "
                       "If the server presents another one later, you will be asked again.\n\nSHA-256: %1")
            .arg(QString::fromStdString(certificate.displayFingerprint()));
    request.defaultButton = QStringLiteral("Trust");
    request.otherButton = QStringLiteral("Cancel");
    std::weak_ptr<bool> alive = m_alive;
    m_context.alerts.beginSheet(
        m_certificateBox->window(), request, [this, alive, server, certificate](int answer) {
            // The answer is dropped if another server was selected while the sheet was open,
            // because the commit below writes the fields of the server now shown.
            if (!alive.lock() || answer != AlertPresenter::DefaultReturn || m_editServer != server)
                return;
            server->setTrustedCertificate(certificate.sha256);
            showUntrustedCertificate(std::nullopt);
            commitChanges();
            // The check is repeated with the certificate now trusted. Marking the address as
            // changed makes its field show progress again.
            m_addressChanged = true;
            validateServerWithDelay(false);
        });
}

// Writes the fields into the edited server, then to the database, and then hands the list to the
// application. It relies on the fields showing m_editServer, which is why selectServerAtIndex()
// calls it before refilling them. The cache folder is moved first, while m_oldAddress still names
// the old one.
void NBPreferencesServersController::commitChanges() {
    if (!m_editServer || !isViewLoaded())
        return;
    NBServer* server = m_editServer;
    const std::string address = trimmedAddress();
    if (address != m_oldAddress && !address.empty() && !m_oldAddress.empty()) {
        const std::optional<std::string> from = folderForAddress(m_oldAddress);
        const std::optional<std::string> to = folderForAddress(address);
        std::error_code error;
        // The move needs a real directory at the old path, as symlink_status() does not follow a
        // link, and nothing at the new path, so another server's folder is not replaced.
        if (from && to && fs::is_directory(fs::symlink_status(*from, error)) && !fs::exists(*to, error))
            fs::rename(*from, *to, error); // a failed move is ignored
    }
    server->setLabel(m_descriptionField->text().toStdString());
    server->setAddress(address);
    server->setPort(m_portField->text().toInt());
    server->setUsesSSL(m_useSSLButton->isChecked());
    server->setUsername(trimSpacesAndTabs(m_usernameField->text().toStdString()));
    // An empty field leaves the server's password as it is; it does not erase it.
    if (!m_passwordField->text().isEmpty()) {
        m_password = m_passwordField->text().toStdString();
        server->setPassword(m_password);
    }
    // Row id 0 marks a server that is not in the database yet, so it is inserted; any other id
    // updates the existing row.
    if (NBNewsgroupDatabase* database = m_context.app.database()) {
        if (server->rowid() != 0)
            database->updateServer(server);
        else
            database->insertServer(server);
    }
    saveServerList();
    // Set after the move, so the next commit compares with the address just saved and does not try
    // the same move again.
    m_oldAddress = address;
    refreshList();
}

void NBPreferencesServersController::saveServerList() {
    m_context.app.setServerList(m_serverList);
}

// Adds the server to the pane's own list; the application gets to know it at the next
// saveServerList(). The fields can be enabled without a test, since the list now holds at least
// one server.
void NBPreferencesServersController::addServer(NBServer* server) {
    std::vector<NBServer*> list = m_serverList;
    list.push_back(server);
    m_serverList = std::move(list);
    refreshList();
    enableFields(true);
}

// Commits the server being edited, then adds a new one and selects it. The new server starts out
// in the pane's list, and commitChanges() later writes it to the database.
void NBPreferencesServersController::serverListAdd() {
    view();
    if (m_editServer) {
        commitChanges();
    }
    NBServer* server = NBServer::server();
    server->setLabel("New Server");
    addServer(server);
    selectServerAtIndex(static_cast<int>(m_serverList.size()) - 1);
    // Set after the selection, which resets the flag. It makes the checks of a new server also
    // probe for TLS, until the user clicks the TLS box or selects a server again.
    m_checkForSSL = true;
    // The placeholder label is selected, so that typing replaces it.
    m_descriptionField->setFocus();
    m_descriptionField->selectAll();
}

// A server that was not stored yet is removed at once. A stored one needs a confirmation, and then
// its references, database row and cache folder go before the shared remove step takes it out of
// the pane.
void NBPreferencesServersController::serverListDelete() {
    NBServer* server = m_editServer;
    if (!server)
        return;
    auto remove = [this, server] {
        m_refusedCertificates.erase(server);
        std::vector<NBServer*> list;
        for (NBServer* other : m_serverList)
            if (other != server)
                list.push_back(other);
        // Cleared before another server is selected; otherwise selectServerAtIndex() would commit
        // the fields of the removed server and write it to the database again.
        if (m_editServer == server)
            m_editServer = nullptr;
        // Stored too: the freed row id may go to the next server added, which would be active next time.
        if (m_activeServer == server)
            setActiveServer(list.empty() ? nullptr : list.front());
        m_serverList = std::move(list);
        refreshList();
        enableFields(!m_serverList.empty());
        // If the user moved to another server while the alert was open, that one stays selected.
        // With no servers left, the fields are emptied instead.
        if (!m_serverList.empty() && !m_editServer)
            selectServerAtIndex(0);
        else if (m_serverList.empty())
            for (QLineEdit* field :
                 {m_descriptionField, static_cast<QLineEdit*>(m_addressField), m_portField, m_usernameField,
                  static_cast<QLineEdit*>(m_passwordField), m_connectionLimitField, m_rateLimitField})
                field->clear();
    };
    if (server->rowid() == 0) {
        remove();
        return;
    }
    AlertRequest request;
    request.messageText = QStringLiteral("Are you sure you want to delete this server?");
    request.informativeText = QStringLiteral(
        "Deleting the server will remove all cached files and headers loaded from the server.");
    request.otherButton = QStringLiteral("Cancel");
    std::weak_ptr<bool> alive = m_alive;
    m_context.alerts.beginSheet(m_listView->window(), request, [this, alive, server, remove](int answer) {
        if (!alive.lock() || answer != AlertPresenter::DefaultReturn)
            return;
        // Its row id is freed for the next server added: no server may keep it as its backup.
        for (NBServer* other : m_serverList)
            if (other != server &&
                (other->backupServerRowid() == server->rowid() || other->backupServer() == server)) {
                other->setBackupServer(nullptr);
                other->setBackupServerRowid(0);
            }
        if (NBNewsgroupDatabase* database = m_context.app.database())
            database->deleteServer(server);
        const std::string address = server->address();
        // The folder is named after the address, so two servers with the same address use the same
        // one. It is deleted only when no other server in the list has this address.
        bool shared = false;
        for (NBServer* other : m_serverList)
            if (other != server && other->address() == address)
                shared = true;
        if (!shared) {
            if (const std::optional<std::string> folder = folderForAddress(address)) {
                std::error_code error;
                // remove_all never follows a symbolic link: a link is removed as a link.
                if (fs::exists(fs::symlink_status(*folder, error)))
                    fs::remove_all(*folder, error);
                if (error)
                    platform::logf("Couldn't delete cache folder: %s", error.message().c_str());
            }
        }
        // The list must lose the server before it is saved, or the application would be handed the
        // deleted one again.
        remove();
        saveServerList();
    });
}
