// SPDX-License-Identifier: MIT
// The article-line interface. The connection's article readers and the article
// cache feed every adopter the same way: one call per line, framed by the
// optional article and load calls. Adopters: the article decoder, the raw
// message saver, the newsgroup-download operation. An adopter is used by one
// thread at a time (the thread running the load); calls never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class NBMessage;
class NNTPSocket;

class NBMessageConsumer {
public:
    virtual ~NBMessageConsumer() = default;

    // The raw article received since the last article end, each line followed
    // by CR LF, handed over and forgotten: a second call gives an empty vector.
    // Adopters that keep no copy return an empty vector.
    virtual std::vector<uint8_t> messageData() = 0;

    // One article line: CR LF removed, a leading ".." reduced to ".", the final
    // "." withheld; not NUL-terminated. socket is the connection the line came
    // from, or nullptr when the article cache replays it. An adopter that cannot
    // decode the article may call setDecodeError() on that socket.
    virtual void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) = 0;

    // Before each article. message is null in file downloads. Part 1: the
    // article comes with its header block; a larger part is a continuation body
    // without headers.
    virtual void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) {
        (void)message;
        (void)part;
    }

    // After each article, with the article's NNTPErr code.
    virtual void didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) {
        (void)message;
        (void)result;
    }

    // Once at the end of a load, with the last NNTPErr code (0 when it succeeded).
    virtual void didFinishReceivingMessages(int32_t result) { (void)result; }
};
