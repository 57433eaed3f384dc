// SPDX-License-Identifier: MIT
// Lets go of replaced item-list contents (entries with their loaded objects,
// and rows) a slice at a time on the main run loop, so that dropping a list
// of a quarter of a million entries never holds the main thread for long.
// The list already shows its new contents when the old ones are handed over.
//
// While the owner's predicate says no (a fetch is running: its thread makes
// entries in the same allocator, and frees from here would contend with it),
// nothing is freed and the predicate is asked again a little later.
//
// Once a slice has let go of the last of at least kDrainedEntries entries,
// the owner is told (it hands the freed pages back to the system).
//
// Main thread only. What is still held when the releaser is destroyed is let
// go of at once, so nothing outlives it.
#pragma once

#include "ZCListObject.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class RunLoop;
class Timer;
} // namespace platform

class NBItemListReleaser {
public:
    // One slice lets go of entries this many at a time, or of other objects
    // (rows, whose layers cost far more each) this many at a time, until it
    // has taken kSliceSeconds. Entries made on the fetch thread cost far more
    // to free here than their size suggests.
    static constexpr size_t kItemsPerStep = 512;
    static constexpr size_t kObjectsPerStep = 16;
    static constexpr double kSliceSeconds = 0.002;
    // How long to wait before asking the predicate again.
    static constexpr double kRetryDelay = 0.1;
    // How many entries let go of make a drain worth telling.
    static constexpr size_t kDrainedEntries = 50000;

    NBItemListReleaser(platform::RunLoop& loop, std::function<bool()> mayRelease,
                       std::function<void()> drained = {});
    ~NBItemListReleaser();
    NBItemListReleaser(const NBItemListReleaser&) = delete;
    NBItemListReleaser& operator=(const NBItemListReleaser&) = delete;

    void release(ZCListItems items);
    void release(std::vector<std::shared_ptr<void>> objects);

    // Entries and objects still held.
    size_t pendingCount() const;
    // Lets go of one slice now, predicate or not; false when nothing was held.
    bool releaseSlice();
    // Lets go of one step (kItemsPerStep entries or kObjectsPerStep objects); false when nothing was held.
    bool releaseStep();

private:
    void schedule();
    void step();

    platform::RunLoop& m_loop;
    std::function<bool()> m_mayRelease;
    std::function<void()> m_drained;
    size_t m_releasedEntries = 0;
    std::vector<ZCListItems> m_items;
    std::vector<std::vector<std::shared_ptr<void>>> m_objects;
    bool m_scheduled = false;
    std::shared_ptr<platform::Timer> m_retry;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
