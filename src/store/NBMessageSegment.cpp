// SPDX-License-Identifier: MIT
#include "NBMessageSegment.h"

namespace {

// Only A to Z are folded, by adding 32, so 'S' (83) matches 's' (115). Bytes from 0x80 up must be
// identical, whatever the locale.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> store::headerNamed(const NBHeaderList& headers, std::string_view name) {
    for (const NBMessageHeader& header : headers) {
        if (equalsIgnoringAsciiCase(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

std::optional<std::string> NBMessageSegment::headerNamed(std::string_view name) const {
    // The qualifier is needed because, inside the class, the one-argument member hides the free
    // function.
    return store::headerNamed(m_headers, name);
}

// Leaves every parent link as it was, unlike addSubsegment.
void NBMessageSegment::setSubsegments(std::vector<std::shared_ptr<NBMessageSegment>> subsegments) {
    m_subsegments = std::move(subsegments);
}

void NBMessageSegment::addSubsegment(const std::shared_ptr<NBMessageSegment>& child) {
    if (!child)
        return;
    // Throws bad_weak_ptr if no shared_ptr owns this segment; coming before the append, it then
    // leaves the list unchanged.
    child->setParentSegment(shared_from_this());
    m_subsegments.push_back(child);
}
