// SPDX-License-Identifier: MIT
#include "NBMessageSaver.h"

#include "Log.h"
#include "NNTPSocket.h"

#include <cerrno>
#include <cstring>

// Writes article lines through one stdio handle that stays open across articles until
// didFinishReceivingMessages gives it up. Failed steps meet in fail(), which stores the text and,
// when a socket was passed in, marks the connection. The calls at an article's start and at the
// end of the load have no socket, so a failure there shows only in error() and the log.
std::shared_ptr<NBMessageSaver> NBMessageSaver::messageSaverWithPath(std::string path) {
    return std::make_shared<NBMessageSaver>(std::move(path));
}

void NBMessageSaver::fail(std::string message, NNTPSocket* socket) {
    // Logged once: a replay from the cache would otherwise log every line.
    if (!m_error)
        platform::log(message);
    m_error = std::move(message);
    if (socket)
        socket->setDecodeError();
}

void NBMessageSaver::didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) {
    if (!m_file) {
        m_file.reset(std::fopen(m_path.c_str(), "wb"));
        if (!m_file) {
            fail(platform::formatString("Couldn't create file %s: %s", m_path.c_str(), std::strerror(errno)),
                 socket);
            return;
        }
    }
    // A zero or negative length writes just the line feed, so an empty line stays an empty line.
    size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    if ((size > 0 && std::fwrite(line, 1, size, m_file.get()) != size) ||
        std::fputc('\n', m_file.get()) == EOF) {
        fail(platform::formatString("Couldn't write to file %s: %s", m_path.c_str(), std::strerror(errno)),
             socket);
    }
}

void NBMessageSaver::didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) {
    (void)message;
    (void)part;
    // Before the first line no file is open, so no separator lands ahead of the first article.
    if (m_file && std::fputc('\n', m_file.get()) == EOF)
        fail(platform::formatString("Couldn't write to file %s: %s", m_path.c_str(), std::strerror(errno)),
             nullptr);
}

void NBMessageSaver::didFinishReceivingMessages(int32_t result) {
    (void)result;
    if (!m_file)
        return;
    // A full disk often shows only when the buffered rest is written.
    std::FILE* file = m_file.release();
    // release() has already emptied m_file, so its deleter can't close the handle a second time.
    if (std::fclose(file) != 0)
        fail(platform::formatString("Couldn't write to file %s: %s", m_path.c_str(), std::strerror(errno)),
             nullptr);
}
