// SPDX-License-Identifier: MIT
// Turns the composer's styled text into the body bytes of a post and the MIME
// header lines that describe them: format=flowed plain text with quote levels
// from paragraph indents, multipart/mixed with base64 attachments, or
// multipart/alternative with an HTML part (multipart/related with its
// pictures as cid: parts). Body lines end in a single line feed; the posting
// layer makes CR LF of them. Header lines handed back never hold CR or LF.
// Stateless apart from the text it was given; one thread at a time. Boundaries
// come from the process's random() generator, seeded at start-up.
#pragma once

#include "NBStyledText.h"
#include "StringEncoding.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class NBMIMEBodyWriter {
public:
    // MIME type for a lower-case file-name extension; empty when unknown. The
    // decoder's table is the full one; a small built-in table stands in.
    using MIMETypeResolver = std::function<std::string(std::string_view extension)>;

    // The styled text as an HTML document with its pictures.
    struct WebArchive {
        struct Resource {
            std::string url;
            std::string filename;
            std::string mimeType;
            std::string data;
        };
        std::string html; // bytes in textEncodingName
        std::string mimeType = "text/html";
        std::string textEncodingName;
        std::vector<Resource> subresources;
    };

    explicit NBMIMEBodyWriter(NBStyledText text, MIMETypeResolver resolver = {});

    std::string dataUsingEncoding(platform::StringEncoding encoding, std::vector<std::string>& headers,
                                  bool useHTML) const;
    std::string plainTextContentsUsingEncoding(platform::StringEncoding encoding, bool quoted,
                                               std::vector<std::string>& headers) const;
    std::string htmlContentsUsingEncoding(platform::StringEncoding encoding,
                                          std::vector<std::string>& headers) const;
    static std::string flowText(const NBStyledText& text, platform::StringEncoding encoding, bool quoted);
    // Base64 of the file; `headers` receives its three part header lines.
    std::string dataForAttachment(const NBFileWrapper& file, std::vector<std::string>& headers) const;
    bool isRichText() const;
    int quoteLevelAtLocation(std::size_t location) const { return quoteLevelAtLocation(m_text, location); }
    static int quoteLevelAtLocation(const NBStyledText& text, std::size_t location);

    WebArchive webArchive(platform::StringEncoding encoding) const;
    std::string mimeTypeForFileName(std::string_view filename) const;
    static std::string builtInMIMEType(std::string_view extension);
    // "--------------" and two zero-padded random values.
    static std::string makeBoundary();

    const NBStyledText& text() const { return m_text; }

private:
    NBStyledText m_text;
    MIMETypeResolver m_resolver;
};

} // namespace util
