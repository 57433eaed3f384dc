// SPDX-License-Identifier: MIT
// Posting from the compose window against a private INN, with the real engine
// underneath: a follow-up with a personality, a signature, an attribution
// line, a Latin-1 character and an attachment is posted through the server's
// queue, read back over NNTP and parsed by Python's email package; a post the
// server refuses brings the window back with the server's own words.
#include "ComposerTestSupport.h"
#include "EngineTestSupport.h"
#include "INNServer.h"
#include "MessageTestSupport.h"
#include "NBDatabaseObjectID.h"
#include "NBEngine.h"
#include "NBMessageComposerController.h"
#include "NBMessageEditorView.h"
#include "NBMessagePostOperation.h"
#include "NBNewsgroup.h"
#include "NBPersonalitySettings.h"
#include "NBPoster.h"
#include "NBServer.h"
#include "NBServerNetwork.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTextCursor>

#include <random>

using namespace messagetest;
using namespace composertest;

namespace {

// Logs in, reads the group's last article and checks it with the email package.
constexpr const char kReadBack[] = R"PY(
import email, email.policy, socket, sys
port, group, attachment_path, original = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
s = socket.create_connection(('127.0.0.1', port), timeout=30)
f = s.makefile('rb')
def cmd(line):
    if line: s.sendall(line.encode() + b'\r\n')
    return f.readline().decode('latin-1').strip()
def fail(msg):
    print(msg); sys.exit(1)
cmd(None)
cmd('AUTHINFO USER reader'); cmd('AUTHINFO PASS secret')
r = cmd('GROUP ' + group).split()
last = r[3]
if not cmd('ARTICLE ' + last).startswith('220'): fail('no article')
lines = []
while True:
    l = f.readline().rstrip(b'\r\n')
    if l == b'.': break
    if l.startswith(b'..'): l = l[1:]
    lines.append(l)
m = email.message_from_bytes(b'\n'.join(lines) + b'\n', policy=email.policy.compat32)
refs = m['References'].split()
if refs != ['<' + original + '>']: fail('references %r' % refs)
if m['Subject'] != 'Re: Harbour at dusk': fail('subject %r' % m['Subject'])
if 'Ann Example' not in m['From'] or 'ann@example.test' not in m['From']: fail('from %r' % m['From'])
if m['Organization'] != 'Harbour Camera Club': fail('organization %r' % m['Organization'])
if m['X-Camera'] != 'old and loved': fail('custom header %r' % m['X-Camera'])
if m.get_content_type() != 'multipart/mixed': fail('type ' + m.get_content_type())
parts = m.get_payload()
texts = [p for p in parts if p.get_content_type() == 'text/plain' and not p.get_filename()]
for text in texts:
    if text.get_content_charset() != 'iso-8859-1': fail('charset %r' % text.get_content_charset())
body = ''.join(t.get_payload(decode=True).decode('iso-8859-1') for t in texts)
for needle in ['Catherine Posterson said:', '> the boats came out soft', 'A caf\u00e9 at f/2.', '-- \nAnn, by the harbour']:
    if needle not in body: fail('body lacks %r in %r' % (needle, body))
files = [p for p in parts[1:] if p.get_filename()]
if len(files) != 1 or files[0].get_filename() != 'settings.bin': fail('attachments %r' % [p.get_filename() for p in parts])
if files[0].get_payload(decode=True) != open(attachment_path, 'rb').read(): fail('attachment bytes differ')
print('ok')
)PY";

// Drives real compose windows through a running engine and news server, from opening the window to
// the stored article or the refusal sheet. The server and the skip reason are shared by the suite;
// each test gets its own engine, loop, folder and settings, built in SetUp. A composer takes what
// it needs from context(), whose queue hook notes the operation in m_posts and passes it on to the
// engine's network. Tests therefore call sendMessage(), check m_posts, wait in postEnded(), and
// only then look at the result.
class ComposerINN : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_inn = new nntptest::INNServer();
        s_skip = s_inn->start();
        // An empty reason means that everything so far has worked, so each step runs only if the
        // ones before it passed and the first failure is the one reported.
        if (s_skip.empty() && std::system("command -v python3 >/dev/null 2>&1") != 0)
            s_skip = "python3 is not installed";
        // This is the article the follow-up answers. Its ID and subject come back in original()
        // and in the read-back script, which expects "Re: Harbour at dusk", so the three must
        // change together.
        if (s_skip.empty() &&
            !s_inn->postArticle("dusk@nimbrel.test", "Harbour at dusk", "the boats came out soft\n"))
            s_skip = "posting to INN failed";
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, leaving m_engine null, and TearDown still runs
        // afterwards.
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        // The loop is made the main one before the engine is built on it; the earlier loop is kept
        // for TearDown to put back.
        m_previousLoop = platform::RunLoop::setMain(&m_loop);
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        m_server = NBServer::server();
        m_server->setLabel("Private INN");
        m_server->setAddress("127.0.0.1");
        m_server->setPort(s_inn->readerPort());
        // The script logs in with this same name and password.
        m_server->setUsername("reader");
        m_server->setPassword(std::string("secret"));
        ASSERT_TRUE(m_engine->setServers({m_server}));
        m_group = NBNewsgroup::newsgroup();
        m_group->setName(nntptest::INNServer::kGroup);
        m_group->setServer(m_server);
        m_holder.app.servers = {m_server};
        m_holder.app.currentServer = m_server;
        m_node.group = m_group;
        m_node.textEncoding = 5; // ISO Latin-1
        // These are the engine's own defaults, the same object context() gives to the composer, so
        // personalities written here are the ones it reads.
        platform::UserDefaults& defaults = m_engine->defaults();
        defaults.setString("DejaVu Sans", "NBMessageFontName");
        NBPersonalitySettings settings(defaults);
        settings.setSignatures({{std::string("Short"), std::string("Ann, by the harbour")}});
        NBPersonality ann;
        ann.fullName = "Ann Example";
        ann.emailAddress = "ann@example.test";
        ann.organization = "Harbour Camera Club";
        // An index into the signatures set above, so 0 picks "Ann, by the harbour". The script
        // looks for that text below a "-- " line.
        ann.signature = 0;
        // A whole header line, name and value together; the script reads it back as X-Camera with
        // the value "old and loved".
        ann.headers = {"X-Camera: old and loved"};
        settings.setPersonalities({ann});
    }
    void TearDown() override {
        // Pending deletions are carried out while the engine still exists, because composers were
        // given its defaults and its door.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The engine is null after a skipped SetUp. Otherwise the workers get a bounded time to
        // finish before the engine goes away.
        if (m_engine)
            m_engine->networkOf(m_server).operationQueue()->waitForWorkers(30);
        m_engine.reset();
        platform::RunLoop::setMain(m_previousLoop);
    }
    NBMessageComposerController::Context context() {
        auto c = m_holder.context(m_engine->defaults(), &m_engine->door());
        // The operation is noted before it is queued, so a test can inspect it however fast the
        // post ends. An operation of another kind would be noted as a null pointer, so the size of
        // m_posts counts everything queued.
        c.queueOperation = [this](NBServer* server, const std::shared_ptr<NBNetworkOperation>& op) {
            m_posts.push_back(std::dynamic_pointer_cast<NBMessagePostOperation>(op));
            m_engine->networkOf(server).queueOperation(op);
        };
        return c;
    }
    // The article the follow-up answers, as the item list would hand it on.
    NBRef<NBMessage> original() {
        auto m = makeMessage("dusk@nimbrel.test", "Harbour at dusk");
        m->setObjectid(NBDatabaseObjectID::messageID(1, m_group));
        m->setPostDate(1709640429);
        // The message is given only the poster's object ID, so the poster itself is held in a
        // member to outlive this function.
        m_poster = NBPoster::poster();
        m_poster->setName("Catherine Posterson");
        m_poster->setObjectid(NBDatabaseObjectID::posterID(2, m_group));
        m->setPosterid(m_poster->objectid());
        return m;
    }
    // Runs the loop instead of sleeping, so work handed to it can go on while the test waits. The
    // count is static and covers all composers, not just the one under test.
    bool postEnded() {
        return m_loop.runUntil([] { return NBMessageComposerController::messagePostOpCount() == 0; }, 60);
    }

    static nntptest::INNServer* s_inn;
    // Empty when the suite can run; otherwise the text each test is skipped with.
    static std::string s_skip;
    nbtest::TestFolder m_folder;
    platform::RunLoop m_loop;
    platform::RunLoop* m_previousLoop = nullptr;
    platform::NotificationCenter m_center;
    // Declared after the folder, the loop and the notification center, so it is destroyed before
    // them even if TearDown did not reset it.
    std::unique_ptr<NBEngine> m_engine;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_group;
    NBRef<NBPoster> m_poster;
    ComposerContextHolder m_holder;
    FakeNode m_node;
    // Shared ownership keeps a finished operation alive, so its error code and message can be read
    // after the queue has let go of it.
    std::vector<std::shared_ptr<NBMessagePostOperation>> m_posts;
};

nntptest::INNServer* ComposerINN::s_inn = nullptr;
std::string ComposerINN::s_skip;

TEST_F(ComposerINN, AFollowUpWithSignatureAttributionLatin1AndAnAttachmentIsReadBackAsWritten) {
    // The fixed seed gives the same 20000 bytes on each run. They range over all byte values, line
    // ends and zeros included, so only a faithful binary encoding brings them back unchanged.
    std::mt19937 random(11);
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes.append(static_cast<char>(random() & 0xFF));
    const std::string path = m_folder.file("settings.bin");
    {
        // The inner block closes the file, and so flushes it, before the composer reads it.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto message = original();
    util::NBStyledText quotation;
    util::NBTextAttributes quoted;
    // One quote level of indent is how the styled text marks a quotation; in the posted article it
    // has to appear as "> the boats came out soft".
    quoted.headIndent = util::kQuoteLevelIndent;
    quotation.append("the boats came out soft\n", quoted);
    auto* composer = NBMessageComposerController::composerControllerWithListItem(
        context(), NBRef<NBDatabaseObject>(message), {m_group}, &m_node, quotation);
    ASSERT_NE(composer, nullptr);
    // The é exists in Latin-1, the node's encoding, and the script requires iso-8859-1 on each
    // text part.
    composer->editorView()->insertPlainText(QStringLiteral("A café at f/2.\n"));
    ASSERT_TRUE(composer->attachFiles({path}));
    composer->sendMessage();
    // If nothing was queued, a sheet probably stopped the send, so the failure prints the text of
    // the last one.
    ASSERT_EQ(m_posts.size(), 1u) << (m_holder.alerts.shown().empty()
                                          ? std::string()
                                          : m_holder.alerts.shown().back().request.messageText.toStdString());
    ASSERT_TRUE(postEnded());
    EXPECT_EQ(m_posts[0]->errorCode(), NNTPErrNone) << m_posts[0]->errorMessage();
    // No sheet on the way: not even the question whether to convert to rich text.
    for (const auto& shown : m_holder.alerts.shown())
        ADD_FAILURE() << shown.request.messageText.toStdString();
    EXPECT_TRUE(message->replied());
    // Carries out pending deleteLater calls, so the check below sees the state after a closed
    // composer is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(NBMessageComposerController::openComposers().empty());

    QProcess python;
    // The arguments become sys.argv[1] to [4]: port, group, attachment path and the original's ID
    // without angle brackets, which the script adds itself. It reads the group's last article, so
    // the post must have ended by now.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kReadBack), QString::number(s_inn->readerPort()),
                  QString::fromUtf8(nntptest::INNServer::kGroup), QString::fromStdString(path),
                  QStringLiteral("dusk@nimbrel.test")});
    ASSERT_TRUE(python.waitForFinished(60000));
    // The script exits with 1 and prints its reason on standard output, while a Python exception
    // goes to standard error, so both are shown.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                    << python.readAllStandardError().toStdString();
}

TEST_F(ComposerINN, ARefusedPostShowsTheServersTextAsItIs) {
    // No list item and no quotation make this a new post rather than a follow-up. The group passed
    // here is replaced in the groups field below.
    auto* composer = NBMessageComposerController::composerControllerWithListItem(
        context(), nullptr, {m_group}, &m_node, std::nullopt);
    composer->groupsField()->setText(QStringLiteral("nimbrel.no-such-group"));
    composer->subjectField()->setText(QStringLiteral("Into the void"));
    // textCursor() returns a copy, but inserting through it still edits the editor's document.
    composer->editorView()->textCursor().insertText(QStringLiteral("Nobody reads this group."));
    composer->sendMessage();
    ASSERT_EQ(m_posts.size(), 1u);
    ASSERT_TRUE(postEnded());
    // An ASSERT, since the checks below make sense only for a refused post.
    ASSERT_NE(m_posts[0]->errorCode(), NNTPErrNone);
    // The server's words (its 441 reply without the code).
    const std::string refusal = m_posts[0]->errorMessage();
    // The unknown group's name in the text shows that it speaks of this post and is not a general
    // error message.
    EXPECT_NE(refusal.find("nimbrel.no-such-group"), std::string::npos) << refusal;
    ASSERT_FALSE(m_holder.alerts.shown().empty());
    const AlertRequest& sheet = m_holder.alerts.shown().back().request;
    EXPECT_EQ(sheet.messageText, QStringLiteral("There was an error posting"));
    EXPECT_EQ(sheet.informativeText.toStdString(), refusal);
    // The window has to come back still marked as edited, so the user can correct the post and
    // send it again.
    EXPECT_TRUE(composer->isVisible());
    EXPECT_TRUE(composer->isEdited());
    EXPECT_FALSE(NBMessageComposerController::wasAskedToQuit());
    // A failed post leaves no draft behind.
    EXPECT_TRUE(m_holder.app.drafts.empty());
    // Answers the error sheet, so it is not left open when the fixture is torn down.
    EXPECT_TRUE(m_holder.alerts.answerSheet(AlertPresenter::OtherReturn));
}

} // namespace
