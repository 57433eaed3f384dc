// SPDX-License-Identifier: MIT
// A multipart binary: its parts (a slot per announced part, empty while the
// part is missing), its file group and the thread that discusses it.
// Thread safety as NBListItem. moveFileToTrash touches only the file system.
#pragma once

#include "NBFilePart.h"
#include "NBListItem.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBFileGroup;
class NBMessage;
class NBNewsgroup;

class NBFile : public NBListItem {
public:
    using Slot = std::optional<NBFilePart>; // empty: the part is missing
    using Crossposts = std::map<std::shared_ptr<NBNewsgroup>, int64_t>;

    static NBRef<NBFile> file();
    // A one-part file carrying a message's article, to save its attachment.
    static NBRef<NBFile> fileWithMessage(const NBMessage& message);

    int32_t totalPartCount() const { return m_totalPartCount.load(std::memory_order_relaxed); }
    void setTotalPartCount(int32_t count) { m_totalPartCount.store(count, std::memory_order_relaxed); }
    int32_t missingPartCount() const;
    // The group holding this file; the group clears it when it lets go.
    NBFileGroup* group() const;
    void setGroup(NBFileGroup* group);
    std::string groupedName() const;
    void setGroupedName(std::string name);
    std::string type() const;
    void setType(std::string type);
    std::vector<Slot> parts() const;
    // Whether any slot holds a part, without copying the list.
    bool hasAnyPart() const;
    // Takes the list; the missing count becomes its number of empty slots.
    // No part of the new list counts as written.
    void setParts(std::vector<Slot> parts);
    // A part not written to the header database yet, and whether it takes
    // the place of a written part of its number (whose row it then updates).
    struct UnwrittenPart {
        NBFilePart part;
        bool replacesWritten = false;
    };
    // What a store of the file writes: the parts added since the last call
    // (all of them at the first), the length of the list, the size and the
    // state. The parts count as written from then on, until a later part of
    // the same number replaces one.
    struct PartsToWrite {
        std::vector<UnwrittenPart> parts;
        size_t slotCount = 0;
        int64_t sizeBytes = 0;
        bool complete = false;
    };
    PartsToWrite takeUnwrittenParts();
    NBRef<NBDatabaseObjectID> threadid() const;
    void setThreadid(NBRef<NBDatabaseObjectID> threadid);
    int64_t minidx() const;
    void setMinidx(int64_t index);
    int64_t maxidx() const;
    void setMaxidx(int64_t index);
    Crossposts crossposts() const;
    // The larger article number wins for a newsgroup already present.
    void addCrossposts(const Crossposts& crossposts);
    bool isComplete() const { return m_isComplete.load(std::memory_order_relaxed); }
    void setIsComplete(bool complete) { m_isComplete.store(complete, std::memory_order_relaxed); }
    bool isDownloaded() const { return m_isDownloaded.load(std::memory_order_relaxed); }
    void setIsDownloaded(bool downloaded) { m_isDownloaded.store(downloaded, std::memory_order_relaxed); }

    void addPart(std::string messageid, int64_t index, int32_t partNumber, uint32_t sizeBytes);

    int32_t status() const override;
    // Natural order of the names, and order from the names' ends.
    int compare(const NBFile& other) const;
    int tailCompare(const NBFile& other) const;

    // Moves the file to the trash of the volume holding it (freedesktop trash
    // layout); answers the new path, or nothing when it could not be moved.
    static std::optional<std::string> moveFileToTrash(const std::string& path);

protected:
    NBFile() = default;
    ~NBFile() override;

private:
    std::atomic<int32_t> m_totalPartCount{0};
    int32_t m_missingPartCount = 0;
    NBFileGroup* m_group = nullptr;
    std::string m_groupedName;
    std::string m_type;
    std::vector<Slot> m_parts;
    // Per slot: kUnwritten, kWritten or kReplaced (written, then replaced).
    std::vector<uint8_t> m_written;
    NBRef<NBDatabaseObjectID> m_threadid;
    int64_t m_minidx = 0;
    int64_t m_maxidx = 0;
    Crossposts m_crossposts;
    std::atomic<bool> m_isComplete{false};
    std::atomic<bool> m_isDownloaded{false};
};

// Sort comparison for lists of files by name.
int compareFiles(const NBFile& a, const NBFile& b, void* context);
