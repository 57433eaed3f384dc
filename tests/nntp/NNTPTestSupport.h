// SPDX-License-Identifier: MIT
// Shared pieces of the network tests: a consumer that records article lines,
// an overview client, a list observer, and a socket wired to a transcript
// recorder.
#pragma once

#include "NBMessageConsumer.h"
#include "NBMessageOverviewClient.h"
#include "NBNewsgroupListObserver.h"
#include "NBTranscript.h"
#include "NNTPSocket.h"

#include <functional>
#include <memory>
#include <string>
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

} // namespace nntptest
