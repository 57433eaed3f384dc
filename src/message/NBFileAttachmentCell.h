// SPDX-License-Identifier: MIT
// A file attachment in the text: the icon of its type with the label
// "name (size)" below it, blue and underlined, truncated in the middle; the
// cell is at most 150 points wide. Made on the loading thread and then only
// read (drawn on the main thread, where the icon is looked up).
#pragma once

#include "NBAttachmentCell.h"

#include <cstdint>
#include <string>

class NBFileAttachmentCell : public NBAttachmentCell {
public:
    static constexpr double kMaxWidth = 150;

    void setFilename(std::string filename);
    // Also names the file by the path's last component when no name is set.
    void setFilePath(std::string path);
    void setSizeBytes(uint64_t size);
    const std::string& filename() const { return m_filename; }
    std::string filePath() const override { return m_filePath; }
    uint64_t sizeBytes() const { return m_sizeBytes; }
    const std::string& label() const { return m_label; }
    double width() const { return m_width; }

    QSizeF cellSize(double textWidth) const override;
    void draw(QPainter& painter, const QRectF& frame) const override;

private:
    void buildLabel();

    std::string m_filename;
    std::string m_filePath;
    uint64_t m_sizeBytes = 0;
    std::string m_label;
    double m_width = 4;
};
