// SPDX-License-Identifier: MIT
// The server check against a private INN: logins that pass and fail, no
// server, and a self-signed certificate that the Servers pane shows, that
// the user trusts for the server, and that a second server with another
// self-signed certificate for the same name does not pass.
#include "INNTestSuite.h"
#include "NBPreferencesServersController.h"
#include "NBServerCheck.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "PrefsTestSupport.h"
#include "RefusingPort.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

using nntptest::INNTestSuite;

class ServerCheckINN : public INNTestSuite {};

TEST_F(ServerCheckINN, LoginsNoServerAndCertificates) {
    const int selfSigned = s_inn->selfSignedTLSPort(1);
    const int otherSelfSigned = s_inn->selfSignedTLSPort(2);
    ASSERT_NE(selfSigned, 0);
    ASSERT_NE(otherSelfSigned, 0);
    const std::string print = s_inn->selfSignedFingerprint(1);
    struct Case {
        const char* name;
        int port;
        bool tls;
        std::string password;
        std::string pin;
        NBServerCheckResult expected;
        std::string shownPrint;
    };
    const nbtest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const Case cases[] = {
        {"right password", s_inn->readerPort(), false, "secret", "", {true, false, true, true}, ""},
        {"wrong password (481)", s_inn->readerPort(), false, "wrong", "", {true, false, true, false}, ""},
        {"no server", refusing.port(), false, "secret", "", {false, false, false, false}, ""},
        {"self-signed, not trusted", selfSigned, true, "secret", "", {false, false, false, false}, print},
        {"self-signed, trusted", selfSigned, true, "secret", print, {true, false, true, true}, ""},
        {"another self-signed certificate",
         otherSelfSigned,
         true,
         "secret",
         print,
         {false, false, false, false},
         s_inn->selfSignedFingerprint(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NBServerCheckRequest request;
        request.address = "127.0.0.1";
        request.port = std::to_string(c.port);
        request.useSSL = c.tls;
        request.username = "reader";
        request.password = c.password;
        request.trustedCertificate = c.pin;
        const NBServerCheckResult result = NBServerCheck::run(request);
        EXPECT_EQ(result.valid, c.expected.valid);
        EXPECT_EQ(result.needsPassword, c.expected.needsPassword);
        EXPECT_EQ(result.loginSucceeded, c.expected.loginSucceeded);
        ASSERT_EQ(result.untrustedCertificate.has_value(), !c.shownPrint.empty());
        if (result.untrustedCertificate) {
            EXPECT_EQ(result.untrustedCertificate->sha256, c.shownPrint);
        }
    }
}

struct ServersPaneINN : prefstest::PrefsFixture {
    static void SetUpTestSuite() {
        s_inn = new nntptest::INNServer();
        s_skip = s_inn->start();
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        PrefsFixture::SetUp();
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        pane = std::make_unique<NBPreferencesServersController>(
            NBPreferencesServersController::Context{app, defaults, alerts, loop});
        pane->view();
    }
    void TearDown() override {
        if (pane)
            pane->waitForChecks();
        pane.reset();
        PrefsFixture::TearDown();
    }
    void finishChecks() {
        pane->waitForChecks();
        loop.runUntil([] { return false; }, 0.05);
    }
    void enter(QLineEdit* field, const std::string& text) {
        field->setText(QString::fromStdString(text));
        pane->controlValueChanged(field);
    }

    static inline nntptest::INNServer* s_inn = nullptr;
    static inline std::string s_skip;
    std::unique_ptr<NBPreferencesServersController> pane;
};

TEST_F(ServersPaneINN, TrustingASelfSignedCertificateLetsTheCheckLogInOverTLS) {
    pane->serverListAdd();
    pane->useSSLButton()->setChecked(true);
    pane->controlValueChanged(pane->useSSLButton());
    enter(pane->addressField(), "127.0.0.1");
    enter(pane->portField(), std::to_string(s_inn->selfSignedTLSPort(1)));
    enter(pane->usernameField(), "reader");
    enter(pane->passwordField(), "secret");
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_EQ(pane->untrustedCertificate()->sha256, s_inn->selfSignedFingerprint(1));
    EXPECT_EQ(pane->untrustedCertificate()->subject, "CN=localhost");
    EXPECT_TRUE(pane->addressField()->cell().icon() == NBValidatingTextFieldCell::noImage());
    EXPECT_TRUE(app.servers.empty());

    pane->trustCertificateButton()->click();
    ASSERT_TRUE(alerts.answerSheet(AlertPresenter::DefaultReturn));
    finishChecks();
    EXPECT_FALSE(pane->untrustedCertificate());
    EXPECT_TRUE(pane->addressField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
    EXPECT_TRUE(pane->passwordField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
    ASSERT_EQ(app.servers.size(), 1u);
    NBServer* server = app.servers[0];
    EXPECT_EQ(server->trustedCertificate(), s_inn->selfSignedFingerprint(1));

    // The same name answered by a server with another self-signed certificate.
    enter(pane->portField(), std::to_string(s_inn->selfSignedTLSPort(2)));
    finishChecks();
    ASSERT_TRUE(pane->untrustedCertificate());
    EXPECT_EQ(pane->untrustedCertificate()->sha256, s_inn->selfSignedFingerprint(2));
    EXPECT_TRUE(pane->addressField()->cell().icon() == NBValidatingTextFieldCell::noImage());
    EXPECT_EQ(server->trustedCertificate(), s_inn->selfSignedFingerprint(1));
    pane->view()->resize(640, pane->view()->sizeHint().height());
    prefstest::screenshot(pane->view(), "Preferences-Servers-INN-Certificate");
}

} // namespace
