// SPDX-License-Identifier: MIT
// Extracts one RAR archive (RAR 4 or RAR 5, single or multi-volume) into the
// folder that holds it, through libarchive. It finds the volumes by name,
// lists the archive first (total size, names, encryption, missing volumes),
// and writes nothing unless that pass succeeds; then it extracts every entry
// and reports `status` and `progress` to its observer. Entry names are
// outside input: an absolute name, a ".." component, a symbolic link that
// points out of the folder (or whose target passes through another link)
// or a name that would overwrite a volume refuses the whole archive; an
// entry whose name is already taken in the folder goes beside it under a
// free variant (UnRARPlacement), so nothing there is replaced; a failed
// extraction removes the links it made; devices, FIFOs and sockets are skipped; owners and
// set-id bits are never restored. libarchive cannot decrypt RAR, so an
// encrypted archive fails with "Password needed".
// One worker serves one archive on the thread that calls extractFileAtPath()
// (the observer is called on it too); cancel() may be called from any thread.
// Failures return false and leave their text in status().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct archive;
struct archive_entry;

class UnRARWorker {
public:
    // Told "status" or "progress" after it changed.
    using Observer = std::function<void(UnRARWorker&, std::string_view key)>;

    // Result codes whose texts stringForErrorCode() gives.
    enum Code : int {
        EndArchive = 10,
        NoMemory = 11,
        BadData = 12,
        BadArchive = 13,
        UnknownFormat = 14,
        OpenFailed = 15,
        CreateFailed = 16,
        CloseFailed = 17,
        ReadFailed = 18,
        WriteFailed = 19,
        SmallBuffer = 20,
        Unknown = 21,
        MissingPassword = 22,
    };

    // The volumes of a set, in order, starting at the first one given.
    struct VolumeSet {
        std::vector<std::string> paths;
        // The first volume that is absent although a later one exists (or
        // that the last volume present says follows); empty when complete.
        std::string missingVolume;
    };

    UnRARWorker() = default;
    UnRARWorker(const UnRARWorker&) = delete;
    UnRARWorker& operator=(const UnRARWorker&) = delete;

    // Lists and extracts the archive whose first volume is at `path`; true
    // when every entry was extracted and nothing failed.
    bool extractFileAtPath(const std::string& path);
    // Stops the running extraction at the next block of data; the file being
    // written is removed.
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

    // "name.partNN.rar" continues with "name.partNN+1.rar" (same digit
    // count at least); "name.rar" with "name.r00" .. "name.r99", "name.s00" ..
    static VolumeSet volumesForArchiveAtPath(const std::string& firstVolume);
    // The volume name after `volumePath` in its set's naming; empty when the
    // name is not a volume name.
    static std::string nextVolumeName(const std::string& volumePath);

    static std::string stringForErrorCode(int code);
    // "UnRAR failed: <text of the code>".
    static std::string errorForCode(int code);

    // Events of the extraction, as the passes report them.
    void couldntFindFile(const std::string& volumePath);
    void openedFile(const std::string& volumePath);
    void needsPassword();
    void extractingFile(const std::string& path);
    void setBytesDecoded(int64_t count);

    int64_t bytesDecoded() const { return m_bytesDecoded; }
    int64_t bytesTotal() const { return m_bytesTotal; }
    void setBytesTotal(int64_t total) { m_bytesTotal = total; }
    float progress() const { return m_progress; }
    void setProgress(float progress);
    const std::string& status() const { return m_status; }
    void setStatus(std::string status);
    bool errorStatusReported() const { return m_errorStatusReported; }
    const std::set<std::string>& openedFiles() const { return m_openedFiles; }
    const std::vector<std::string>& extractedFiles() const { return m_extractedFiles; }
    void* userInfo() const { return m_userInfo; }
    void setUserInfo(void* info) { m_userInfo = info; }
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    bool checkVolumes(const VolumeSet& volumes);
    bool listArchive(const VolumeSet& volumes, const std::string& diskFolder);
    bool extractArchive(const VolumeSet& volumes, const std::string& folder, const std::string& diskFolder);
    int copyEntryData(archive* reader, archive* writer, archive_entry* entry,
                      std::optional<uint32_t> expectedCRC);
    void reportFailure(std::string text);

    int64_t m_bytesDecoded = 0;
    int64_t m_bytesTotal = 0;
    float m_progress = 0;
    std::string m_status;
    bool m_errorStatusReported = false;
    std::set<std::string> m_openedFiles;
    std::vector<std::string> m_extractedFiles;
    void* m_userInfo = nullptr;
    Observer m_observer;
    std::atomic<bool> m_cancelled{false};
    // Unpacked size and CRC-32 of each RAR 4 entry in archive order, checked
    // while copying when the listing saw the same number of entries.
    std::vector<std::pair<int64_t, uint32_t>> m_entryCRCs;
    bool m_checkCRCs = false;
    // Every symbolic link of the archive (relative paths), from the listing.
    std::set<std::string> m_archiveLinks;
};
