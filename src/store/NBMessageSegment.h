// SPDX-License-Identifier: MIT
// One node of the MIME tree the article decoder builds for a fetched article:
// a part's type, file name, encodings, decoded bytes, own headers and sub-parts.
// The tree is owned downwards: a segment owns its sub-segments, which refer
// back to it weakly. Segments are made and filled by one thread (the decoder's);
// once handed on they are read without locks, so whoever shares one across
// threads must stop changing it first.
#pragma once

#include "NBTransferEncoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One header line: the name as written and the unfolded value.
struct NBMessageHeader {
    std::string name;
    std::string value;
    bool operator==(const NBMessageHeader&) const = default;
};

// Header lines in the order received; a name that occurs twice gives two entries.
using NBHeaderList = std::vector<NBMessageHeader>;

namespace store {
// The value of the first entry whose name matches without regard to ASCII case.
std::optional<std::string> headerNamed(const NBHeaderList& headers, std::string_view name);
} // namespace store

class NBMessageSegment : public std::enable_shared_from_this<NBMessageSegment> {
public:
    static std::shared_ptr<NBMessageSegment> segment() { return std::make_shared<NBMessageSegment>(); }

    const std::string& mimeType() const { return m_mimeType; }
    void setMimeType(std::string mimeType) { m_mimeType = std::move(mimeType); }
    const std::string& filename() const { return m_filename; }
    void setFilename(std::string filename) { m_filename = std::move(filename); }
    // Character set of a text part, a platform text-encoding value.
    uint64_t encoding() const { return m_encoding; }
    void setEncoding(uint64_t encoding) { m_encoding = encoding; }
    NBTransferEncoding transferEncoding() const { return m_transferEncoding; }
    void setTransferEncoding(NBTransferEncoding encoding) { m_transferEncoding = encoding; }
    bool formatFlowed() const { return m_formatFlowed; }
    void setFormatFlowed(bool flowed) { m_formatFlowed = flowed; }
    bool delSp() const { return m_delSp; }
    void setDelSp(bool delSp) { m_delSp = delSp; }

    const std::vector<uint8_t>& data() const { return m_data; }
    std::vector<uint8_t>& mutableData() { return m_data; }
    void setData(std::vector<uint8_t> data) { m_data = std::move(data); }

    const NBHeaderList& headers() const { return m_headers; }
    void setHeaders(NBHeaderList headers) { m_headers = std::move(headers); }
    std::optional<std::string> headerNamed(std::string_view name) const;

    // The enclosing multipart segment, or null (also once it has gone away).
    std::shared_ptr<NBMessageSegment> parentSegment() const { return m_parentSegment.lock(); }
    void setParentSegment(const std::shared_ptr<NBMessageSegment>& parent) { m_parentSegment = parent; }

    const std::vector<std::shared_ptr<NBMessageSegment>>& subsegments() const { return m_subsegments; }
    void setSubsegments(std::vector<std::shared_ptr<NBMessageSegment>> subsegments);
    // Appends child and makes this segment its parent: both links at once.
    // The segment must be owned by a shared_ptr.
    void addSubsegment(const std::shared_ptr<NBMessageSegment>& child);

private:
    std::string m_mimeType;
    std::string m_filename;
    uint64_t m_encoding = 0;
    NBTransferEncoding m_transferEncoding = NBTransferEncoding::None;
    bool m_formatFlowed = false;
    bool m_delSp = false;
    std::vector<uint8_t> m_data;
    NBHeaderList m_headers;
    std::weak_ptr<NBMessageSegment> m_parentSegment;
    std::vector<std::shared_ptr<NBMessageSegment>> m_subsegments;
};
