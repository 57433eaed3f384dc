// SPDX-License-Identifier: MIT
#include "NBFile.h"

#include "FileNameOrdering.h"
#include "NBMessage.h"

#include <Log.h>

#include <algorithm>

namespace {
// Subjects come from outside: a huge announced count must not allocate
// millions of empty slots.
constexpr int32_t kMaxPartNumber = 1000000;
// States of a slot in NBFile::m_written.
constexpr uint8_t kUnwritten = 0;
// The part was handed out by takeUnwrittenParts() and is skipped by later calls.
constexpr uint8_t kWritten = 1;
// Kept apart from kUnwritten because the part's number already has a row, which the store must
// update.
constexpr uint8_t kReplaced = 2;
} // namespace

NBRef<NBFile> NBFile::file() {
    return NBRef<NBFile>(new NBFile());
}

// The article becomes part 1 of a list with one slot. No slot is missing then, so addPart() also
// marks the file as complete.
NBRef<NBFile> NBFile::fileWithMessage(const NBMessage& message) {
    NBRef<NBFile> f = file();
    f->setName(message.subject());
    f->addPart(message.messageid(), message.index(), 1, uint32_t(message.sizeBytes()));
    return f;
}

// m_group is a plain pointer that the group clears when it lets go of the file. If it is still set
// here, the group may still refer to a file that is being destroyed.
NBFile::~NBFile() {
    if (m_group)
        platform::conditionFailed("group should have been cleared before dealloc");
}

int32_t NBFile::missingPartCount() const {
    std::lock_guard lock(m_mutex);
    return m_missingPartCount;
}

NBFileGroup* NBFile::group() const {
    std::lock_guard lock(m_mutex);
    return m_group;
}

void NBFile::setGroup(NBFileGroup* group) {
    std::lock_guard lock(m_mutex);
    m_group = group;
}

std::string NBFile::groupedName() const {
    std::lock_guard lock(m_mutex);
    return m_groupedName;
}

void NBFile::setGroupedName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_groupedName = std::move(name);
}

std::string NBFile::type() const {
    std::lock_guard lock(m_mutex);
    return m_type;
}

void NBFile::setType(std::string type) {
    std::lock_guard lock(m_mutex);
    m_type = std::move(type);
}

// Returns a copy, so the caller can walk it without the lock and doesn't see parts added later.
std::vector<NBFile::Slot> NBFile::parts() const {
    std::lock_guard lock(m_mutex);
    return m_parts;
}

bool NBFile::hasAnyPart() const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_parts.begin(), m_parts.end(), [](const Slot& slot) { return slot.has_value(); });
}

// Counting comes before the lock because the list is still the caller's private copy. List,
// missing count and written states then change together, so other threads never see a count that
// belongs to another list.
void NBFile::setParts(std::vector<Slot> parts) {
    int32_t missing = 0;
    for (const Slot& slot : parts)
        if (!slot)
            ++missing;
    std::lock_guard lock(m_mutex);
    m_parts = std::move(parts);
    m_missingPartCount = missing;
    m_written.clear();
}

// Hands out each part once. With slot 1 written, slot 2 empty and slot 3 replaced, the result
// holds only part 3, flagged as replacing a written one, and a slotCount of 3.
NBFile::PartsToWrite NBFile::takeUnwrittenParts() {
    PartsToWrite out;
    // Size and state before the parts: a part another thread adds in
    // between is taken now, and the size that counts it goes with the file's
    // next store, as the part's arrival asks for one.
    out.sizeBytes = sizeBytes();
    out.complete = isComplete();
    std::lock_guard lock(m_mutex);
    out.slotCount = m_parts.size();
    // New slots start as unwritten while existing states are kept. addPart() can lengthen m_parts
    // without touching m_written, so the sizes must be matched before the loop indexes both.
    m_written.resize(m_parts.size(), kUnwritten);
    for (size_t i = 0; i < m_parts.size(); ++i) {
        // An empty slot is passed over without a change of state, so a part that arrives there
        // later is still handed out.
        if (!m_parts[i] || m_written[i] == kWritten)
            continue;
        out.parts.push_back({*m_parts[i], m_written[i] == kReplaced});
        m_written[i] = kWritten;
    }
    return out;
}

NBRef<NBDatabaseObjectID> NBFile::threadid() const {
    std::lock_guard lock(m_mutex);
    return m_threadid;
}

void NBFile::setThreadid(NBRef<NBDatabaseObjectID> threadid) {
    // Declared before the lock, so it is destroyed after the lock is released. If this was the
    // last reference, the old identifier is freed outside the mutex.
    NBRef<NBDatabaseObjectID> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_threadid, std::move(threadid));
}

int64_t NBFile::minidx() const {
    std::lock_guard lock(m_mutex);
    return m_minidx;
}
void NBFile::setMinidx(int64_t index) {
    std::lock_guard lock(m_mutex);
    m_minidx = index;
}
int64_t NBFile::maxidx() const {
    std::lock_guard lock(m_mutex);
    return m_maxidx;
}
void NBFile::setMaxidx(int64_t index) {
    std::lock_guard lock(m_mutex);
    m_maxidx = index;
}

NBFile::Crossposts NBFile::crossposts() const {
    std::lock_guard lock(m_mutex);
    return m_crossposts;
}

void NBFile::addCrossposts(const Crossposts& crossposts) {
    std::lock_guard lock(m_mutex);
    for (const auto& [group, index] : crossposts) {
        auto it = m_crossposts.find(group);
        if (it == m_crossposts.end())
            m_crossposts.emplace(group, index);
        else if (it->second < index)
            it->second = index;
    }
}

// Places a part by its number, growing the list as needed. Part 3 added to an empty file creates
// two empty slots, so the missing count is 2; parts 1 and 2 then bring it to 1 and 0. Only slots
// in the list count as missing, so announced parts beyond its end need slots set up through
// setParts().
void NBFile::addPart(std::string messageid, int64_t index, int32_t partNumber, uint32_t sizeBytes) {
    // Number 0 would wrap around to a huge slot index below.
    if (partNumber < 1) {
        platform::conditionFailed("part numbers start at 1");
        return;
    }
    if (partNumber > kMaxPartNumber) {
        platform::conditionFailed("part number beyond the supported count");
        return;
    }
    const size_t slot = size_t(partNumber) - 1;
    // Signed and 64 bits wide because a replacement may be smaller: 500 bytes in place of 700 give
    // -200. The size thus counts each part number once, however often it arrives.
    int64_t delta = sizeBytes;
    bool complete;
    {
        std::lock_guard lock(m_mutex);
        if (slot < m_parts.size()) {
            if (m_parts[slot])
                delta -= m_parts[slot]->sizeBytes();
            else
                --m_missingPartCount;
        }
        // Only a written part becomes replaced. One not yet handed out stays unwritten, since it
        // has no row to update.
        if (slot < m_written.size() && m_written[slot] == kWritten)
            m_written[slot] = kReplaced;
        // 0 stands for "not set yet" in both bounds, so the first part sets them whatever its
        // index.
        if (m_minidx == 0 || m_minidx > index)
            m_minidx = index;
        if (m_maxidx == 0 || m_maxidx < index)
            m_maxidx = index;
        // Fills the gap up to the new part and counts each added slot as missing. The part's own
        // slot is not created here, so it never enters the count.
        while (m_parts.size() < slot) {
            m_parts.emplace_back();
            ++m_missingPartCount;
        }
        NBFilePart part(std::move(messageid), index, partNumber, sizeBytes);
        if (m_parts.size() == slot)
            m_parts.emplace_back(std::move(part));
        else
            m_parts[slot] = std::move(part);
        complete = m_missingPartCount == 0;
    }
    setSizeBytes(this->sizeBytes() + delta);
    // The flag is only ever raised here; a part that leaves gaps doesn't take it back.
    if (complete)
        setIsComplete(true);
}

int32_t NBFile::status() const {
    return isComplete() ? 5 : 6;
}

int NBFile::compare(const NBFile& other) const {
    return store::compareFileNames(name(), other.name());
}

int NBFile::tailCompare(const NBFile& other) const {
    return store::tailCompareFileNames(name(), other.name());
}

// The context argument is ignored; the order depends on the two names alone.
int compareFiles(const NBFile& a, const NBFile& b, void*) {
    return a.compare(b);
}
