// SPDX-License-Identifier: MIT
// A fetched article as a whole, beyond its overview line: its header lines,
// the text encoding it is shown in, its newsgroups, the sender's display name
// and the top-level MIME segments of its body. A plain value filled by one
// thread and read afterwards; not synchronised.
#pragma once

#include "NBMessageSegment.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NBMessageData {
public:
    const NBHeaderList& headers() const { return m_headers; }
    void setHeaders(NBHeaderList headers) { m_headers = std::move(headers); }
    std::optional<std::string> headerNamed(std::string_view name) const {
        return store::headerNamed(m_headers, name);
    }

    uint64_t encoding() const { return m_encoding; }
    void setEncoding(uint64_t encoding) { m_encoding = encoding; }

    const std::vector<std::string>& newsgroups() const { return m_newsgroups; }
    void setNewsgroups(std::vector<std::string> newsgroups) { m_newsgroups = std::move(newsgroups); }

    const std::string& fromName() const { return m_fromName; }
    void setFromName(std::string fromName) { m_fromName = std::move(fromName); }

    const std::vector<std::shared_ptr<NBMessageSegment>>& segments() const { return m_segments; }
    void setSegments(std::vector<std::shared_ptr<NBMessageSegment>> segments) {
        m_segments = std::move(segments);
    }

private:
    NBHeaderList m_headers;
    uint64_t m_encoding = 0;
    std::vector<std::string> m_newsgroups;
    std::string m_fromName;
    std::vector<std::shared_ptr<NBMessageSegment>> m_segments;
};
