// SPDX-License-Identifier: MIT
// Writes small RAR 4 archives for tests: entries stored without compression,
// Unix host attributes (so folders, links, devices and mode bits can be
// given), block headers with their CRCs, optionally as one volume of a set
// whose last entry goes on in the next volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RAR4TestArchive {
public:
    struct Entry {
        std::string name;
        std::string data;        // file contents, or a link's target
        uint32_t mode = 0;       // Unix st_mode with the type bits
        uint16_t flags = 0;      // extra file-header flags (0x04: encrypted)
        int64_t packedSize = -1; // stored size to claim, when not data.size()
    };

    void addFile(const std::string& name, const std::string& data, uint32_t mode = 0100644);
    void addFolder(const std::string& name);
    void addSymlink(const std::string& name, const std::string& target);
    void addEntry(Entry entry) { m_entries.push_back(std::move(entry)); }

    // The whole archive; with `continuesInNextVolume` it is the first volume
    // of a set and its last entry is split after this volume.
    std::vector<uint8_t> bytes(bool continuesInNextVolume = false) const;
    void writeTo(const std::string& path, bool continuesInNextVolume = false) const;

    // One stored file cut into `count` volumes named stem.partNN.rar (new
    // numbering, two digits) in `folder`, as a poster's release is; returns
    // the volume names in order. Each part carries the CRC of its own bytes,
    // the last one the CRC of the whole file.
    static std::vector<std::string> writeSplitFile(const std::string& folder, const std::string& stem,
                                                   const std::string& name, const std::string& data,
                                                   size_t count);

private:
    std::vector<Entry> m_entries;
};
