// SPDX-License-Identifier: MIT
// ARTICLE throughput: a loopback server streams a 4 MB article of 128-byte
// lines; the connection reads it through its line reader into a consumer that
// does nothing. Reports bytes per second. article_decode: the same road with
// the article decoder as a file download uses it, a 4 MiB yEnc part decoded
// into a file buffer (the label names the yEnc kernel that ran).
#include "Crc32.h"
#include "NBBinaryDecoder.h"
#include "NBMessageConsumer.h"
#include "NNTPSocket.h"
#include "YEncKernel.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Measures article transfers over a loopback connection in two ways: plain reading into a consumer
// that drops the lines, and reading with yEnc decoding into memory, where the result is compared
// with the source bytes. The article is built in full and given to a server object, whose thread
// accepts one client and answers its commands. The benchmark thread connects once and asks for the
// same article in each iteration. It quits the connection before the server object goes, because
// the server's destructor waits for its thread.
class NullConsumer : public NBMessageConsumer {
public:
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket*) override {
        benchmark::DoNotOptimize(line);
        bytes += length;
    }
    int64_t bytes = 0;
};

// Answers MODE READER and every ARTICLE with the same article.
class LoopbackServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket listens before the thread starts, so a client can connect at once and wait in the
    // backlog until accept takes it.
    explicit LoopbackServer(std::string article) : m_article(std::move(article)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket wakes an accept that no client has reached; otherwise the
    // join would hang. It does not end an accepted connection: there the thread leaves its loop
    // when the client closes its end or sends QUIT.
    ~LoopbackServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    void serve() {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        sendAll(fd, "200 bench\r\n");
        std::string pending;
        char buf[512];
        while (!m_stop) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
            size_t lf;
            // One recv can end in the middle of a command or bring several, so complete lines are
            // cut off and the remainder waits in pending. The CR stays on the line, which does not
            // matter to the prefix tests.
            while ((lf = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (line.rfind("MODE READER", 0) == 0)
                    sendAll(fd, "200 reader\r\n");
                else if (line.rfind("ARTICLE", 0) == 0)
                    sendAll(fd, m_article);
                else if (line.rfind("QUIT", 0) == 0)
                    m_stop = true;
            }
        }
        ::close(fd);
    }
    // A send may take only part of a large article, so each one continues after the bytes already
    // taken. With MSG_NOSIGNAL a client that has gone gives an error return here, where a SIGPIPE
    // would end the process.
    static void sendAll(int fd, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    std::string m_article;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The size counts only the characters of the body lines, without CR LF: 4 MiB gives 32,768 lines
// of 128. Each starts with '!', so none needs a doubled leading dot or looks like the lone dot
// that ends the article.
std::string makeArticle(size_t bodyBytes) {
    std::string article =
        "220 1 <bench@nimbrel> article\r\nSubject: bench\r\nFrom: b@b\r\n\r\n=ybegin line=128\r\n";
    std::string line;
    for (int i = 0; i < 128; ++i)
        line += static_cast<char>('!' + (i * 7) % 90);
    size_t written = 0;
    while (written < bodyBytes) {
        article += line + "\r\n";
        written += line.size();
    }
    article += "=yend\r\n.\r\n";
    return article;
}

void BM_ArticleThroughput(benchmark::State& state) {
    LoopbackServer server(makeArticle(4 << 20));
    NNTPSocket socket;
    if (socket.connectToHost("127.0.0.1", server.port(), false) != NNTPErrNone) {
        state.SkipWithError("could not connect");
        return;
    }
    NullConsumer consumer;
    for (auto _ : state) {
        int64_t before = socket.bytesReceived();
        if (socket.getMessageIndex(1, true, consumer) != NNTPErrNone) {
            state.SkipWithError("transfer failed");
            break;
        }
        // Adds what this pass received to the running total, as SetBytesProcessed replaces the
        // value and does not add to it.
        state.SetBytesProcessed(state.bytes_processed() + (socket.bytesReceived() - before));
    }
    socket.quit();
}
// Real time is used because part of the work is done on the server thread and part of the wait is
// in the socket, which this thread's CPU time would leave out.
BENCHMARK(BM_ArticleThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// A 4 MiB part of random bytes, yEnc-encoded in 128-character lines, dot-stuffed, CR LF.
std::string makeYEncArticle(std::vector<uint8_t>& file) {
    // The fixed seed gives the same bytes, and so the same number of escapes, in every run.
    std::mt19937 random(3);
    file.resize(4 << 20);
    for (auto& byte : file)
        byte = static_cast<uint8_t>(random());
    char trailer[80];
    std::snprintf(trailer, sizeof trailer, "=yend size=%zu crc32=%08x\r\n.\r\n", file.size(),
                  Crc32::compute(file.data(), file.size()));
    std::string article = "220 1 <bench@nimbrel> article\r\nSubject: bench\r\nFrom: b@b\r\n\r\n"
                          "=ybegin line=128 size=" +
                          std::to_string(file.size()) + " name=bench.bin\r\n";
    std::string line;
    auto endLine = [&] {
        // Byte 4 encodes to a dot. At the start of a line it is doubled, as NNTP requires, so that
        // it cannot be read as the end of the article.
        if (line[0] == '.')
            article += '.';
        article += line;
        article += "\r\n";
        line.clear();
    };
    for (uint8_t byte : file) {
        // The sum wraps at 256: byte 214 becomes 0 and goes out as "=@", byte 19 becomes '=' and
        // goes out as "=}". An escape is followed by @, J, M or }, so no data line can start with
        // "=y" like a keyword line.
        auto c = static_cast<uint8_t>(byte + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=') {
            line += '=';
            c = static_cast<uint8_t>(c + 64);
        }
        line += static_cast<char>(c);
        // An escape pair is not split over two lines, so a line may reach 129 characters.
        if (line.size() >= 128)
            endLine();
    }
    if (!line.empty())
        endLine();
    return article + trailer;
}

// Takes the decoded bytes as a file download does: copied on into a buffer.
class FileSink : public NBBinaryDecoderClient {
public:
    std::vector<uint8_t> bytes;
    size_t damage = 0;
    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool) override {
        // A segment without a file name gets no options; a named one asks for decoding and for its
        // data to be delivered to the method below.
        return segment->filename().empty() ? 0 : NBDecodingOptionDecode | NBDecodingOptionDeliverData;
    }
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface&, const uint8_t* data, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>&) override {
        bytes.insert(bytes.end(), data, data + length);
    }
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                 const std::shared_ptr<NBMessageSegment>&) override {}
    void decoderDidDetectCorruption(NBBinaryDecoderInterface&, const std::shared_ptr<NBMessageSegment>&,
                                    const std::string&) override {
        ++damage;
    }
};

void BM_ArticleDecode(benchmark::State& state) {
    std::vector<uint8_t> file;
    LoopbackServer server(makeYEncArticle(file));
    NNTPSocket socket;
    if (socket.connectToHost("127.0.0.1", server.port(), false) != NNTPErrNone) {
        state.SkipWithError("could not connect");
        return;
    }
    FileSink sink;
    // Reserved once for the whole file. The clear in the loop keeps this capacity, so appending up
    // to the file's size does not reallocate while timed.
    sink.bytes.reserve(file.size());
    for (auto _ : state) {
        sink.bytes.clear();
        NBBinaryDecoder decoder(sink);
        decoder.setStoreMessageData(false);
        decoder.didStartReceivingMessage(nullptr, 1);
        if (socket.getMessageIndex(1, true, decoder) != NNTPErrNone) {
            state.SkipWithError("transfer failed");
            break;
        }
        decoder.didFinishReceivingMessages(0);
        // The comparison runs inside the timed loop, so its cost is part of the result.
        if (sink.bytes != file || sink.damage != 0) {
            state.SkipWithError("decoded bytes differ");
            break;
        }
    }
    // Counts decoded bytes, not the longer encoded stream that crossed the socket, unlike the
    // plain throughput benchmark, which counts received bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    state.SetLabel(YEncKernel::selectedKernelName());
    socket.quit();
}
BENCHMARK(BM_ArticleDecode)->Name("article_decode")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
