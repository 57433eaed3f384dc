// SPDX-License-Identifier: MIT
#include "INNServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nntptest {

namespace {

// Runs a private INN news server for tests. start() fills a temporary folder through a set-up
// script, then launches innd and three nnrpd readers, and returns an empty string or the reason it
// failed. Each daemon goes through startOnFreePort, which takes a port from here, spawns the
// process and polls until it answers. The port is released again before the daemon binds it, so it
// is only a likely free one. Process ids collect in m_pids for stop(), which ends the daemons and
// deletes the folder. Articles are handed straight to innd, not to a reader.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Returns a descriptor that the caller must close, or -1. SOCK_CLOEXEC keeps it from being
// inherited by daemons spawned later.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one byte at a time so that nothing after the line feed is consumed. A closed connection
// gives whatever arrived so far, perhaps an empty string, which then fails the callers' reply code
// checks.
std::string readReply(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

// MSG_NOSIGNAL turns a closed connection into a false result instead of a SIGPIPE that would end
// the test program. A partial send counts as failure too.
bool sendAll(int fd, const std::string& data) {
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

} // namespace

INNServer::~INNServer() {
    stop();
}

std::string INNServer::start() {
    if (geteuid() != 0)
        return "INN tests need root (innd drops to the news user itself)";
    if (access("/usr/lib/news/bin/innd", X_OK) != 0 || access("/usr/lib/news/bin/nnrpd", X_OK) != 0)
        return "INN is not installed";
    char pattern[] = "/tmp/nb-inn-XXXXXX";
    if (!mkdtemp(pattern))
        return "no temporary folder";
    // mkdtemp creates the folder with mode 0700, but innd runs as the news user and must be able
    // to enter it. Once m_dir is set, stop() removes the folder even if a later step fails.
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755);
    // innd's own port comes from inn.conf; -P overrides it when a retry needs another one.
    const std::string conf = m_dir + "/etc/inn.conf";
    const int firstPort = freePort();
    std::string command = std::string("sh '") + NB_INN_FIXTURE_SCRIPT + "' '" + m_dir + "' " +
                          std::to_string(firstPort) + " >'" + m_dir + "/setup.log' 2>&1";
    if (std::system(command.c_str()) != 0)
        return "INN set-up failed, see " + m_dir + "/setup.log";
    if (!m_readersCheckArticles) {
        // Has to be written before the daemons start and read their configuration. The wildcard
        // stands outside the quotes so that the shell expands it to the file of every reader.
        const std::string unchecked =
            "for f in '" + m_dir + "'/etc/inn*.conf; do echo 'nnrpdcheckart: false' >> \"$f\"; done";
        if (std::system(unchecked.c_str()) != 0)
            return "INN set-up failed: nnrpdcheckart was not written";
    }
    // The -f here and in the reader commands keeps the daemon in the foreground, so the process id
    // from spawn() stays the daemon's own and waitpid can tell whether it is alive.
    m_innPort = startOnFreePort(
        [](int port) {
            return std::vector<std::string>{"/usr/lib/news/bin/innd", "-f", "-P", std::to_string(port)};
        },
        conf);
    if (m_innPort == 0)
        return "innd did not start";
    // startOnFreePort picks its own port, so this can differ even on the first attempt. If the
    // file says 40001 and innd listens on 40002, the line becomes "port: 40002". This must happen
    // before the readers below are started.
    if (m_innPort != firstPort) {
        // Readers hand posts to innd at the port their inn.conf names.
        const std::string rewrite =
            "sed -i 's/^port: .*/port: " + std::to_string(m_innPort) + "/' '" + m_dir + "'/etc/*.conf";
        if (std::system(rewrite.c_str()) != 0)
            return "INN set-up failed: the new innd port was not written";
    }
    // Called with the TLS choice, this returns the function that builds the command line for a
    // given port.
    auto reader = [](bool tls) {
        return [tls](int port) {
            std::vector<std::string> args{"/usr/lib/news/bin/nnrpd", "-D", "-f"};
            if (tls)
                args.push_back("-S");
            for (const char* a : {"-b", "127.0.0.1", "-p"})
                args.push_back(a);
            args.push_back(std::to_string(port));
            return args;
        };
    };
    m_readerPort = startOnFreePort(reader(false), conf);
    m_tlsPort = startOnFreePort(reader(true), conf);
    // The same command as the reader before it; only the configuration file, passed through
    // INNCONF, differs.
    m_otherTLSPort = startOnFreePort(reader(true), m_dir + "/etc/inn-other.conf");
    if (m_readerPort == 0 || m_tlsPort == 0 || m_otherTLSPort == 0)
        return "nnrpd did not start";
    return {};
}

// Started on first use and then remembered. The result is 0 for a number other than 1 or 2, before
// start() has made the folder, or when the daemon fails; a failed start leaves 0 stored, so the
// next call tries again.
int INNServer::selfSignedTLSPort(int which) {
    if (which < 1 || which > 2 || m_dir.empty())
        return 0;
    int& port = m_selfSignedPorts[which - 1];
    if (port != 0)
        return port;
    port = startOnFreePort(
        [](int p) {
            return std::vector<std::string>{
                "/usr/lib/news/bin/nnrpd", "-D", "-f", "-S", "-b", "127.0.0.1", "-p", std::to_string(p)};
        },
        m_dir + "/etc/inn-self" + std::to_string(which) + ".conf");
    return port;
}

std::string INNServer::selfSignedFingerprint(int which) const {
    const std::string command =
        "openssl x509 -noout -fingerprint -sha256 -in '" + selfSignedCertificateFile(which) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[256] = {};
    const std::string text = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    std::string hex;
    const size_t equals = text.find('=');
    // Keeps only the hex digits after the equals sign, in lower case: "Fingerprint=AB:0C" becomes
    // "ab0c". Without an equals sign the substring starts at the end of the text, so the result is
    // empty.
    for (char c : text.substr(equals == std::string::npos ? text.size() : equals + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

pid_t INNServer::spawn(const std::vector<std::string>& args, const std::string& innConf) {
    pid_t pid = fork();
    if (pid == 0) {
        // Makes the child the leader of its own process group, so stop() can signal the daemon and
        // its children together through the negative process id.
        setsid();
        setenv("INNCONF", innConf.c_str(), 1);
        // The pointers borrow the strings in args, which live until execv replaces the process.
        // execv does not search PATH, so the first argument must be a full path.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::string log = m_dir + "/daemon.log";
        freopen(log.c_str(), "a", stdout);
        freopen(log.c_str(), "a", stderr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the
        // test program, and the parent sees a dead daemon.
        _exit(127);
    }
    return pid;
}

// A free port can be taken by another test between asking and binding; a
// daemon that then fails to bind exits, and one answering on the port may be
// someone else's. So a port counts only while our daemon is still running,
// and a daemon that died is started again on another port.
int INNServer::startOnFreePort(const std::function<std::vector<std::string>(int)>& args,
                               const std::string& innConf) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freePort();
        const pid_t pid = spawn(args(port), innConf);
        if (pid <= 0)
            return 0;
        m_pids.push_back(pid);
        // 200 rounds of 30 ms give a daemon about six seconds to start listening.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The process has been reaped and its id may be reused, so it is zeroed to keep
                // stop() from signalling a stranger.
                m_pids.back() = 0;
                break;
            }
            if (int fd = connectTo(port); fd >= 0) {
                ::close(fd);
                // A result of 0 means our daemon is still running, so the port is taken to be its
                // own.
                if (waitpid(pid, &status, WNOHANG) == 0)
                    return port;
                m_pids.back() = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // The id stays in m_pids, so stop() still ends this daemon.
        if (m_pids.back() != 0)
            return 0; // running but never listening: another port will not help
    }
    return 0;
}

bool INNServer::postArticle(const std::string& messageId, const std::string& subject, const std::string& body,
                            const std::string& newsgroups) {
    return postArticleWithHeaders(messageId,
                                  "From: Tester <tester@example.test>\r\nNewsgroups: " + newsgroups +
                                      "\r\nSubject: " + subject +
                                      "\r\nDate: Mon, 14 Dec 2026 06:00:00 +0000\r\n",
                                  body);
}

// Offers the article with IHAVE, as a peer server would: 200 greets, 335 asks for the text and 235
// accepts it. Any other reply gives false, for instance when innd already has that Message-ID.
// Pass messageId without angle brackets, and end headers with a line break, because Message-ID is
// appended directly after them.
bool INNServer::postArticleWithHeaders(const std::string& messageId, const std::string& headers,
                                       const std::string& body) {
    int fd = connectTo(m_innPort);
    if (fd < 0)
        return false;
    bool ok = readReply(fd).rfind("200", 0) == 0 && sendAll(fd, "IHAVE <" + messageId + ">\r\n") &&
              readReply(fd).rfind("335", 0) == 0;
    if (ok) {
        std::string article = "Path: test\r\n" + headers + "Message-ID: <" + messageId + ">\r\n\r\n";
        size_t start = 0;
        // The <= lets an empty body produce one empty line. A body of "a\n" gives "a" and then an
        // empty line, since start = 2 still equals the size.
        while (start <= body.size()) {
            size_t end = body.find('\n', start);
            std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // A line holding a single dot ends the article in NNTP, so a leading dot is doubled:
            // ".sig" travels as "..sig" and the receiver strips the extra one.
            if (!line.empty() && line[0] == '.')
                line.insert(0, ".");
            article += line + "\r\n";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        article += ".\r\n";
        ok = sendAll(fd, article) && readReply(fd).rfind("235", 0) == 0;
    }
    sendAll(fd, "QUIT\r\n");
    ::close(fd);
    return ok;
}

// ctlinnd finds this innd through INNCONF, so start() must have succeeded first. The y flag allows
// posting to the group.
bool INNServer::addGroup(const std::string& name) {
    const std::string command =
        "INNCONF=" + m_dir + "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup " + name + " y nimbrel";
    return std::system(command.c_str()) == 0;
}

void INNServer::stop() {
    // Signals every group before waiting for any, so the daemons shut down side by side.
    for (pid_t pid : m_pids)
        if (pid > 0)
            ::kill(-pid, SIGTERM);
    for (pid_t pid : m_pids) {
        if (pid <= 0)
            continue;
        int status = 0;
        bool gone = false;
        // Allows each daemon about a second, 50 rounds of 20 ms, before it is killed. The waitpid
        // after SIGKILL may block because that signal cannot be ignored.
        for (int i = 0; i < 50 && !gone; ++i) {
            gone = waitpid(pid, &status, WNOHANG) == pid;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            ::kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Connection children of nnrpd share the group; make sure none stays.
        ::kill(-pid, SIGKILL);
    }
    // Clearing the list and the folder name makes a second call harmless, such as the destructor's
    // after an explicit stop().
    m_pids.clear();
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

} // namespace nntptest
