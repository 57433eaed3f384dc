// SPDX-License-Identifier: MIT
// A process-wide registry of what a finished connection leaves for the next
// one on the same header database file, each object with the state its file
// was in when it was left: it is handed out once, and only while the file is
// still in that state (another writer makes it stale). When more than Limit
// files have one, the oldest goes. Safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

template <typename T, typename FileState, size_t Limit> class NBKeptPerFile {
public:
    // What was left for `path` while the file is in `state`; none otherwise.
    // Either way nothing stays kept for the file.
    static std::unique_ptr<T> take(const std::string& path, const FileState& state) {
        std::lock_guard<std::mutex> guard(lock());
        auto& kept = registry();
        auto it = kept.find(path);
        if (it == kept.end())
            return nullptr;
        std::unique_ptr<T> object;
        if (it->second.state == state)
            object = std::move(it->second.object);
        kept.erase(it);
        return object;
    }

    static void keep(const std::string& path, std::unique_ptr<T> object, const FileState& state) {
        if (!object)
            return;
        std::lock_guard<std::mutex> guard(lock());
        static uint64_t clock = 0;
        auto& kept = registry();
        kept[path] = Kept{state, std::move(object), ++clock};
        while (kept.size() > Limit) {
            auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
                return a.second.age < b.second.age;
            });
            kept.erase(oldest);
        }
    }

    static void forget(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock());
        registry().erase(path);
    }

private:
    struct Kept {
        FileState state;
        std::unique_ptr<T> object;
        uint64_t age = 0;
    };
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, Kept>& registry() {
        static std::map<std::string, Kept> kept;
        return kept;
    }
};
