// SPDX-License-Identifier: MIT
// The message consumer that writes the raw lines of the articles it receives
// into one file, undecoded: each line followed by a line feed, articles
// separated by one empty line. The file is created (replacing an old one) when
// the first line arrives and closed when the saver goes away.
// Serves one load and is fed on that load's thread. A file that cannot be
// created or written is reported: error() says why, it is logged, and the
// connection is told to stop with a decoding error so the load does not end
// as a success.
#pragma once

#include "NBMessageConsumer.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class NBMessageSaver : public NBMessageConsumer {
public:
    static std::shared_ptr<NBMessageSaver> messageSaverWithPath(std::string path);

    explicit NBMessageSaver(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }
    void setPath(std::string path) { m_path = std::move(path); }
    // The last failure to create or write the file; no value when all went well.
    const std::optional<std::string>& error() const { return m_error; }

    // The saver keeps no copy of the article.
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override;
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) override;
    // Closes the file, so it is whole on disk when the load reports its end
    // (the operation, and with it the saver, may live on in a transfer list).
    void didFinishReceivingMessages(int32_t result) override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void fail(std::string message, NNTPSocket* socket);

    std::string m_path;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::optional<std::string> m_error;
};
