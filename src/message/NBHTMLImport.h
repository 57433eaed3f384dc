// SPDX-License-Identifier: MIT
// HTML parts of an article into styled text, through a QTextDocument that
// loads nothing by itself: no network, no files, no data: URLs. The only
// pictures shown are the article's own parts, handed in by Content-ID and
// referred to as "cid:" URLs. Fonts follow the message font: nothing smaller
// than its size, and a page that mixes fonts is shown in it.
// Any thread (one import per call); the pictures become image cells.
#pragma once

#include "NBStyledText.h"

#include <QImage>

#include <map>
#include <memory>
#include <string>
#include <vector>

class NBAttachmentCell;

namespace message {

struct HTMLImport {
    util::NBStyledText text;
    // The cells of the pictures in the text, by the attachment they stand for.
    std::vector<std::pair<std::shared_ptr<const util::NBFileWrapper>, std::shared_ptr<NBAttachmentCell>>>
        cells;
};

// `html` is UTF-8; `related` maps Content-IDs (without angle brackets) to pictures.
HTMLImport importHTML(const std::string& html, const std::map<std::string, QImage>& related,
                      const util::NBTextFont& messageFont);

} // namespace message
