// SPDX-License-Identifier: MIT
// The settings the transfer queue reads, with the value each has when the
// user never set it. The shell registers none of them, so every read goes
// through flag(), which falls back to the default here. Plain values: any
// thread may read a snapshot; UserDefaults itself is read on the main thread.
#pragma once

#include "UserDefaults.h"

namespace transfers {

inline constexpr const char kDownloadsPausedKey[] = "NBDownloadsPaused";                           // NO
inline constexpr const char kCreateFilegroupFoldersKey[] = "NBShouldCreateFilegroupFolders";       // YES
inline constexpr const char kClearFinishedTransfersKey[] = "NBShouldClearFinishedTransfers";       // NO
inline constexpr const char kPerformPARRecoveryKey[] = "NBPerformPARRecovery";                     // YES
inline constexpr const char kDeletePARSourceFilesKey[] = "NBDeletePARSourceFiles";                 // YES
inline constexpr const char kPostprocessDownloadsKey[] = "NBPostprocessDownloads";                 // YES
inline constexpr const char kDeletePostprocessedSourcesKey[] = "NBDeletePostprocessedSourceFiles"; // YES
// Opening a downloaded ZIP file with another program is off unless the user turns it on.
inline constexpr const char kOpenDownloadedZIPFilesKey[] = "NBOpenDownloadedZIPFiles"; // NO

// The setting, or `fallback` when it was never set.
inline bool flag(const platform::UserDefaults& defaults, const char* key, bool fallback) {
    const platform::Value value = defaults.objectForKey(key);
    return value.isNull() ? fallback : defaults.boolForKey(key);
}

// What one post-processing run reads, taken on the main thread when the run is queued.
struct PostprocessOptions {
    bool performPARRecovery = true;
    bool deletePARSourceFiles = true;
    bool postprocessDownloads = true;
    bool deletePostprocessedSources = true;
    bool openZIPFiles = false;

    static PostprocessOptions fromDefaults(const platform::UserDefaults& defaults) {
        PostprocessOptions o;
        o.performPARRecovery = flag(defaults, kPerformPARRecoveryKey, true);
        o.deletePARSourceFiles = flag(defaults, kDeletePARSourceFilesKey, true);
        o.postprocessDownloads = flag(defaults, kPostprocessDownloadsKey, true);
        o.deletePostprocessedSources = flag(defaults, kDeletePostprocessedSourcesKey, true);
        o.openZIPFiles = flag(defaults, kOpenDownloadedZIPFilesKey, false);
        return o;
    }
};

} // namespace transfers
