// SPDX-License-Identifier: MIT
// ARTICLE throughput: a loopback server streams a 4 MB article of 128-byte
// lines; the connection reads it through its line reader into a consumer that
// does nothing. Reports bytes per second.
#include "NBMessageConsumer.h"
#include "NNTPSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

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
        state.SetBytesProcessed(state.bytes_processed() + (socket.bytesReceived() - before));
    }
    socket.quit();
}
BENCHMARK(BM_ArticleThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
