// SPDX-License-Identifier: MIT
// The connection and commands against a real INN 2.7 (plain and implicit TLS).
#include "Error.h"
#include "INNServer.h"
#include "ManualClock.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "NNTPTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>

using namespace nntptest;

namespace {

// A single INN server is started for the whole suite, given three articles and shared by the
// tests, which run the socket's login, commands and certificate checks against it. The suite setup
// runs first and records a reason if the server or the articles are unavailable; the setup of each
// test then skips on that reason. The command checks sit in one helper used over both plain and
// TLS connections. TLS tests switch trust in the test CA through an environment variable, which
// has to be set before the connection is opened and removed afterwards.
class INNTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_inn = new INNServer();
        // start returns an empty string on success and otherwise the reason why the tests cannot
        // run.
        s_skipReason = s_inn->start();
        if (!s_skipReason.empty())
            return;
        bool ok = true;
        for (int i = 1; i <= 3; ++i) {
            // The middle line begins with a dot so that reading it back exercises dot-stuffing
            // with a real server.
            std::string body = "Body of article " + std::to_string(i) + "\n.starts with a dot\nlast line";
            // Once a post has failed, the && keeps the remaining ones from being tried.
            ok = ok && s_inn->postArticle("art" + std::to_string(i) + "@nimbrel.test",
                                          "Test " + std::to_string(i), body);
        }
        if (!ok)
            s_skipReason = "could not post the test articles";
    }
    static void TearDownTestSuite() {
        // The suite owns the server. It is deleted here even if it never started, as the pointer
        // is set before start is called.
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
    }
    // Trust only the test CA (the system store does not know it).
    static void trustTestCA(bool trust) {
        // The variable belongs to the whole process, so a value left behind would change the
        // outcome of later certificate tests.
        if (trust)
            setenv("SSL_CERT_FILE", s_inn->caFile().c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

    static INNServer* s_inn;
    static std::string s_skipReason;
};

INNServer* INNTest::s_inn = nullptr;
std::string INNTest::s_skipReason;

class FinishingOperation : public NBNetworkOperation {
public:
    FinishingOperation() : NBNetworkOperation("finish", 0) {}
    // The operation finishes as soon as it runs, so any other final status comes from the work
    // before it, such as connecting.
    void run() override { setStatus(NBNetworkOperationStatus::Finished); }
    bool isDeterminate() const override { return false; }
};

std::shared_ptr<NBNewsgroup> testGroup() {
    auto g = NBNewsgroup::newsgroup();
    g->setName(INNServer::kGroup);
    return g;
}

// The recorder must have been attached before the login, because the last checks look for it. A
// failed ASSERT leaves just this function, so the callers still go on to quit.
void exerciseCommands(NNTPSocket& socket, NBTranscriptRecorder& recorder) {
    auto group = testGroup();
    ASSERT_EQ(socket.selectNewsgroup(group), NNTPErrNone) << socket.statusMessage();
    // The range 1 to 3 matches the articles posted for the suite; posting another one to this
    // group would break these numbers.
    EXPECT_EQ(group->firstIndex(), 1);
    EXPECT_EQ(group->lastIndex(), 3);

    auto format = socket.getMessageOverviewFormat();
    ASSERT_GE(format.size(), 5u);
    EXPECT_EQ(format[0], "Subject");

    RecordingOverviewClient overviews;
    ASSERT_EQ(socket.getMessageOverviewsFromIndex(1, 3, overviews), NNTPErrNone);
    ASSERT_EQ(overviews.lines.size(), 3u);
    EXPECT_EQ(overviews.lines[0].rfind("1\tTest 1\t", 0), 0u) << overviews.lines[0];

    RecordingConsumer article;
    ASSERT_EQ(socket.getMessageIndex(2, true, article), NNTPErrNone);
    ASSERT_GE(article.lines.size(), 4u);
    // The number of header lines is up to the server, so the body is checked from the end. The
    // single leading dot shows that the stuffing was undone.
    EXPECT_EQ(article.lines[article.lines.size() - 2], ".starts with a dot");
    EXPECT_EQ(article.lines.back(), "last line");

    RecordingConsumer body;
    // The id is given without angle brackets, and false asks for the body alone, so the comparison
    // can cover the complete result.
    ASSERT_EQ(socket.getMessageId("art3@nimbrel.test", false, body), NNTPErrNone);
    EXPECT_EQ(body.lines, (std::vector<std::string>{"Body of article 3", ".starts with a dot", "last line"}));

    RecordingConsumer missing;
    EXPECT_EQ(socket.getMessageId("nothing@nimbrel.test", false, missing), NNTPErrNoSuchArticle);

    RecordingListObserver list;
    ASSERT_EQ(socket.loadNewsgroupListWithObserver(list), NNTPErrNone);
    bool found = false;
    // The space after the name keeps a longer group name with the same beginning from matching.
    for (const auto& line : list.lines)
        found = found || line.rfind(std::string(INNServer::kGroup) + " ", 0) == 0;
    EXPECT_TRUE(found);

    // Asks for the last thirty days, 2592000 seconds. An empty list would pass too: the check is
    // that the command itself succeeded.
    auto groups = socket.getNewNewsgroupsSince(std::time(nullptr) - 86400 * 30);
    EXPECT_TRUE(groups.has_value());

    std::string transcript = recorder.joined();
    // The transcript must show that a password was sent, but with xxx in its place.
    EXPECT_NE(transcript.find("AUTHINFO PASS xxx"), std::string::npos);
    EXPECT_EQ(transcript.find("secret"), std::string::npos);
}

} // namespace

TEST_F(INNTest, PlainConnectionLogsInAndRunsCommands) {
    RecordedSocket s;
    auto server = makeTestServer("127.0.0.1", s_inn->readerPort(), false, "reader", "secret");
    // The recorded socket has no account, so it is replaced by one made for this server. The
    // transcript is attached again before connecting so that the login is recorded.
    s.socket = NNTPSocket::socketForServer(server);
    s.socket->setTranscript(std::make_shared<NBTranscript>(s.recorder));
    ASSERT_EQ(s.socket->connect(), NNTPErrNone) << s.socket->statusMessage();
    exerciseCommands(*s.socket, *s.recorder);
    s.socket->quit();
}

TEST_F(INNTest, TLSConnectionLogsInAndRunsCommands) {
    trustTestCA(true);
    RecordedSocket s;
    auto server = makeTestServer("127.0.0.1", s_inn->tlsPort(), true, "reader", "secret");
    s.socket = NNTPSocket::socketForServer(server);
    s.socket->setTranscript(std::make_shared<NBTranscript>(s.recorder));
    NNTPErr result = s.socket->connect();
    // Trust is withdrawn before the assertion, which could otherwise leave the test with the
    // variable still set.
    trustTestCA(false);
    ASSERT_EQ(result, NNTPErrNone) << s.socket->statusMessage();
    exerciseCommands(*s.socket, *s.recorder);
    s.socket->quit();
}

TEST_F(INNTest, CertificateChecks) {
    struct Case {
        bool trusted;
        int port;
        std::string host;
        std::string reason; // empty: the connection succeeds
    };
    // Without the CA the chain cannot be verified. With it, the certificate made for another name
    // still fails, and the reason depends on whether the host was given as a name or as an
    // address.
    const Case cases[] = {
        {true, s_inn->tlsPort(), "localhost", ""},
        {false, s_inn->tlsPort(), "127.0.0.1", "unable to get local issuer certificate"},
        {true, s_inn->otherNameTLSPort(), "localhost", "hostname mismatch"},
        {true, s_inn->otherNameTLSPort(), "127.0.0.1", "IP address mismatch"},
    };
    for (const auto& c : cases) {
        trustTestCA(c.trusted);
        NNTPSocket socket;
        NNTPErr result = socket.connectToHost(c.host, c.port, true);
        trustTestCA(false);
        if (c.reason.empty()) {
            EXPECT_EQ(result, NNTPErrNone) << socket.statusMessage();
            socket.quit();
            continue;
        }
        EXPECT_EQ(result, NNTPErrSSLFailed) << c.host;
        EXPECT_TRUE(socket.certificateRejected());
        EXPECT_NE(socket.statusMessage().find("certificate verification failed: " + c.reason),
                  std::string::npos)
            << socket.statusMessage();
        // A rejected certificate must also leave the socket closed, not just report an error.
        EXPECT_EQ(socket.sock(), -1);
    }
}

TEST_F(INNTest, RejectedCertificateEndsTheOperationWithoutRetry) {
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::NotificationCenter center;
    auto server = makeTestServer("127.0.0.1", s_inn->otherNameTLSPort(), true, "reader", "secret");
    auto queue = NBNetworkOperationQueue::create();
    queue->setServer(server);
    queue->setRunLoop(loop);
    queue->setNotificationCenter(center);
    // The handler may be called from a worker thread, so access to the vector is locked there.
    std::mutex mutex;
    std::vector<platform::Error> errors;
    queue->setErrorHandler([&](const platform::Error& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e);
    });
    auto op = std::make_shared<FinishingOperation>();
    // Trust stays on until the workers are done because the connection is opened during that time.
    // With the CA trusted, the mismatched address is the one remaining reason to fail.
    trustTestCA(true);
    queue->addOperation(op);
    ASSERT_TRUE(queue->waitForWorkers(10));
    trustTestCA(false);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(op->socketError(), NNTPErrSSLFailed);
    // Another attempt would meet the same certificate, so no timer is set and the operation is not
    // put back in the queue.
    EXPECT_FALSE(queue->hasRetryTimer());
    EXPECT_TRUE(queue->queuedOperations().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].localizedDescription().find("127.0.0.1"), std::string::npos);
    EXPECT_NE(errors[0].localizedRecoverySuggestion().find("IP address mismatch"), std::string::npos)
        << errors[0].localizedRecoverySuggestion();
    queue->setServer(nullptr);
}

TEST_F(INNTest, WrongPasswordFailsWithTheLoginError) {
    auto server = makeTestServer("127.0.0.1", s_inn->readerPort(), false, "reader", "wrong");
    auto socket = NNTPSocket::socketForServer(server);
    EXPECT_EQ(socket->connect(), NNTPErrAuthenticationFailed);
    // Starts as false so that the check below proves that the call has set it.
    bool required = false;
    NNTPSocket check;
    check.setConnectTimeout(8);
    ASSERT_EQ(check.connectToHost("127.0.0.1", s_inn->readerPort(), false), NNTPErrNone);
    EXPECT_EQ(check.checkAuthentication(required, "", std::nullopt), NNTPErrAuthenticationRequired);
    EXPECT_TRUE(required);
    check.quit();
}

TEST_F(INNTest, SelfSignedCertificateIsShownAndOnlyThePinnedOneIsAccepted) {
    const int first = s_inn->selfSignedTLSPort(1);
    const int second = s_inn->selfSignedTLSPort(2);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    const std::string firstPrint = s_inn->selfSignedFingerprint(1);
    const std::string secondPrint = s_inn->selfSignedFingerprint(2);
    ASSERT_EQ(firstPrint.size(), 64u);
    // If both servers had the same fingerprint, the cases that pin the wrong certificate would
    // prove nothing.
    ASSERT_NE(firstPrint, secondPrint);

    NNTPSocket probe;
    ASSERT_EQ(probe.connectToHost("127.0.0.1", first, true), NNTPErrSSLFailed);
    ASSERT_TRUE(probe.rejectedCertificate());
    // Copied, so the details stay at hand for building the cases whatever happens to the probe.
    const NNTPPeerCertificate shown = *probe.rejectedCertificate();
    EXPECT_TRUE(probe.certificateRejected());
    EXPECT_EQ(shown.sha256, firstPrint);
    EXPECT_EQ(shown.subject, "CN=localhost");
    EXPECT_EQ(shown.issuer, "CN=localhost");
    EXPECT_EQ(shown.verifyError, "self-signed certificate");
    EXPECT_NE(shown.notBefore.find(" UTC"), std::string::npos);
    // These are strings compared as text, so the date format has to sort in order of time.
    EXPECT_LT(shown.notBefore, shown.notAfter);
    EXPECT_EQ(probe.statusMessage(), "certificate verification failed: self-signed certificate");

    struct Case {
        const char* name;
        std::string pin;
        int port;
        bool connects;
        std::string shownPrint; // the certificate kept for the user
    };
    // The pin works both as displayed and as stored, and it admits that one certificate alone. An
    // empty shownPrint means that the fingerprint is not compared in that case.
    const Case cases[] = {
        {"pinned, shown form", shown.displayFingerprint(), first, true, firstPrint},
        {"pinned, stored form", firstPrint, first, true, firstPrint},
        {"another self-signed certificate", firstPrint, second, false, secondPrint},
        {"a certificate of an unknown CA", firstPrint, s_inn->otherNameTLSPort(), false, ""},
        {"a pin of another certificate", secondPrint, first, false, firstPrint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedSocket s;
        auto server = makeTestServer("127.0.0.1", c.port, true, "reader", "secret");
        server->setTrustedCertificate(c.pin);
        s.socket = NNTPSocket::socketForServer(server);
        s.socket->setTranscript(std::make_shared<NBTranscript>(s.recorder));
        const NNTPErr result = s.socket->connect();
        // The certificate is kept even when the pin lets the connection through, so its presence
        // alone does not mean failure; certificateRejected and the result tell the two apart.
        ASSERT_TRUE(s.socket->rejectedCertificate());
        if (!c.shownPrint.empty()) {
            EXPECT_EQ(s.socket->rejectedCertificate()->sha256, c.shownPrint);
        }
        if (c.connects) {
            ASSERT_EQ(result, NNTPErrNone) << s.socket->statusMessage();
            auto group = testGroup();
            EXPECT_EQ(s.socket->selectNewsgroup(group), NNTPErrNone) << s.socket->statusMessage();
            s.socket->quit();
            continue;
        }
        EXPECT_EQ(result, NNTPErrSSLFailed);
        EXPECT_TRUE(s.socket->certificateRejected());
        EXPECT_NE(s.socket->statusMessage().find("not the certificate trusted for this server"),
                  std::string::npos)
            << s.socket->statusMessage();
        // Nothing was said to a server that was not trusted.
        EXPECT_EQ(s.recorder->joined().find("AUTHINFO"), std::string::npos);
        EXPECT_EQ(s.socket->sock(), -1);
    }
}

TEST_F(INNTest, APinDoesNotStopACertificateThatVerifies) {
    trustTestCA(true);
    auto server = makeTestServer("localhost", s_inn->tlsPort(), true, "reader", "secret");
    // The pin belongs to a different certificate on purpose. The connection still succeeds, so a
    // pin adds one accepted certificate and does not replace the normal verification.
    server->setTrustedCertificate(s_inn->selfSignedFingerprint(1));
    auto socket = NNTPSocket::socketForServer(server);
    const NNTPErr result = socket->connect();
    trustTestCA(false);
    EXPECT_EQ(result, NNTPErrNone) << socket->statusMessage();
    // Normal verification passed, so in contrast to a connection admitted by its pin, no
    // certificate is kept.
    EXPECT_FALSE(socket->rejectedCertificate());
    socket->quit();
}
