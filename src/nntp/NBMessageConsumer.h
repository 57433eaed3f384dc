// SPDX-License-Identifier: MIT
// The article-line interface. The connection's article readers and the article
// cache feed every adopter the same way: one call per line, framed by the
// optional article and load calls. Adopters: the article decoder, the raw
// message saver, the newsgroup-download operation. An adopter is used by one
// thread at a time (the thread running the load); calls never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class NBMessage;
class NNTPSocket;

// What a consumer took of raw article data: whole lines only.
struct NBRawBodyResult {
    size_t consumed = 0;
    // The article's closing "." line was among them.
    bool terminated = false;
};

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

    // Whether the next lines may come as received, several at once, through
    // didReceiveRawBody(). Asked before each run of lines; a consumer that
    // needs every line on its own answers false (the default).
    virtual bool acceptsRawBody() const { return false; }

    // Received article data from a line start, as the server sent it: lines
    // end in LF (with or without CR), dot-stuffing not yet undone, the last
    // line possibly partial. The consumer takes whole lines from the start,
    // with the same effect as each line through didReceiveMessageLine(), and
    // stops before a line it wants on its own or after the closing "." line.
    virtual NBRawBodyResult didReceiveRawBody(const char* data, size_t length, NNTPSocket* socket) {
        (void)data;
        (void)length;
        (void)socket;
        return {};
    }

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
