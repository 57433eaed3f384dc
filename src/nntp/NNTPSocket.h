// SPDX-License-Identifier: MIT
// One client connection to a news server: TCP, optionally TLS (verified chain
// and host name, TLS 1.2 or later), greeting, MODE READER and login; line
// reading into a fixed buffer with a time-out, line and data writing, the
// rate limiter, smoothed transfer rates, the transcript, and the NNTP commands
// with their retry core.
//
// Threads: a socket is used by one thread at a time (its owner: the worker
// running an operation, or a borrower). Any thread may call cancel(),
// cancelNow(), lastActivityTime(), socketTimeout(), setBandwidthLimit(),
// uploadRate(), downloadRate(), bytesReceived(), bytesSent() and isConnected().
// Only the owner closes the descriptor: cancelNow() shuts the connection down
// so that a blocked read fails, and the owner closes it afterwards.
// Failures are returned as NNTPErr codes; nothing is thrown.
#pragma once

#include "Clock.h"
#include "NNTPErr.h"
#include "NNTPPeerCertificate.h"
#include "OpenSSLHandles.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NBMessageConsumer;
class NBNewsgroup;
class NBServer;
class NBMessageOverviewClient;
class NBNewsgroupListObserver;
class NBTranscript;
struct x509_store_ctx_st;

class NBTransferRateLimiter;
class NNTPSocket {
public:
    // The longest line readLine hands out whole; longer lines come in
    // pieces of this length.
    static constexpr int kBufferLength = 16384;
    // The receive buffer: room for at least kMinimumRead bytes per read
    // beside a partial line.
    static constexpr int kMinimumRead = 65536;
    static constexpr int kReceiveCapacity = 4 * kMinimumRead + kBufferLength;
    // The step in which a limited connection counts and holds back a run of lines.
    static constexpr size_t kLimitedStep = 1024;

    // A new, unconnected socket for the server.
    static std::shared_ptr<NNTPSocket> socketForServer(NBServer* server);

    NNTPSocket();
    ~NNTPSocket();
    NNTPSocket(const NNTPSocket&) = delete;
    NNTPSocket& operator=(const NNTPSocket&) = delete;

    // --- Opening, login, closing ---
    NNTPErr connect();
    NNTPErr connectToHost(const std::string& address, int port, bool useSSL);
    NNTPErr login();
    // password nullopt: no password known (nothing is sent for it).
    NNTPErr loginWithUsername(const std::string& username, const std::optional<std::string>& password);
    NNTPErr checkAuthentication(bool& loginRequired, const std::string& username,
                                const std::optional<std::string>& password);
    NNTPErr reconnect();
    void quit();
    void close();
    void cancel();
    void cancelNow();
    void setDecodeError();
    std::string shortStringForError(NNTPErr code) const;

    // --- Lines, data, rates, transcript ---
    // The line stays valid until the next read; the byte after it is 0.
    NNTPErr readLine(char*& line, int32_t& length, bool log);
    NNTPErr readLineWithoutLimit(char*& line, int32_t& length, bool log);
    // Received bytes not read yet, from a line start (nothing while a line
    // longer than kBufferLength is being handed out in pieces); valid until
    // the next read. An article reader offers them to its consumer whole.
    std::string_view bufferedLines() const;
    // Marks the first bytes of bufferedLines() read, counted and paced as
    // readLine() counts and paces lines.
    void skipBuffered(size_t bytes);
    // A reply that is not a status line (three digits, then a space or the
    // line end) is a protocol error: the connection is closed, since what
    // follows can no longer be framed, and the result is NNTPErrReadFailed
    // with statusMessage naming what arrived.
    NNTPErr readStatus(int& code);
    static bool isStatusLine(const char* line, int32_t length);
    // Ends the connection over a reply it cannot frame; see readStatus().
    NNTPErr protocolError(const char* line, int32_t length);
    // statusMessage() describes a protocol error (until the next read).
    bool hasProtocolError() const { return m_statusMessage.rfind(kProtocolErrorPrefix, 0) == 0; }
    static constexpr const char* kProtocolErrorPrefix = "Protocol error: ";
    // The last line handed out was a piece of a longer line, not its end.
    bool lastLineUnended() const { return m_lastLineUnended; }
    std::optional<std::string> readString();
    NNTPErr writeLine(std::string_view line);
    NNTPErr writeLineArgs(const char* format, ...) __attribute__((format(printf, 2, 3)));
    NNTPErr writeData(const void* bytes, size_t length);
    NNTPErr writeOnce(const void* bytes, size_t& length);
    void appendWriteTranscript(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendReadTranscript(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendWriteTranscriptLinesWritten(int count);
    void resetRateInterval();
    void updateTransferRates();
    double uploadRate();
    // 0 once nothing arrived for kSilentSeconds, whatever came before; bytes a rate
    // limit held back arrive when it lets them through, and a held connection is not silent.
    double downloadRate();
    static constexpr double kSilentSeconds = 10;
    void setBandwidthLimit(double bytesPerSecond);
    double bandwidthLimit() const { return m_bandwidthLimit.load(std::memory_order_relaxed); }
    // Reads are then held to the server's rate shared by all its connections
    // (set by the queue before the socket is used), instead of to this
    // connection's share.
    void setRateLimiter(std::shared_ptr<NBTransferRateLimiter> limiter) {
        m_rateLimiter = std::move(limiter);
    }

    // --- Commands ---
    NNTPErr tryOnce(const std::string& command, int& status);
    NNTPErr tryCommand(const std::string& command, int* status);
    NNTPErr selectNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup);
    std::vector<std::string> getMessageOverviewFormat();
    // A range longer than overviewRequestLength() goes out as several XOVER
    // commands, each written while the reply before it is still being read:
    // servers build a whole reply before sending any of it, so one request
    // for a large range leaves the reader idle until all of it is ready.
    NNTPErr getMessageOverviewsFromIndex(int64_t first, int64_t last, NBMessageOverviewClient& client);
    // Article numbers per XOVER; 0 asks for every range in one request.
    static constexpr int64_t kOverviewRequestLength = 10000;
    int64_t overviewRequestLength() const { return m_overviewRequestLength; }
    void setOverviewRequestLength(int64_t length) { m_overviewRequestLength = length; }
    NNTPErr getMessageIndex(int32_t index, bool withHeaders, NBMessageConsumer& consumer);
    NNTPErr getMessageId(std::string_view messageId, bool withHeaders, NBMessageConsumer& consumer);
    NNTPErr readMessageForConsumer(NBMessageConsumer& consumer);
    NNTPErr loadNewsgroupListWithObserver(NBNewsgroupListObserver& observer);
    std::optional<std::vector<std::string>> getNewNewsgroupsSince(std::time_t date);

    static const std::vector<std::string>& defaultOverviewFormat();
    // Checks done before a value goes into a command line.
    static bool isValidMessageId(std::string_view messageId);
    static bool isValidNewsgroupName(std::string_view name);

    // --- Properties ---
    NBServer* server() const { return m_server; }
    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    // Owner thread only.
    const std::string& statusMessage() const { return m_statusMessage; }
    int sock() const { return m_sock.load(); }
    bool isConnected() const { return m_sock.load() != -1 && !m_shutDown.load(); }
    // Whether the connection went to the address, port and TLS choice its
    // server names now, with the user name and trusted certificate it has now
    // (always for a socket without a server). Not while another thread uses it.
    bool servesCurrentAccount() const;
    int64_t bytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    int64_t bytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
    double lastActivityTime() const { return m_lastActivityTime.load(std::memory_order_relaxed); }
    double socketTimeout() const { return m_socketTimeout.load(std::memory_order_relaxed); }
    void setSocketTimeout(double seconds) { m_socketTimeout.store(seconds); }
    int connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    bool isBusy() const { return m_busyFlag.load(); }
    bool isCancelled() const { return m_cancelFlag.load(); }
    // The last TLS failure was a rejected certificate: trying again cannot help.
    bool certificateRejected() const { return m_certificateRejected; }
    // The server certificate that failed verification in the last TLS
    // handshake (also when a trusted fingerprint accepted it); nullopt when
    // it verified. Owner thread only.
    const std::optional<NNTPPeerCertificate>& rejectedCertificate() const { return m_rejectedCertificate; }
    // The SHA-256 fingerprint of the one certificate accepted although it
    // fails verification, for a socket made without a server (the server
    // check); a server's socket takes its server's on connect(). Empty: none.
    void setTrustedCertificate(std::string fingerprint) { m_trustedCertificate = std::move(fingerprint); }
    void setTranscript(std::shared_ptr<NBTranscript> transcript) { m_transcript = std::move(transcript); }
    const std::shared_ptr<NBTranscript>& transcript() const { return m_transcript; }
    // The clock of the activity times and rates (tests inject a manual one).
    void setClock(platform::Clock& clock) { m_clock = &clock; }

private:
    NNTPErr connectStage(const std::string& address, int port, bool anyFamily, int& lastErrno);
    bool connectStep(int fd, const void* addr, unsigned addrLength, int& err);
    NNTPErr openSSLConnection(const std::string& address, std::string& reason);
    static int verifyCertificate(int preverified, x509_store_ctx_st* context);
    std::string certificateFailure(long verifyResult) const;
    NNTPErr getMessage(const std::string& argument, bool withHeaders, NBMessageConsumer& consumer);
    NNTPErr readArticleLines(NBMessageConsumer& consumer, const std::string* resumeCommand);
    NNTPErr finishTransfer(int linesRead);
    NNTPErr getMessageOverviewRange(int64_t first, int64_t last, NBMessageOverviewClient& client);
    NNTPErr readMessageOverviewLines(NBMessageOverviewClient& client);
    NNTPErr waitFor(bool forWrite, double seconds);
    void closeDescriptor();
    // Busy scopes nest (the opening reads replies through the retry core).
    void setBusy(bool busy);
    struct BusyScope {
        explicit BusyScope(NNTPSocket& s) : socket(s) { socket.setBusy(true); }
        ~BusyScope() { socket.setBusy(false); }
        NNTPSocket& socket;
    };
    void setStatusMessageLatin1(const char* text, size_t length);
    // Holds reading back to the rate limit after bytes were read.
    void paceRead(int64_t bytes);
    void clearStatusMessage() {
        if (!m_statusMessage.empty())
            m_statusMessage.clear();
    }
    void transcriptLine(bool outgoing, std::string line);
    double now() const { return m_clock->now(); }

    NBServer* m_server = nullptr; // servers live for the whole process
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::atomic<int> m_sock{-1};
    nbnntp::SSLPtr m_ssl;
    nbnntp::SSLContextPtr m_sslContext;
    std::unique_ptr<char[]> m_buffer;
    int m_bufptr = 0;
    int m_lineptr = 0;
    // A line piece is ended by a zero byte written over the first byte of
    // what follows it; that byte is put back by the next read.
    int m_savedBytePosition = -1;
    char m_savedByte = 0;
    bool m_lastLineUnended = false;
    std::string m_statusMessage;
    std::atomic<int64_t> m_bytesReceived{0};
    std::atomic<int64_t> m_bytesSent{0};
    double m_intervalStart = 0;
    int64_t m_intervalBytesReceived = 0;
    int64_t m_intervalBytesSent = 0;
    // Until a second after resetRateInterval the rates are the averages since then.
    bool m_rateSettling = false;
    double m_settleStart = 0;
    int64_t m_settleBytesReceived = 0;
    int64_t m_settleBytesSent = 0;
    double m_lastReadTime = 0;
    double m_lastWriteTime = 0;
    double m_uploadRate = 0;
    double m_downloadRate = 0;
    std::atomic<double> m_bandwidthLimit{0};
    double m_sleepTime = 0;
    std::atomic<bool> m_cancelFlag{false};
    std::atomic<bool> m_busyFlag{false};
    std::atomic<bool> m_decodeErrorFlag{false};
    std::atomic<bool> m_shutDown{false};
    std::atomic<double> m_socketTimeout{60};
    int m_connectTimeout = 0;
    int64_t m_overviewRequestLength = kOverviewRequestLength;
    std::atomic<double> m_lastActivityTime{0};
    // When bytes last arrived: waiting for them counts as activity, but a
    // server that sends nothing has no rate.
    std::atomic<double> m_lastByteTime{0};
    // While a rate limit holds the reader back; bytes it lets through count as arriving.
    std::atomic<bool> m_heldByLimit{false};
    bool m_certificateRejected = false;
    std::string m_trustedCertificate;
    std::optional<NNTPPeerCertificate> m_rejectedCertificate;
    bool m_trustedCertificateAccepted = false;
    int m_reconnectDepth = 0;
    // Where connect() goes on a socket made without a server (the server check).
    std::string m_lastAddress;
    int m_lastPort = 0;
    bool m_lastUseSSL = false;
    std::string m_connectedUsername;
    int m_busyDepth = 0;
    std::shared_ptr<NBTranscript> m_transcript;
    std::shared_ptr<NBTransferRateLimiter> m_rateLimiter;
    platform::Clock* m_clock = &platform::Clock::system();
    // Guards the descriptor and TLS session against a concurrent cancelNow()
    // while the owner writes or changes its busy state.
    std::mutex m_ioMutex;
    // Held while the descriptor is closed or shut down, so cancelNow() never
    // acts on a number the owner has just closed. Taken after m_ioMutex.
    std::mutex m_fdMutex;
    // Guards the rate fields for readers on other threads.
    std::mutex m_rateMutex;
};
