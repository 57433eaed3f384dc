// SPDX-License-Identifier: MIT
// Shared pieces of the posting tests: a fake server that takes articles, an
// independent yEnc decoder with its own bitwise CRC-32, and upload items.
#pragma once

#include "FakeNNTPServer.h"
#include "NBUploadFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nntptest {

// Plays the server side of posting and checks the yEnc text that arrives. The handler from
// postingServer puts each finished article into a shared PostRecorder; a test copies them out with
// snapshot() and passes an article's lines to decodeYEnc, which undoes the encoding and compares a
// CRC-32 computed here with the one the article states. uploadItem makes the item to post. The
// mutex guards articles alone: the handler reads postReply and verdict without it, so set both
// before a connection can use them.
struct PostRecorder {
    std::mutex mutex;
    std::vector<std::vector<std::string>> articles; // lines as received, dot-stuffing kept
    std::function<std::string(int index)> verdict;  // reply to the article; "240 ok" when unset
    std::string postReply = "340 send article to be posted. End with <CR-LF>.<CR-LF>";
    std::vector<std::vector<std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return articles;
    }
};

inline FakeNNTPServer::Handler postingServer(std::shared_ptr<PostRecorder> recorder) {
    return [recorder](FakeConnection& c) {
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
            } else if (*line == "QUIT") {
                c.sendLine("205 bye");
                return;
            } else if (*line == "POST") {
                c.sendLine(recorder->postReply);
                // A reply that does not begin with 340 refuses the post: no article follows, and
                // the next line is read as a command.
                if (recorder->postReply.rfind("340", 0) != 0)
                    continue;
                std::vector<std::string> article;
                bool ended = false;
                while (auto l = c.readLine()) {
                    if (*l == ".") {
                        ended = true;
                        break;
                    }
                    article.push_back(*l);
                }
                // Input ran out before the lone dot, so the partial article is neither stored nor
                // answered.
                if (!ended)
                    return;
                int index;
                {
                    // The lock ends before verdict runs, so a verdict may call snapshot() without
                    // deadlock. The index is zero-based: the first article gets 0.
                    std::lock_guard lock(recorder->mutex);
                    recorder->articles.push_back(article);
                    index = static_cast<int>(recorder->articles.size()) - 1;
                }
                c.sendLine(recorder->verdict ? recorder->verdict(index) : "240 article posted ok");
            } else {
                c.sendLine("500 unknown command");
            }
        }
    };
}

inline uint32_t bitwiseCRC32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in just when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One yEnc part read from an article's lines (dot-stuffing undone).
struct YEncPart {
    std::string begin, part, end; // the keyword lines
    std::string data;
    bool crcMatches = false;
    int maxLineLength = 0;
};

inline std::optional<std::string> keyword(const std::string& line, const std::string& key) {
    // The leading space keeps "crc32" from matching inside "pcrc32=".
    std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t start = at + key.size() + 2;
    // A name may contain spaces, so it runs to the end of the line; other values stop at the next
    // space.
    if (key == "name")
        return line.substr(start);
    return line.substr(start, line.find(' ', start) - start);
}

// Gives nothing when the =ybegin or =yend line is missing. A wrong checksum still returns the
// part, with crcMatches false.
inline std::optional<YEncPart> decodeYEnc(const std::vector<std::string>& lines) {
    YEncPart part;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind("=ybegin ", 0) != 0)
        ++i;
    if (i == lines.size())
        return std::nullopt;
    part.begin = lines[i++];
    if (i < lines.size() && lines[i].rfind("=ypart ", 0) == 0)
        part.part = lines[i++];
    for (; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (line.rfind("..", 0) == 0)
            line.erase(0, 1);
        if (line.rfind("=yend ", 0) == 0) {
            part.end = line;
            break;
        }
        // Measured after the stuffed dot is gone but before escapes are undone, so an escaped byte
        // counts as two characters.
        part.maxLineLength = std::max(part.maxLineLength, static_cast<int>(line.size()));
        for (std::size_t k = 0; k < line.size(); ++k) {
            auto c = static_cast<unsigned char>(line[k]);
            // An escaped character loses 64 before the usual 42: "=}" is 125 - 64 = 61, then 61 -
            // 42 = 19. An "=" that ends the line is decoded as a plain character.
            if (c == '=' && k + 1 < line.size())
                c = static_cast<unsigned char>(static_cast<unsigned char>(line[++k]) - 64);
            part.data += static_cast<char>(static_cast<unsigned char>(c - 42));
        }
    }
    if (part.end.empty())
        return std::nullopt;
    // With a =ypart line the part's own checksum is pcrc32. The comparison is by text, so it needs
    // eight lower-case digits with leading zeros.
    auto crc = keyword(part.end, part.part.empty() ? "crc32" : "pcrc32");
    char want[16];
    std::snprintf(want, sizeof want, "%08x", bitwiseCRC32(part.data));
    part.crcMatches = crc && *crc == want;
    return part;
}

inline std::shared_ptr<NBUploadFile> uploadItem(const std::string& path, const std::string& name,
                                                int64_t offset, uint32_t length) {
    auto item = std::make_shared<NBUploadFile>();
    item->setPath(path);
    item->setName(name);
    item->setDescriptionText("Test upload - \"" + name + "\" yEnc");
    item->setFrom("Up Loader");
    item->setEmail("up@example.test");
    item->setNewsgroupNames({"nimbrel.test"});
    item->setStartOffset(offset);
    item->setSegmentLength(length);
    item->setBytesTotal(length);
    item->setStringEncoding(4);
    return item;
}

} // namespace nntptest
