// SPDX-License-Identifier: MIT
// A private INN instance for the peer tests: innd (articles go in with
// IHAVE), a standalone nnrpd for reading, nnrpd with implicit TLS using a
// certificate for localhost/127.0.0.1, and one using a certificate for another
// host name, all on free loopback ports under a temporary folder. Readers log
// in as "reader" / "secret". Stopping ends the processes it started and
// removes the folder.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nntptest {

class INNServer {
public:
    INNServer() = default;
    ~INNServer();
    INNServer(const INNServer&) = delete;
    INNServer& operator=(const INNServer&) = delete;

    // Empty when it started, else why not (the tests then skip).
    std::string start();
    void stop();
    // Before start: the readers answer OVER from the overview alone, without
    // looking up each article in the spool first (as large servers do); for
    // measuring the client rather than the spool.
    void setReadersCheckArticles(bool check) { m_readersCheckArticles = check; }

    int readerPort() const { return m_readerPort; }
    int tlsPort() const { return m_tlsPort; }
    int otherNameTLSPort() const { return m_otherTLSPort; }
    // An nnrpd with implicit TLS and self-signed certificate 1 or 2 (both
    // for localhost/127.0.0.1, signed by no CA), started on first use; its
    // port, 0 when it did not start.
    int selfSignedTLSPort(int which);
    // The PEM file of self-signed certificate 1 or 2.
    std::string selfSignedCertificateFile(int which) const {
        return m_dir + "/tls/self" + std::to_string(which) + ".pem";
    }
    // Its SHA-256 fingerprint as the openssl tool computes it, lower-case hex.
    std::string selfSignedFingerprint(int which) const;
    // The CA that signed both test certificates.
    std::string caFile() const { return m_dir + "/tls/ca.pem"; }
    // The instance's folder; its inn.conf is etc/inn.conf (for rnews).
    const std::string& folder() const { return m_dir; }
    static constexpr const char* kGroup = "nimbrel.test";

    // Sends an article to innd with IHAVE; true when accepted.
    bool postArticle(const std::string& messageId, const std::string& subject, const std::string& body,
                     const std::string& newsgroups = kGroup);
    // Sends an article whose header lines (each ending in CR LF, Message-ID
    // and Path left out) the caller writes; true when accepted.
    bool postArticleWithHeaders(const std::string& messageId, const std::string& headers,
                                const std::string& body);
    // Creates a newsgroup on the running server; true when it exists.
    bool addGroup(const std::string& name);

private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& innConf);
    // Starts the daemon args(port) makes on a free loopback port, again on
    // another when it dies before listening; its port, or 0.
    int startOnFreePort(const std::function<std::vector<std::string>(int)>& args, const std::string& innConf);

    std::string m_dir;
    int m_innPort = 0;
    int m_readerPort = 0;
    int m_tlsPort = 0;
    int m_otherTLSPort = 0;
    int m_selfSignedPorts[2] = {0, 0};
    std::vector<pid_t> m_pids;
    bool m_readersCheckArticles = true;
};

} // namespace nntptest
