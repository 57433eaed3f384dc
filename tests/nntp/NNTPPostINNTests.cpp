// SPDX-License-Identifier: MIT
// Posting and yEnc uploads against a private INN: articles are posted through
// the reader port, read back, and checked by Python's email package and by an
// independent yEnc decoder written in Python with zlib's CRC-32.
#include "ComposerTestBuilder.h"
#include "INNServer.h"
#include "NBFileUploadOperation.h"
#include "NBMessagePostOperation.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "NNTPTestSupport.h"
#include "PostingTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace nntptest;

namespace {

// Posts messages and a binary upload to a local INN, fetches them again by article number and lets
// Python judge the content, so that the code that builds articles isn't its own judge. The suite
// shares one INN, while each test has its own directory, connection and transcript. A message goes
// through postAndCheck(), which compares the header order on the wire and then runs the email
// script; the upload test stores its parts as files for the yEnc script. Both scripts print ok
// only at their end, and the tests expect exactly that output. If INN can't be started or python3
// is missing, the tests are skipped.
constexpr const char kEmailCheck[] = R"PY(
import email, email.policy, sys
def fail(msg):
    print(msg); sys.exit(1)
kind, path = sys.argv[1], sys.argv[2]
raw = open(path, 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.compat32)
if not m['User-Agent'].startswith('Nimbrel/'): fail('user agent %r' % m['User-Agent'])
if kind == 'flowed':
    if m.get_content_type() != 'multipart/mixed': fail(m.get_content_type())
    parts = m.get_payload()
    if [p.get_content_type() for p in parts] != ['text/plain', 'image/jpeg', 'text/plain']: fail([p.get_content_type() for p in parts])
    if parts[0].get_param('format') != 'flowed' or parts[0].get_content_charset() != 'utf-8': fail('text part params')
    text = parts[0].get_payload(decode=True).decode('utf-8')
    if 'caf\u00e9' not in text or '\n.starts with a dot' not in text: fail('text %r' % text)
    if parts[1].get_filename() != 'photo.jpg': fail(parts[1].get_filename())
    if parts[1].get_payload(decode=True) != bytes(range(256)) * 4: fail('attachment bytes')
elif kind == 'html':
    if m.get_content_type() != 'multipart/alternative': fail(m.get_content_type())
    plain, related = m.get_payload()
    if plain.get_content_type() != 'text/plain' or related.get_content_type() != 'multipart/related': fail('alternatives')
    html, picture = related.get_payload()
    if html.get_content_type() != 'text/html' or html.get_content_charset() != 'utf-8': fail('html part')
    cid = picture['Content-Id'].strip('<>')
    body = html.get_payload(decode=True).decode('utf-8')
    if ('cid:' + cid) not in body: fail('cid missing in %r' % body)
    if picture.get_payload(decode=True) != b'\x89PNG fake picture': fail('picture bytes')
elif kind == 'reply':
    if m.get_content_type() != 'text/plain' or m.get_content_charset() != 'iso-8859-1': fail('reply type')
    refs = m['References'].split()
    if refs[0] != '<root-0@nimbrel.test>' or refs[-1] != '<reply-39@nimbrel.test>': fail('refs %r' % refs[:2])
    if len('References: ' + m['References']) > 991: fail('references too long')
    text = m.get_payload(decode=True).decode('iso-8859-1')
    if '\n.starts with a dot\n' not in text or '..two dots' not in text or 'caf\u00e9' not in text: fail('body %r' % text)
print('ok')
)PY";

// Takes the source path and the number of parts, and reads part i from "source.i". Each byte is
// decoded by subtracting 42 modulo 256, after taking off another 64 if it follows "=". Ranges
// count from 1 and must join without a gap: after 350000 bytes the next part has to begin at
// 350001. Each part must match its own CRC, and the whole must match the source file and the size
// in the last header.
constexpr const char kYEncCheck[] = R"PY(
import sys, zlib, re
source, count = sys.argv[1], int(sys.argv[2])
out = bytearray(); size = None
for i in range(count):
    lines = open('%s.%d' % (source, i), 'rb').read().split(b'\n')
    k = next(j for j, l in enumerate(lines) if l.startswith(b'=ybegin '))
    begin = lines[k]; part = lines[k + 1]
    m = re.search(rb' size=(\d+)', begin); size = int(m.group(1))
    b, e = [int(x) for x in re.match(rb'=ypart begin=(\d+) end=(\d+)', part).groups()]
    data = bytearray(); j = k + 2
    while not lines[j].startswith(b'=yend '):
        l = lines[j]; x = 0
        while x < len(l):
            c = l[x]
            if c == 0x3d:
                x += 1; c = (l[x] - 64) & 0xff
            data.append((c - 42) & 0xff); x += 1
        j += 1
    crc = int(re.search(rb'pcrc32=([0-9a-f]{8})', lines[j]).group(1), 16)
    if crc != zlib.crc32(bytes(data)): print('crc of part %d' % (i + 1)); sys.exit(1)
    if len(data) != e - b + 1 or b != len(out) + 1: print('range of part %d' % (i + 1)); sys.exit(1)
    out += data
if bytes(out) != open(source, 'rb').read() or len(out) != size: print('content differs'); sys.exit(1)
print('ok')
)PY";

// The static members belong to the suite and outlive single tests. The others are new for each
// test, as GoogleTest builds a fresh fixture object every time, so a transcript holds the lines of
// one test only.
class PostINNTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_inn = new INNServer();
        // An empty reason means that the server is running. Otherwise the reason is kept for
        // SetUp(), which turns it into a skip and not a failure.
        s_skipReason = s_inn->start();
        if (s_skipReason.empty() && std::system("command -v python3 >/dev/null 2>&1") != 0)
            s_skipReason = "python3 is not installed";
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        // The skip comes before anything is created. TearDown() still runs after it and relies on
        // finding a null socket and an empty path.
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_post_inn_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real path afterwards. m_dir is set only after success, which keeps TearDown() from
        // deleting anything else.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        m_dir = pattern;
        m_socket = NNTPSocket::socketForServer(
            makeTestServer("127.0.0.1", s_inn->readerPort(), false, "reader", "secret"));
        ASSERT_EQ(m_socket->connect(), NNTPErrNone) << m_socket->statusMessage();
        // Attached after connect(), so the lines exchanged while connecting are not recorded.
        m_socket->setTranscript(std::make_shared<NBTranscript>(m_recorder));
    }
    void TearDown() override {
        if (m_socket)
            m_socket->quit();
        // With an error code, remove_all reports a failed deletion through it and doesn't throw
        // out of TearDown().
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

    // The raw article with the given number, as its lines joined by line feeds.
    std::string articleText(int64_t number) {
        auto group = NBNewsgroup::newsgroup();
        group->setName(INNServer::kGroup);
        // Article numbers have a meaning only within the selected group, so the group is selected
        // before the fetch. Any failure gives an empty text, which the callers assert against.
        if (m_socket->selectNewsgroup(group) != NNTPErrNone)
            return {};
        RecordingConsumer consumer;
        if (m_socket->getMessageIndex(static_cast<int32_t>(number), true, consumer) != NNTPErrNone)
            return {};
        std::string text;
        for (const auto& line : consumer.lines)
            text += line + "\n";
        return text;
    }
    int64_t lastArticle() {
        // A new group object is filled by selecting it again, so the result includes articles
        // posted since the last call. A failure gives -1, which can't pass as a number higher than
        // an earlier one.
        auto group = NBNewsgroup::newsgroup();
        group->setName(INNServer::kGroup);
        if (m_socket->selectNewsgroup(group) != NNTPErrNone)
            return -1;
        return group->lastIndex();
    }
    std::string python(const char* script, const std::string& args) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python3 starts.
        std::ofstream(m_dir + "/check.py") << script;
        std::string command = "python3 '" + m_dir + "/check.py' " + args + " >'" + m_dir + "/out.txt' 2>&1";
        int status = std::system(command.c_str());
        std::ifstream in(m_dir + "/out.txt");
        std::ostringstream s;
        s << in.rdbuf();
        // A successful run returns the bare output. Otherwise the wait status is put in front, so
        // exit code 1 usually shows as 256, followed by the script's own message or a Python
        // traceback.
        return (status == 0 ? "" : "exit " + std::to_string(status) + ": ") + s.str();
    }
    std::shared_ptr<NBPostMessage> message(const std::string& subject) {
        auto m = std::make_shared<NBPostMessage>();
        m->setFrom("Ann P\xc3\xb6ster");
        m->setEmail("ann@example.test");
        m->setOrganization("Nimbrel Tests");
        m->setNewsgroups(INNServer::kGroup);
        m->setSubject(subject);
        return m;
    }
    void postAndCheck(const std::shared_ptr<NBPostMessage>& m, const std::string& kind) {
        int64_t before = lastArticle();
        auto operation = NBMessagePostOperation::postOperationWithMessage(m);
        // The operation is run directly on the test's socket and not by a queue, so the running
        // status is set by hand.
        operation->setStatus(NBNetworkOperationStatus::Running);
        operation->runWithSocket(m_socket);
        ASSERT_EQ(operation->errorCode(), NNTPErrNone) << operation->errorMessage();
        ASSERT_EQ(operation->operationStatus(), NBNetworkOperationStatus::Finished);
        // The expected order is the fixed headers, References only if the message has any, then
        // the operation's own headers, and last Subject and User-Agent.
        std::vector<std::string> order{"From", "Organization", "Newsgroups", "Date", "Message-ID"};
        if (m->referenceids())
            order.push_back("References");
        for (const std::string& h : operation->headers())
            order.push_back(h.substr(0, h.find(':')));
        order.push_back("Subject");
        order.push_back("User-Agent");
        EXPECT_EQ(sentHeaderNames(), order);
        int64_t number = lastArticle();
        ASSERT_GT(number, before);
        std::string text = articleText(number);
        ASSERT_FALSE(text.empty());
        std::ofstream(m_dir + "/article", std::ios::binary) << text;
        // The kind selects the branch of the email script. On a mismatch the start of the article
        // is printed too.
        EXPECT_EQ(python(kEmailCheck, kind + " '" + m_dir + "/article'"), "ok\n") << text.substr(0, 3000);
    }

    static INNServer* s_inn;
    static std::string s_skipReason;
    // The names of the header lines sent after the last POST (INN stores
    // articles in its own header order, so ours is checked on the wire).
    std::vector<std::string> sentHeaderNames() const {
        std::vector<std::string> sent;
        for (const auto& line : m_recorder->lines()) {
            if (!line.outgoing)
                continue;
            // Cuts off the connection tag in front of the text, so "(5)-> POST" becomes "POST".
            std::size_t arrow = line.text.find("-> ");
            sent.push_back(arrow == std::string::npos ? line.text : line.text.substr(arrow + 3));
        }
        // Searching backwards finds the latest POST. base() of that reverse iterator points one
        // element further on, which is the first header line, and the empty line after the headers
        // ends the loop.
        auto post = std::find(sent.rbegin(), sent.rend(), "POST");
        std::vector<std::string> names;
        for (auto it = post.base(); it != sent.end() && !it->empty(); ++it)
            names.push_back(it->substr(0, it->find(':')));
        return names;
    }

    std::string m_dir;
    std::shared_ptr<NNTPSocket> m_socket;
    std::shared_ptr<NBTranscriptRecorder> m_recorder = std::make_shared<NBTranscriptRecorder>();
};

INNServer* PostINNTest::s_inn = nullptr;
std::string PostINNTest::s_skipReason;

} // namespace

// The long line runs to 200 characters of numbered words, which calls for flowed wrapping. The
// line that starts with a dot must survive the doubling of leading dots in transit. Text on both
// sides of the picture gives the three parts that the script expects.
TEST_F(PostINNTest, FlowedPostWithAttachment) {
    auto m = message("Flowed with attachment");
    util::NBStyledText body;
    std::string longLine;
    for (int i = 0; i < 30; ++i)
        longLine += "word" + std::to_string(i) + " ";
    body.append("Hello caf\xc3\xa9, " + longLine + "\n.starts with a dot\n");
    std::string picture;
    // All 256 byte values four times over, 1024 bytes in all, just as the script rebuilds them; an
    // attachment treated as text would not survive.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i)
            picture += static_cast<char>(i);
    body.appendAttachment(
        std::make_shared<util::NBFileWrapper>(util::NBFileWrapper{"photo.jpg", "", picture}));
    body.append("\nafter the picture\n-- \nAnn");
    m->setBody(body);
    postAndCheck(m, "flowed");
}

// The red words give the HTML part something that plain text can't carry. The script expects a
// plain alternative next to a related pair of HTML and picture, with the HTML pointing to the
// picture by its content id.
TEST_F(PostINNTest, HTMLPostWithPicture) {
    auto m = message("HTML with picture");
    m->setUseHTML(true);
    util::NBTextAttributes plain;
    plain.headIndent = 0;
    util::NBTextAttributes red = plain;
    red.foregroundColor = util::NBTextColor{1, 0, 0, 1};
    util::NBStyledText body;
    body.append("Some ", plain);
    body.append("red caf\xc3\xa9", red);
    body.append(" text\n", plain);
    body.appendAttachment(
        std::make_shared<util::NBFileWrapper>(util::NBFileWrapper{"dot.png", "", "\x89PNG fake picture"}),
        plain);
    m->setBody(body);
    postAndCheck(m, "html");
}

// Forty ids, from root-0 to reply-39, make a References line of 960 characters when joined by
// single blanks, just under the 991 that the script allows. The first and the last id must both be
// there.
TEST_F(PostINNTest, ReplyWithLongReferencesChain) {
    ComposerFields fields;
    fields.from = "Ann P\xc3\xb6ster";
    fields.organization = "Nimbrel Tests";
    fields.subject = "Re: a long thread";
    fields.encoding = platform::ISOLatin1StringEncoding;
    appendQuoted(fields.body, "Someone wrote:\n", 1);
    appendQuoted(fields.body, "quoted line\n", 1);
    fields.body.append("caf\xc3\xa9\n.starts with a dot\n..two dots\nend");
    // Checked before posting, since the script expects the article in ISO Latin-1 and a body that
    // doesn't fit would spoil the premise of the test.
    ASSERT_TRUE(bodyConvertsToEncoding(fields.body, fields.encoding));
    std::vector<std::string> ancestors{"root-0@nimbrel.test"};
    // Runs up to reply-38 only; reply-39 is the message being answered and is passed separately.
    for (int i = 1; i < 39; ++i)
        ancestors.push_back("reply-" + std::to_string(i) + "@nimbrel.test");
    postAndCheck(composeReplyToMessage(fields, ancestors, "reply-39@nimbrel.test"), "reply");
}

TEST_F(PostINNTest, ThreeMegabyteUploadReadsBackIdentical) {
    std::string source(3000000, '\0');
    // The fixed seed makes the content the same on every run, so a failure can be repeated.
    std::mt19937 generator(42);
    for (char& c : source)
        c = static_cast<char>(generator() & 0xFF);
    // Bytes that need escapes and dots at line starts.
    for (int i = 0; i < 2000; ++i)
        source[static_cast<std::size_t>(i) * 1000] = static_cast<char>(0x04);
    std::string path = m_dir + "/upload.bin";
    std::ofstream(path, std::ios::binary) << source;

    int64_t before = lastArticle();
    auto item = uploadItem(path, "upload.bin", 0, static_cast<uint32_t>(source.size()));
    auto operation = NBFileUploadOperation::uploadOperationForFile(item);
    operation->setPartSize(350000);
    operation->setStatus(NBNetworkOperationStatus::Running);
    operation->runWithSocket(m_socket);
    item->setOperation(nullptr);
    ASSERT_EQ(operation->operationStatus(), NBNetworkOperationStatus::Finished) << item->error().value_or("");
    EXPECT_EQ(item->bytesTransferred(), 3000000);

    // 3000000 bytes in parts of 350000 make eight full parts and a ninth of 200000.
    const int parts = 9;
    ASSERT_EQ(lastArticle(), before + parts);
    for (int i = 0; i < parts; ++i) {
        // The parts are taken to have consecutive numbers right after the last article seen
        // before, so nothing else may post to the group meanwhile.
        std::string text = articleText(before + 1 + i);
        ASSERT_FALSE(text.empty());
        std::ofstream(path + "." + std::to_string(i), std::ios::binary) << text;
    }
    EXPECT_EQ(python(kYEncCheck, "'" + path + "' " + std::to_string(parts)), "ok\n");
}
