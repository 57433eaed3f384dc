// SPDX-License-Identifier: MIT
// Shared pieces of the network tests: a consumer that records article lines,
// an overview client, a list observer, a socket wired to a transcript
// recorder, and settings of a test's own standing in for the standard ones.
#pragma once

#include "NBMessageConsumer.h"
#include "NBMessageOverviewClient.h"
#include "NBNewsgroupListObserver.h"
#include "NBTranscript.h"
#include "NNTPSocket.h"
#include "UserDefaults.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace nntptest {

// Stands in for the article decoder: keeps the lines it is given and can act
// on the socket at a chosen line (cancel, report a decoding error).
class RecordingConsumer : public NBMessageConsumer {
public:
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override {
        lines.emplace_back(line, static_cast<size_t>(length));
        if (onLine)
            onLine(static_cast<int>(lines.size()), socket);
    }
    std::vector<std::string> lines;
    std::function<void(int, NNTPSocket*)> onLine;
};

class RecordingOverviewClient : public NBMessageOverviewClient {
public:
    void socketDidReceiveMessageOverview(NNTPSocket&, const char* line, int32_t length) override {
        lines.emplace_back(line, static_cast<size_t>(length));
    }
    std::vector<std::string> lines;
};

class RecordingListObserver : public NBNewsgroupListObserver {
public:
    void addNewsgroup(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct RecordedSocket {
    std::shared_ptr<NBTranscriptRecorder> recorder = std::make_shared<NBTranscriptRecorder>();
    std::shared_ptr<NNTPSocket> socket = std::make_shared<NNTPSocket>();
    RecordedSocket() { socket->setTranscript(std::make_shared<NBTranscript>(recorder)); }
};

// Settings in a temporary file of their own, the process's standard settings
// while alive; the earlier standard ones come back and the file goes after,
// also when the test stops early.
class ScopedStandardDefaults {
public:
    ScopedStandardDefaults()
        : m_path(temporaryFile()), m_defaults(m_path),
          m_previous(platform::UserDefaults::setStandard(&m_defaults)) {}
    ~ScopedStandardDefaults() {
        platform::UserDefaults::setStandard(m_previous);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    ScopedStandardDefaults(const ScopedStandardDefaults&) = delete;
    ScopedStandardDefaults& operator=(const ScopedStandardDefaults&) = delete;

    // Whether the temporary file could be made.
    bool isReady() const { return !m_path.empty(); }
    platform::UserDefaults& defaults() { return m_defaults; }

private:
    static std::string temporaryFile() {
        char path[] = "/tmp/nb-nntp-defaults-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0)
            return {};
        ::close(fd);
        return path;
    }

    std::string m_path;
    platform::UserDefaults m_defaults;
    platform::UserDefaults* m_previous;
};

} // namespace nntptest
