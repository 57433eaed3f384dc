// SPDX-License-Identifier: MIT
// An article being written: what the composer collects, what the post
// operation sends, and what is kept as a draft (the drafts are one keyed
// archive of an array of these). Identified by its UUID for its whole life:
// two objects with the same UUID are the same article. Shared through
// std::shared_ptr (copying an article is sharing it). Made and changed on the
// main thread; the post operation takes what it needs when it is made.
#pragma once

#include "NBStyledText.h"
#include "StringEncoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

struct NBRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const NBRect&) const = default;
};

class NBPostMessage {
public:
    // A new article with a fresh UUID, or with the given one; UTF-8 encoding.
    NBPostMessage();
    explicit NBPostMessage(std::string uuid);

    const std::string& uuid() const { return m_uuid; }
    const std::string& from() const { return m_from; }
    void setFrom(std::string from) { m_from = std::move(from); }
    const std::string& email() const { return m_email; }
    void setEmail(std::string email) { m_email = std::move(email); }
    const std::optional<std::string>& organization() const { return m_organization; }
    void setOrganization(std::optional<std::string> organization) {
        m_organization = std::move(organization);
    }
    const std::string& newsgroups() const { return m_newsgroups; }
    void setNewsgroups(std::string newsgroups) { m_newsgroups = std::move(newsgroups); }
    // Raw Message-ID bytes without angle brackets, oldest first.
    const std::optional<std::vector<std::string>>& referenceids() const { return m_referenceids; }
    void setReferenceids(std::optional<std::vector<std::string>> ids) { m_referenceids = std::move(ids); }
    const std::string& subject() const { return m_subject; }
    void setSubject(std::string subject) { m_subject = std::move(subject); }
    const std::optional<std::vector<std::string>>& headers() const { return m_headers; }
    void setHeaders(std::optional<std::vector<std::string>> headers) { m_headers = std::move(headers); }
    // The article keeps its own copy: later edits of the caller's text do not reach it.
    const std::shared_ptr<const util::NBStyledText>& body() const { return m_body; }
    void setBody(const util::NBStyledText& body) {
        m_body = std::make_shared<const util::NBStyledText>(body);
    }
    int32_t serverid() const { return m_serverid; }
    void setServerid(int32_t serverid) { m_serverid = serverid; }
    uint64_t encoding() const { return m_encoding; }
    void setEncoding(uint64_t encoding) { m_encoding = encoding; }
    bool useHTML() const { return m_useHTML; }
    void setUseHTML(bool useHTML) { m_useHTML = useHTML; }
    bool isDraft() const { return m_isDraft; }
    void setIsDraft(bool isDraft) { m_isDraft = isDraft; }
    const NBRect& windowFrame() const { return m_windowFrame; }
    void setWindowFrame(NBRect frame) { m_windowFrame = frame; }

    // Same article: same UUID, whatever else differs.
    bool isEqual(const NBPostMessage& other) const { return m_uuid == other.m_uuid; }
    std::size_t hash() const { return std::hash<std::string>()(m_uuid); }

    // Keys "uuid", "from", "email", "organization" (when set), "newsgroups",
    // "referenceids" (when set), "subject", "headers" (when set), "body",
    // "encoding", "isDraft", "windowFrame", "serverid". useHTML is not kept.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    // nullptr when the archive lacks the UUID or the body.
    static std::shared_ptr<NBPostMessage> initWithCoder(platform::KeyedUnarchiver& coder);

private:
    std::string m_uuid;
    std::string m_from;
    std::string m_email;
    std::optional<std::string> m_organization;
    std::string m_newsgroups;
    std::optional<std::vector<std::string>> m_referenceids;
    std::string m_subject;
    std::optional<std::vector<std::string>> m_headers;
    std::shared_ptr<const util::NBStyledText> m_body = std::make_shared<const util::NBStyledText>();
    int32_t m_serverid = 0;
    uint64_t m_encoding = platform::UTF8StringEncoding;
    bool m_useHTML = false;
    bool m_isDraft = false;
    NBRect m_windowFrame;
};
