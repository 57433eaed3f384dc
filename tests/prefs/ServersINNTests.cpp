// SPDX-License-Identifier: MIT
// The server check against a private INN: logins that pass and fail, no
// server, and a self-signed certificate that the Servers pane shows, that
// the user trusts for the server, and that a second server with another
// self-signed certificate for the same name does not pass; the first server
// added in the preferences window by typing, as a user does.
#include "INNTestSuite.h"
#include "NBPreferencesController.h"
#include "NBPreferencesServersController.h"
#include "NBServerCheck.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "PrefsTestSupport.h"
#include "RefusingPort.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace {

using nntptest::INNTestSuite;

// The tests here check one matter at three levels: the check called directly, the Servers pane
// driven through its controller, and the whole preferences window driven by keys and clicks. Each
// level runs against an INN server started for the test suite, with two TLS ports that present
// different self-signed certificates. Checks outlast the input that starts them, so the fixtures
// wait for them and then run the loop before a test reads marks, certificates or saved servers.
// The same wait precedes teardown.
class ServerCheckINN : public INNTestSuite {};

TEST_F(ServerCheckINN, LoginsNoServerAndCertificates) {
    const int selfSigned = s_inn->selfSignedTLSPort(1);
    const int otherSelfSigned = s_inn->selfSignedTLSPort(2);
    ASSERT_NE(selfSigned, 0);
    ASSERT_NE(otherSelfSigned, 0);
    const std::string print = s_inn->selfSignedFingerprint(1);
    // One row of the table. pin is the fingerprint the request already trusts, and shownPrint the
    // one the result must offer for trust; an empty shownPrint means that the result must carry no
    // certificate.
    struct Case {
        const char* name;
        int port;
        bool tls;
        std::string password;
        std::string pin;
        NBServerCheckResult expected;
        std::string shownPrint;
    };
    // Lives to the end of the test, so the port is held for as long as the cases use it.
    const nbtest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    // The last three rows share one address and password and differ in port and pin. With the
    // first certificate pinned, its own port logs in, while the second port fails and reports the
    // second fingerprint: a pin covers one certificate, not the host name.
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
        // Fatal, so a mismatch ends the whole test and the remaining cases do not run. The check
        // goes both ways: a certificate reported where none is expected fails too.
        ASSERT_EQ(result.untrustedCertificate.has_value(), !c.shownPrint.empty());
        if (result.untrustedCertificate) {
            EXPECT_EQ(result.untrustedCertificate->sha256, c.shownPrint);
        }
    }
}

// One INN process serves all tests of a suite, while the pane is made anew for each test.
// PreferencesWindowINN inherits the static functions, so its suite starts and deletes a server of
// its own through the same pointer.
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
        // start() returns the reason it could not run, or an empty string on success. The skip
        // leaves SetUp at once, so the pane stays null and TearDown has to test for that.
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        pane = std::make_unique<NBPreferencesServersController>(
            NBPreferencesServersController::Context{app, defaults, alerts, loop});
        pane->view();
    }
    void TearDown() override {
        // Checks still running may refer to the pane, so they are finished before it is destroyed.
        if (pane)
            pane->waitForChecks();
        pane.reset();
        PrefsFixture::TearDown();
    }
    void finishChecks() {
        pane->waitForChecks();
        // The condition is never true, so the loop runs for the full 0.05 seconds and delivers
        // what the finished checks left on it. Without this the pane could still show its earlier
        // state.
        loop.runUntil([] { return false; }, 0.05);
    }
    // Setting the text from code does not count as an edit by the user, so the controller is told
    // of the change by hand.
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
    // setChecked does not emit clicked, so this change too is reported by hand.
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
    // The form is complete, yet nothing is saved while the certificate is not trusted.
    EXPECT_TRUE(app.servers.empty());

    // The click opens a sheet, and the certificate is trusted once that is answered. The check
    // then runs again, hence the second finishChecks.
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
    // The failed check leaves the saved pin alone: the pane shows the second fingerprint, while
    // the server still holds the first until the user trusts another.
    EXPECT_EQ(server->trustedCertificate(), s_inn->selfSignedFingerprint(1));
    pane->view()->resize(640, pane->view()->sizeHint().height());
    prefstest::screenshot(pane->view(), "Preferences-Servers-INN-Certificate");
}

// The window has a servers controller of its own, reached through servers(). The pane of the base
// fixture exists beside it and is not the one these tests type into.
struct PreferencesWindowINN : ServersPaneINN {
    std::unique_ptr<NBPreferencesController> window;

    void SetUp() override {
        ServersPaneINN::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here; otherwise the window would be built with no server running.
        if (IsSkipped())
            return;
        window = std::make_unique<NBPreferencesController>(
            NBPreferencesController::Context{app, defaults, alerts, loop});
        window->showWindow();
        window->showServersPane();
    }
    void TearDown() override {
        // The window's checks end and the window goes first, as the base teardown then takes down
        // what it was built over.
        if (window)
            window->serversController().waitForChecks();
        window.reset();
        ServersPaneINN::TearDown();
    }
    NBPreferencesServersController& servers() { return window->serversController(); }
    void finishWindowChecks() {
        // Each round finishes the running checks, delivers their results and moves the time on by
        // 1.1 seconds, just past the one-second delay, so that a waiting check starts. Later
        // rounds pick up checks started by earlier ones, and the lines after the loop collect
        // those started by the last advance.
        for (int i = 0; i < 3; ++i) {
            servers().waitForChecks();
            loop.runUntil([] { return false; }, 0.05);
            // A keystroke's check starts one second after it.
            advance(1.1);
        }
        servers().waitForChecks();
        loop.runUntil([] { return false; }, 0.05);
    }
    // Types into the focused field and moves on with Tab, as a user does.
    void typeAndTab(QWidget* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
        // Tab takes the focus away, which ends the edit in the field as it does for a user.
        QTest::keyClick(field, Qt::Key_Tab);
    }
};

TEST_F(PreferencesWindowINN, TheFirstServerIsSavedOnceValidAndTheMarkSaysWhy) {
    // Found by its object name, so renaming the button in the pane breaks this test.
    QPushButton* add = servers().view()->findChild<QPushButton*>(QStringLiteral("serverListAddButton"));
    ASSERT_NE(add, nullptr);
    add->click();
    typeAndTab(servers().descriptionField(), QStringLiteral("Local INN"));
    // First an address with nothing listening on the default port.
    typeAndTab(servers().addressField(), QStringLiteral("127.0.0.1"));
    finishWindowChecks();
    EXPECT_TRUE(servers().addressField()->cell().icon() == NBValidatingTextFieldCell::noImage());
    EXPECT_TRUE(
        servers().addressField()->toolTip().contains(QStringLiteral("No connection to 127.0.0.1 port")))
        << servers().addressField()->toolTip().toStdString();
    EXPECT_TRUE(app.servers.empty());

    // Then the port INN listens on: the mark turns, says so, and the server is saved.
    typeAndTab(servers().portField(), QString::number(s_inn->readerPort()));
    typeAndTab(servers().usernameField(), QStringLiteral("reader"));
    typeAndTab(servers().passwordField(), QStringLiteral("secret"));
    finishWindowChecks();
    EXPECT_TRUE(servers().addressField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
    EXPECT_TRUE(servers().addressField()->toolTip().contains(QStringLiteral("Connected to 127.0.0.1 port")))
        << servers().addressField()->toolTip().toStdString();
    EXPECT_TRUE(servers().passwordField()->cell().icon() == NBValidatingTextFieldCell::yesImage());
    // Several fields were edited after the first failure, yet a single server is saved, with the
    // typed port and description.
    ASSERT_EQ(app.servers.size(), 1u);
    EXPECT_EQ(app.servers[0]->port(), s_inn->readerPort());
    EXPECT_EQ(app.servers[0]->label(), "Local INN");
}

TEST_F(PreferencesWindowINN, TheCertificateBoxLeavesTheFormAsItWasAndATypedPortStays) {
    servers().serverListAdd();
    typeAndTab(servers().descriptionField(), QStringLiteral("TLS INN"));
    typeAndTab(servers().addressField(), QStringLiteral("127.0.0.1"));
    const QString port = QString::number(s_inn->selfSignedTLSPort(1));
    typeAndTab(servers().portField(), port);
    // Ticking the secure connection keeps the port just typed.
    QTest::mouseClick(servers().useSSLButton(), Qt::LeftButton, {},
                      QPoint(8, servers().useSSLButton()->height() / 2));
    ASSERT_TRUE(servers().useSSLButton()->isChecked());
    EXPECT_EQ(servers().portField()->text(), port);
    // Both heights are taken before the checks run, since their result is what brings up the
    // certificate box.
    const int formHeight = servers().addressField()->height();
    const int windowHeight = window->window()->height();
    finishWindowChecks();

    ASSERT_TRUE(servers().untrustedCertificate());
    // isHidden reads the box's own flag, while isVisible would also depend on the widgets around
    // it.
    ASSERT_FALSE(servers().certificateBox()->isHidden());
    // Lets pending layout and resize events run, so the heights read next are the final ones.
    QApplication::processEvents();
    // The form keeps its fields' sizes; the window grew to hold the box.
    EXPECT_EQ(servers().addressField()->height(), formHeight);
    EXPECT_GT(window->window()->height(), windowHeight);
    const auto* label = servers().certificateBox()->findChild<QLabel*>(QStringLiteral("certificateLabel"));
    ASSERT_NE(label, nullptr);
    // The port is matched to the typed value, while for the issuer and fingerprint the heading
    // alone is looked for.
    for (const QString& line :
         {QStringLiteral("Host: 127.0.0.1 port ") + port, QStringLiteral("Subject: CN=localhost"),
          QStringLiteral("Issuer: "), QStringLiteral("SHA-256: ")})
        EXPECT_TRUE(label->text().contains(line)) << line.toStdString();
    // Every line of the box lies inside the pane, none cut off.
    const QRect box = label->geometry().translated(label->parentWidget()->mapTo(servers().view(), QPoint()));
    // The label's position has been mapped into the view, and heightForWidth gives the height its
    // wrapped text needs. With a top of 410 and 90 needed, the view must be at least 500 high. The
    // next check asks that the label itself was given that height, since a shorter one would clip
    // its text even inside the pane.
    EXPECT_LE(box.top() + label->heightForWidth(label->width()), servers().view()->height());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(servers().addressField()->toolTip().contains(QStringLiteral("not trusted")));
    prefstest::screenshot(window->window(), "Preferences-Servers-Window-Certificate");
}

} // namespace
