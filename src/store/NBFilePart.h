// SPDX-License-Identifier: MIT
// One stored article of a multipart file: a plain value, not synchronised.
#pragma once

#include <cstdint>
#include <string>

// Carries what is needed to fetch one article and place it in its file: the Message-ID, the part
// number and the size, along with an index that starts at 0.
class NBFilePart {
public:
    NBFilePart() = default;
    NBFilePart(std::string messageid, int64_t index, int32_t partNumber, uint32_t sizeBytes)
        : m_index(index), m_partNumber(partNumber), m_messageid(std::move(messageid)),
          m_sizeBytes(sizeBytes) {}

    int64_t index() const { return m_index; }
    void setIndex(int64_t index) { m_index = index; }
    // From 1.
    int32_t partNumber() const { return m_partNumber; }
    void setPartNumber(int32_t partNumber) { m_partNumber = partNumber; }
    // Raw Message-ID bytes.
    const std::string& messageid() const { return m_messageid; }
    void setMessageid(std::string messageid) { m_messageid = std::move(messageid); }
    uint32_t sizeBytes() const { return m_sizeBytes; }
    void setSizeBytes(uint32_t sizeBytes) { m_sizeBytes = sizeBytes; }

    // Compares all four fields, so two parts with the same Message-ID but a different index or
    // size are not equal.
    bool operator==(const NBFilePart&) const = default;

private:
    int64_t m_index = 0;
    int32_t m_partNumber = 0;
    std::string m_messageid;
    uint32_t m_sizeBytes = 0;
};
