// SPDX-License-Identifier: MIT
// A set of index paths kept sorted in display order: the selection and the
// visible paths of a layer list. A sorted vector, so building it from paths
// walked in display order, comparing two sets and taking their difference are
// linear. A value type; main thread only like the list that holds it.
#pragma once

#include "ZCIndexPath.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

class ZCIndexPathSet {
public:
    ZCIndexPathSet() = default;
    ZCIndexPathSet(std::initializer_list<ZCIndexPath> paths) : m_paths(paths) { normalize(); }
    explicit ZCIndexPathSet(std::vector<ZCIndexPath> paths) : m_paths(std::move(paths)) { normalize(); }
    // Takes paths already sorted and without duplicates.
    static ZCIndexPathSet fromSorted(std::vector<ZCIndexPath> paths) {
        ZCIndexPathSet set;
        set.m_paths = std::move(paths);
        return set;
    }

    size_t size() const { return m_paths.size(); }
    bool empty() const { return m_paths.empty(); }
    auto begin() const { return m_paths.begin(); }
    auto end() const { return m_paths.end(); }
    const ZCIndexPath& front() const { return m_paths.front(); }
    const ZCIndexPath& back() const { return m_paths.back(); }
    const std::vector<ZCIndexPath>& paths() const { return m_paths; }

    bool contains(const ZCIndexPath& path) const { return std::binary_search(begin(), end(), path); }
    bool insert(const ZCIndexPath& path) {
        auto it = std::lower_bound(m_paths.begin(), m_paths.end(), path);
        if (it != m_paths.end() && *it == path)
            return false;
        m_paths.insert(it, path);
        return true;
    }
    bool erase(const ZCIndexPath& path) {
        auto it = std::lower_bound(m_paths.begin(), m_paths.end(), path);
        if (it == m_paths.end() || !(*it == path))
            return false;
        m_paths.erase(it);
        return true;
    }
    void clear() { m_paths.clear(); }

    ZCIndexPathSet united(const ZCIndexPathSet& other) const {
        std::vector<ZCIndexPath> out;
        out.reserve(size() + other.size());
        std::set_union(begin(), end(), other.begin(), other.end(), std::back_inserter(out));
        return fromSorted(std::move(out));
    }
    ZCIndexPathSet minus(const ZCIndexPathSet& other) const {
        if (other.empty())
            return *this;
        std::vector<ZCIndexPath> out;
        out.reserve(size());
        std::set_difference(begin(), end(), other.begin(), other.end(), std::back_inserter(out));
        return fromSorted(std::move(out));
    }
    ZCIndexPathSet intersected(const ZCIndexPathSet& other) const {
        std::vector<ZCIndexPath> out;
        std::set_intersection(begin(), end(), other.begin(), other.end(), std::back_inserter(out));
        return fromSorted(std::move(out));
    }

    bool operator==(const ZCIndexPathSet& other) const { return m_paths == other.m_paths; }

private:
    void normalize() {
        std::sort(m_paths.begin(), m_paths.end());
        m_paths.erase(std::unique(m_paths.begin(), m_paths.end()), m_paths.end());
    }
    std::vector<ZCIndexPath> m_paths;
};
