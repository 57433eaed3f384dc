// SPDX-License-Identifier: MIT
// Base of the posts the item list shows: messages, threads, files and file
// groups. Built on the thread that owns the header database; a loader may
// refresh it in place while the main thread reads it, so every field is an
// atomic or guarded by the item's lock (getters return copies).
#pragma once

#include "NBDatabaseObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class NBListItem : public NBDatabaseObject {
public:
    // Seconds since 1970; none when unset.
    std::optional<double> postDate() const;
    void setPostDate(std::optional<double> date);
    NBRef<NBDatabaseObjectID> posterid() const;
    // The poster's row, without taking a reference to its identifier: the
    // posters' identifiers are shared by many items and threads.
    uint32_t posterRowid() const;
    void setPosterid(NBRef<NBDatabaseObjectID> posterid);
    // Subject of a message, name of a file or group; a thread answers its root's.
    virtual std::string name() const;
    // This item's own name (not a subclass's) into `into`, keeping its room.
    void copyOwnName(std::string& into) const;
    void setName(std::string name);

    int64_t sizeBytes() const { return m_sizeBytes.load(std::memory_order_relaxed); }
    void setSizeBytes(int64_t size) { m_sizeBytes.store(size, std::memory_order_relaxed); }
    // Rule score; lives only in memory.
    int64_t points() const { return m_points.load(std::memory_order_relaxed); }
    void setPoints(int64_t points) { m_points.store(points, std::memory_order_relaxed); }
    // 0xRRGGBB, 0 for none.
    uint32_t color() const { return m_color.load(std::memory_order_relaxed); }
    void setColor(uint32_t color) { m_color.store(color, std::memory_order_relaxed); }
    virtual bool read() const { return m_read.load(std::memory_order_relaxed); }
    void setRead(bool read) { m_read.store(read, std::memory_order_relaxed); }

    // Status code shown by the item list (1 unread, 2 partly unread, 3 read,
    // 4 replied, 5 complete, 6 missing parts, 9 downloaded, 13 complete group,
    // 14 incomplete group). The base class has none and answers -1.
    virtual int32_t status() const;

    // Same class, same newsgroup, same row id.
    bool isEqual(const NBDatabaseObject& other) const override;

protected:
    NBListItem() = default;

    mutable std::mutex m_mutex;
    // For a subclass reading several fields under one hold of m_mutex.
    const std::optional<double>& postDateWhileLocked() const { return m_postDate; }
    uint32_t posterRowidWhileLocked() const { return m_posterid ? m_posterid->rowid() : 0; }
    const std::string& nameWhileLocked() const { return m_name; }

private:
    std::optional<double> m_postDate;
    NBRef<NBDatabaseObjectID> m_posterid;
    std::string m_name;
    std::atomic<int64_t> m_sizeBytes{0};
    std::atomic<int64_t> m_points{0};
    std::atomic<uint32_t> m_color{0};
    std::atomic<bool> m_read{false};
};
