// SPDX-License-Identifier: MIT
// Server replies through a real connection: a peer on 127.0.0.1 sends the
// whole input as the server's side of one session (greeting, replies, list
// and article bodies) and closes its sending half, while the client runs the
// usual commands over it (opening, overview format, group, overviews,
// articles by number and Message-ID, the newsgroup list, new newsgroups,
// authentication). Further connections (the retry core reconnects on 400 and
// 503) are closed at once.
#include "FuzzSupport.h"
#include "Log.h"
#include "NBMessageConsumer.h"
#include "NBMessageOverviewClient.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupListObserver.h"
#include "NNTPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

class LineSink : public NBMessageConsumer, public NBMessageOverviewClient, public NBNewsgroupListObserver {
public:
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket*) override {
        touch(line, length);
    }
    void socketDidReceiveMessageOverview(NNTPSocket&, const char* line, int32_t length) override {
        touch(line, length);
    }
    void addNewsgroup(const std::string& line) override {
        touch(line.data(), static_cast<int32_t>(line.size()));
    }

private:
    // Reads every byte so the sanitizers check the whole line handed over.
    void touch(const char* line, int32_t length) {
        if (length < 0 || (length > 0 && !line))
            std::abort();
        for (int32_t i = 0; i < length; ++i)
            m_sum += static_cast<unsigned char>(line[i]);
    }
    unsigned m_sum = 0;
};

int s_listener = -1;
uint16_t s_port = 0;
// A byte written here ends the peer's loop at once.
int s_wake[2] = {-1, -1};

void listenOnLoopback() {
    s_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s_listener < 0 || ::bind(s_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s_listener, 16) != 0 ||
        ::getsockname(s_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    s_port = ntohs(address.sin_port);
    if (::pipe2(s_wake, O_CLOEXEC) != 0)
        std::abort();
}

// The server's side: the first connection gets the input, later ones are closed.
void serve(std::string_view input) {
    int session = -1;
    for (;;) {
        pollfd fds[3] = {{s_wake[0], POLLIN, 0}, {s_listener, POLLIN, 0}, {session, POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char byte;
            (void)::read(s_wake[0], &byte, 1);
            break;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(s_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && session == -1) {
                session = fd;
                size_t sent = 0;
                while (sent < input.size()) {
                    const ssize_t n = ::send(session, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }
                ::shutdown(session, SHUT_WR);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (session != -1 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char drain[4096];
            if (::recv(session, drain, sizeof drain, 0) <= 0) {
                ::close(session);
                session = -2; // finished: later connections are closed at once
            }
        }
    }
    if (session >= 0)
        ::close(session);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    listenOnLoopback();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    std::thread peer(serve, input);
    {
        NNTPSocket socket;
        socket.setSocketTimeout(5);
        LineSink sink;
        if (socket.connectToHost("127.0.0.1", s_port, false) == NNTPErrNone) {
            (void)socket.getMessageOverviewFormat();
            auto group = NBNewsgroup::newsgroup();
            group->setName("alt.test");
            (void)socket.selectNewsgroup(group);
            (void)socket.getMessageOverviewsFromIndex(1, 40, sink);
            (void)socket.getMessageIndex(3, true, sink);
            (void)socket.getMessageId("part1@example.test", false, sink);
            (void)socket.loadNewsgroupListWithObserver(sink);
            (void)socket.getNewNewsgroupsSince(1700000000);
            bool loginRequired = false;
            (void)socket.checkAuthentication(loginRequired, "user", std::string("secret"));
        }
        socket.quit();
    }
    if (::write(s_wake[1], "x", 1) != 1)
        std::abort();
    peer.join();
    return 0;
}
