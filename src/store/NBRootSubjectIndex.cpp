// SPDX-License-Identifier: MIT
#include "NBRootSubjectIndex.h"

#include "NBKeptPerFile.h"

#include <algorithm>
#include <iterator>

namespace {

// A few newsgroups loaded one after another keep theirs; each costs about
// 24 bytes per root message.
constexpr size_t kKeptIndexes = 4;

using Registry = NBKeptPerFile<NBRootSubjectIndex, NBRootSubjectIndex::FileState, kKeptIndexes>;

} // namespace

uint64_t NBRootSubjectIndex::subjectHash(std::string_view subject) {
    // FNV-1a, 64-bit.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : subject) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void NBRootSubjectIndex::add(std::string_view subject, uint32_t rowid, double postdate) {
    m_added.push_back({subjectHash(subject), rowid, postdate});
}

void NBRootSubjectIndex::remove(uint32_t rowid) {
    m_removed[rowid] = true;
}

void NBRootSubjectIndex::sortAdded() {
    if (m_addedSorted >= m_added.size())
        return;
    const auto middle = m_added.begin() + std::ptrdiff_t(m_addedSorted);
    std::sort(middle, m_added.end(), RootOrder{});
    // Merged into an array kept from load to load: std::inplace_merge takes
    // a buffer of fresh memory each time, whose pages each fault in.
    m_merged.clear();
    m_merged.reserve(m_added.size());
    std::merge(m_added.begin(), middle, middle, m_added.end(), std::back_inserter(m_merged), RootOrder{});
    m_added.swap(m_merged);
    m_addedSorted = m_added.size();
}

void NBRootSubjectIndex::prepare() {
    auto removed = [this](const Root& r) { return m_removed.count(r.rowid) != 0; };
    if (!m_removed.empty()) {
        // A pass removes mostly the roots its own load added: the prepared
        // roots, a whole file's, are walked only when one of them can be
        // among the removed.
        bool removesPrepared = false;
        for (const auto& entry : m_removed)
            if (entry.first <= m_highestPrepared) {
                removesPrepared = true;
                break;
            }
        if (removesPrepared)
            m_roots.erase(std::remove_if(m_roots.begin(), m_roots.end(), removed), m_roots.end());
        // Removing keeps the order: the sorted ones left stay first.
        const auto sorted = m_added.begin() + std::ptrdiff_t(m_addedSorted);
        m_addedSorted -= size_t(std::count_if(m_added.begin(), sorted, removed));
        m_added.erase(std::remove_if(m_added.begin(), m_added.end(), removed), m_added.end());
        m_removed.clear();
    }
    if (m_added.empty())
        return;
    sortAdded();
    for (const Root& r : m_added)
        m_highestPrepared = std::max(m_highestPrepared, r.rowid);
    // Merged from the back into the room after the prepared roots: no
    // buffer of fresh memory (std::inplace_merge takes one each time), and
    // the array grows only as a vector does.
    const size_t prepared = m_roots.size();
    m_roots.resize(prepared + m_added.size());
    auto out = m_roots.end();
    auto fromPrepared = m_roots.begin() + std::ptrdiff_t(prepared);
    for (auto fromAdded = m_added.end(); fromAdded != m_added.begin();) {
        if (fromPrepared != m_roots.begin() && RootOrder{}(*(fromAdded - 1), *(fromPrepared - 1)))
            *--out = *--fromPrepared;
        else
            *--out = *--fromAdded;
    }
    // The added ones' room stays for the next load's.
    m_added.clear();
    m_addedSorted = 0;
}

uint32_t NBRootSubjectIndex::latestBefore(uint64_t hash, long double before,
                                          const std::function<bool(uint32_t)>& accept) const {
    auto first = std::lower_bound(m_roots.begin(), m_roots.end(), hash,
                                  [](const Root& r, uint64_t h) { return r.hash < h; });
    auto last =
        std::upper_bound(first, m_roots.end(), hash, [](uint64_t h, const Root& r) { return h < r.hash; });
    while (last != first) {
        --last;
        // Exact for every double and 64-bit integer alike.
        if (static_cast<long double>(last->postdate) < before && accept(last->rowid))
            return last->rowid;
    }
    return 0;
}

std::unique_ptr<NBRootSubjectIndex> NBRootSubjectIndex::take(const std::string& path,
                                                             const FileState& state) {
    return Registry::take(path, state);
}

void NBRootSubjectIndex::keep(const std::string& path, std::unique_ptr<NBRootSubjectIndex> kept,
                              const FileState& state) {
    Registry::keep(path, std::move(kept), state);
}

void NBRootSubjectIndex::forget(const std::string& path) {
    Registry::forget(path);
}
