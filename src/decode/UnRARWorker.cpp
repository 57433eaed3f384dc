// SPDX-License-Identifier: MIT
#include "UnRARWorker.h"

#include "Crc32.h"
#include "RARVolumeScan.h"
#include "UnRARPaths.h"
#include "UnRARPlacement.h"
#include "LocalizedStrings.h"
#include "Log.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using namespace decode;

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using DiskWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr size_t CopyBufferSize = 256 * 1024;

// Fills the "%@" placeholder with `value`; the value is never searched again.
std::string fillPlaceholder(const std::string& format, std::string_view value) {
    std::string out = format;
    size_t at = out.find("%@");
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

// Archive entry names are read as UTF-8 whatever the process locale is:
// libarchive converts RAR's Unicode names to the thread's locale and drops
// names it cannot convert. uselocale() changes this thread only.
class UTF8LocaleScope {
public:
    UTF8LocaleScope() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8)
            m_previous = uselocale(utf8);
    }
    ~UTF8LocaleScope() {
        if (m_previous)
            uselocale(m_previous);
    }
    UTF8LocaleScope(const UTF8LocaleScope&) = delete;
    UTF8LocaleScope& operator=(const UTF8LocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};

// The entry's name as a path below the target folder: separators collapsed,
// "." dropped; nothing for an empty or absolute name or one with "..".
std::optional<std::string> safeRelativePath(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

// A link stored at `entryPath` (relative to the folder) whose target resolves,
// by name alone, to a place inside the folder.
bool linkStaysInside(const std::string& entryPath, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    int depth = static_cast<int>(std::count(entryPath.begin(), entryPath.end(), '/'));
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

bool isLinkOnDisk(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// True when the target of the link at `entryPath`, walked from the folder
// that holds the link, passes through a link: one of the archive (made
// before or after this one) or one already in the folder. That link's own
// target decides where the rest leads, which the check by name cannot see.
bool linkGoesThroughLink(const std::string& entryPath, std::string_view target,
                         const std::set<std::string>& archiveLinks, const std::string& diskFolder) {
    std::vector<std::string> parts;
    for (size_t start = 0, end; (end = entryPath.find('/', start)) != std::string::npos; start = end + 1)
        parts.emplace_back(entryPath.substr(start, end - start));
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
            if (end < target.size()) { // walked through, not the last name
                std::string path;
                for (const std::string& name : parts)
                    path += (path.empty() ? "" : "/") + name;
                if (archiveLinks.count(path) || isLinkOnDisk(joinPath(diskFolder, path)))
                    return true;
            }
        }
        start = end + 1;
    }
    return false;
}

ReadArchive openVolumes(const std::vector<std::string>& paths, int& code) {
    ReadArchive reader(archive_read_new(), &archive_read_free);
    if (!reader) {
        code = UnRARWorker::NoMemory;
        return reader;
    }
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    std::vector<const char*> names;
    for (const std::string& path : paths)
        names.push_back(path.c_str());
    names.push_back(nullptr);
    // All volumes at once: libarchive does not look for further volumes itself.
    if (archive_read_open_filenames(reader.get(), names.data(), 64 * 1024) != ARCHIVE_OK) {
        platform::logf("libarchive: %s",
                       archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "?");
        code = UnRARWorker::OpenFailed;
        return ReadArchive(nullptr, &archive_read_free);
    }
    return reader;
}

void logLibraryError(archive* handle) {
    const char* text = archive_error_string(handle);
    platform::logf("libarchive: %s", text ? text : "unknown error");
}

struct EntryPlan {
    enum class Kind { Folder, File, Link, Skip };
    Kind kind = Kind::Skip;
    std::string relative;    // below the target folder
    std::string hardLink;    // below the target folder, for a hard link
    std::string refusedName; // set when the entry must not be written
};

// Decides where an entry may go; refuses names that leave the folder, links
// that point out of it and names that would overwrite a volume of the set.
// With `links` (every link of the archive), also links whose target passes
// through a link.
EntryPlan planEntry(archive_entry* entry, const std::vector<std::string>& volumeNames,
                    const std::set<std::string>* links, const std::string& diskFolder) {
    EntryPlan plan;
    const char* name = archive_entry_pathname(entry);
    std::optional<std::string> relative = name ? safeRelativePath(name) : std::nullopt;
    if (!relative || std::find(volumeNames.begin(), volumeNames.end(), *relative) != volumeNames.end()) {
        plan.refusedName = name ? name : "?";
        return plan;
    }
    plan.relative = *relative;
    const char* hardLink = archive_entry_hardlink(entry);
    if (hardLink) {
        std::optional<std::string> target = safeRelativePath(hardLink);
        if (!target)
            plan.refusedName = plan.relative;
        else
            plan.hardLink = *target;
        plan.kind = EntryPlan::Kind::File;
        return plan;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        plan.kind = EntryPlan::Kind::Folder;
        break;
    case AE_IFREG:
        plan.kind = EntryPlan::Kind::File;
        break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(plan.relative, target) ||
            (links && linkGoesThroughLink(plan.relative, target, *links, diskFolder)))
            plan.refusedName = plan.relative;
        plan.kind = EntryPlan::Kind::Link;
        break;
    }
    default:
        plan.kind = EntryPlan::Kind::Skip; // devices, FIFOs, sockets
    }
    return plan;
}

std::string unsafeNameText(const std::string& name) {
    return fillPlaceholder(platform::localizedString("UnRAR failed: unsafe file name %@"), name);
}

} // namespace

std::string UnRARWorker::stringForErrorCode(int code) {
    switch (code) {
    case EndArchive:
        return "End of archive";
    case NoMemory:
        return "Out of memory";
    case BadData:
        return "Bad data";
    case BadArchive:
        return "Bad archive";
    case UnknownFormat:
        return "Unknown format";
    case OpenFailed:
        return "Couldn't open archive";
    case CreateFailed:
        return "Couldn't create file";
    case CloseFailed:
        return "Close error";
    case ReadFailed:
        return "Read error";
    case WriteFailed:
        return "Write error";
    case SmallBuffer:
        return "Buffer too small";
    case Unknown:
        return "Unknown error";
    case MissingPassword:
        return "Missing password";
    default:
        return platform::formatString("Unknown error (%i)", code);
    }
}

std::string UnRARWorker::errorForCode(int code) {
    return fillPlaceholder(platform::localizedString("UnRAR failed: %@"), stringForErrorCode(code));
}

void UnRARWorker::couldntFindFile(const std::string& volumePath) {
    setStatus(fillPlaceholder(platform::localizedString("UnRAR failed: missing file %@"),
                              lastComponent(volumePath)));
    m_errorStatusReported = true;
}

void UnRARWorker::openedFile(const std::string& volumePath) {
    m_openedFiles.insert(volumePath);
}

void UnRARWorker::needsPassword() {
    setStatus(platform::localizedString("Password needed"));
    m_errorStatusReported = true;
}

void UnRARWorker::extractingFile(const std::string& path) {
    setStatus(fillPlaceholder(platform::localizedString("Extracting file %@"), lastComponent(path)));
    m_extractedFiles.push_back(path);
}

void UnRARWorker::setBytesDecoded(int64_t count) {
    m_bytesDecoded = count;
    if (m_bytesTotal <= 0)
        return; // nothing to measure against: progress stays until the end
    float progress =
        std::min(1.0f, static_cast<float>(static_cast<double>(count) / static_cast<double>(m_bytesTotal)));
    // Observers hear of steps of 0.1% at most, not of every block.
    if (static_cast<int>(progress * 1000) != static_cast<int>(m_progress * 1000))
        setProgress(progress);
    else
        m_progress = progress;
}

void UnRARWorker::setProgress(float progress) {
    m_progress = progress;
    if (m_observer)
        m_observer(*this, "progress");
}

void UnRARWorker::setStatus(std::string status) {
    m_status = std::move(status);
    if (m_observer)
        m_observer(*this, "status");
}

void UnRARWorker::reportFailure(std::string text) {
    if (m_errorStatusReported)
        return;
    setStatus(std::move(text));
    m_errorStatusReported = true;
}

bool UnRARWorker::extractFileAtPath(const std::string& path) {
    if (!isFile(path)) {
        setStatus(platform::localizedString("File not found"));
        return false;
    }
    m_errorStatusReported = false;
    m_bytesTotal = 0;
    m_openedFiles.clear();
    m_extractedFiles.clear();
    std::string folder = parentFolder(path);
    // Written through the folder's real path, so that a link above it does
    // not trip libarchive's refusal to write through symbolic links.
    std::error_code error;
    fs::path diskFolder = fs::canonical(folder, error);
    if (error) {
        reportFailure(errorForCode(OpenFailed));
        return false;
    }
    UTF8LocaleScope utf8;
    VolumeSet volumes = volumesForArchiveAtPath(path);
    if (!checkVolumes(volumes) || !listArchive(volumes, diskFolder.string()))
        return false;
    return extractArchive(volumes, folder, diskFolder.string());
}

// Before anything is read: every volume present and recognised as RAR, and
// no encryption, which libarchive would report late (missing last volume) or
// not at all (RAR 5).
bool UnRARWorker::checkVolumes(const VolumeSet& volumes) {
    if (!volumes.missingVolume.empty()) {
        platform::logf("missing volume %s", volumes.missingVolume.c_str());
        couldntFindFile(volumes.missingVolume);
        return false;
    }
    bool encrypted = false;
    decode::RARVolumeInfo last;
    m_entryCRCs.clear();
    for (const std::string& volume : volumes.paths) {
        last = decode::scanRARVolume(volume);
        if (!last.isRAR) {
            // libarchive switching to a volume it cannot read has been seen
            // reading freed memory: such a set never reaches it.
            platform::logf("not a RAR volume: %s", volume.c_str());
            reportFailure(errorForCode(OpenFailed));
            return false;
        }
        encrypted = encrypted || last.encrypted;
        for (const decode::RARFileHeader& header : last.fileHeaders) {
            // A part continued from the previous volume belongs to the entry
            // before; its last part carries the CRC of the whole entry.
            if (header.splitBefore && !m_entryCRCs.empty())
                m_entryCRCs.back().second = header.crc;
            else
                m_entryCRCs.emplace_back(static_cast<int64_t>(header.unpackedSize), header.crc);
        }
    }
    if (last.continues) {
        std::string next = nextVolumeName(volumes.paths.back());
        platform::logf("missing volume after %s", volumes.paths.back().c_str());
        couldntFindFile(next.empty() ? volumes.paths.back() : next);
        return false;
    }
    if (encrypted) {
        needsPassword();
        return false;
    }
    return true;
}

bool UnRARWorker::listArchive(const VolumeSet& volumes, const std::string& diskFolder) {
    int code = 0;
    ReadArchive reader = openVolumes(volumes.paths, code);
    if (!reader) {
        platform::logf("open failed: %i", code);
        reportFailure(errorForCode(code));
        return false;
    }
    std::vector<std::string> volumeNames;
    for (const std::string& volume : volumes.paths)
        volumeNames.push_back(lastComponent(volume));
    m_archiveLinks.clear();
    std::vector<std::pair<std::string, std::string>> links; // path, target
    size_t entryCount = 0;
    for (;; ++entryCount) {
        archive_entry* entry = nullptr;
        int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF) {
            // Only now is every link known: a target may pass through a later one.
            for (const auto& [path, target] : links) {
                if (linkGoesThroughLink(path, target, m_archiveLinks, diskFolder)) {
                    platform::logf("refusing archive link %s through another link", path.c_str());
                    reportFailure(unsafeNameText(path));
                    return false;
                }
            }
            m_checkCRCs = entryCount > 0 && entryCount == m_entryCRCs.size();
            return true;
        }
        if (result < ARCHIVE_WARN) {
            logLibraryError(reader.get());
            reportFailure(errorForCode(BadArchive));
            return false;
        }
        if (archive_entry_is_encrypted(entry)) {
            needsPassword();
            return false;
        }
        EntryPlan plan = planEntry(entry, volumeNames, nullptr, diskFolder);
        if (!plan.refusedName.empty()) {
            platform::logf("refusing archive entry %s", plan.refusedName.c_str());
            reportFailure(unsafeNameText(plan.refusedName));
            return false;
        }
        if (plan.kind == EntryPlan::Kind::Link) {
            m_archiveLinks.insert(plan.relative);
            links.emplace_back(plan.relative, archive_entry_symlink(entry));
        }
        if (plan.kind == EntryPlan::Kind::File && plan.hardLink.empty() && archive_entry_size_is_set(entry))
            m_bytesTotal += std::max<int64_t>(0, archive_entry_size(entry));
        if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
            logLibraryError(reader.get());
            reportFailure(errorForCode(BadData));
            return false;
        }
    }
}

bool UnRARWorker::extractArchive(const VolumeSet& volumes, const std::string& folder,
                                 const std::string& diskFolder) {
    int code = 0;
    ReadArchive reader = openVolumes(volumes.paths, code);
    if (!reader) {
        platform::logf("RAROpenArchive failed with error code %i", code);
        reportFailure(errorForCode(code));
        return false;
    }
    DiskWriter writer(archive_write_disk_new(), &archive_write_free);
    if (!writer) {
        reportFailure(errorForCode(NoMemory));
        return false;
    }
    // No owners, permissions beyond the mode bits, ACLs, attributes or flags;
    // never write through a symbolic link or to a name with "..".
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::vector<std::string> volumeNames;
    for (const std::string& volume : volumes.paths) {
        openedFile(volume);
        volumeNames.push_back(lastComponent(volume));
    }
    std::vector<std::string> madeLinks;
    UnRARPlacement placement(diskFolder);
    int result = EndArchive;
    for (size_t entryIndex = 0; result == EndArchive; ++entryIndex) {
        if (isCancelled()) {
            reportFailure(platform::localizedString("Cancelled"));
            result = Unknown;
            break;
        }
        archive_entry* entry = nullptr;
        int read = archive_read_next_header(reader.get(), &entry);
        if (read == ARCHIVE_EOF)
            break;
        if (read < ARCHIVE_WARN) {
            logLibraryError(reader.get());
            result = BadArchive;
            break;
        }
        EntryPlan plan = planEntry(entry, volumeNames, &m_archiveLinks, diskFolder);
        if (!plan.refusedName.empty()) { // the volumes changed since the listing
            reportFailure(unsafeNameText(plan.refusedName));
            result = BadArchive;
            break;
        }
        if (plan.kind == EntryPlan::Kind::Skip) {
            platform::logf("skipping special archive entry %s", plan.relative.c_str());
            continue;
        }
        if (!placement.place(plan.relative, plan.hardLink, plan.kind == EntryPlan::Kind::Folder)) {
            result = CreateFailed;
            break;
        }
        std::string diskPath = joinPath(diskFolder, plan.relative);
        archive_entry_set_pathname(entry, diskPath.c_str());
        archive_entry_set_perm(
            entry, plan.kind == EntryPlan::Kind::Folder ? 0755 : (archive_entry_perm(entry) & 0777));
        if (!plan.hardLink.empty())
            archive_entry_set_hardlink(entry, joinPath(diskFolder, plan.hardLink).c_str());
        bool announced = plan.kind == EntryPlan::Kind::File;
        if (announced)
            extractingFile(joinPath(folder, plan.relative));
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            logLibraryError(writer.get());
            result = CreateFailed;
        } else if (plan.kind == EntryPlan::Kind::Link) {
            madeLinks.push_back(diskPath);
        } else if (plan.kind == EntryPlan::Kind::File && plan.hardLink.empty()) {
            std::optional<uint32_t> expectedCRC;
            if (m_checkCRCs && entryIndex < m_entryCRCs.size() &&
                m_entryCRCs[entryIndex].first == archive_entry_size(entry))
                expectedCRC = m_entryCRCs[entryIndex].second;
            int copied = copyEntryData(reader.get(), writer.get(), entry, expectedCRC);
            if (copied != 0)
                result = copied;
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN && result == EndArchive) {
            logLibraryError(writer.get());
            result = CloseFailed;
        }
        if (result != EndArchive && announced) {
            // An incomplete file is never left looking like a good one.
            unlink(diskPath.c_str());
            m_extractedFiles.pop_back();
        }
    }
    archive_write_close(writer.get());
    reader.reset();
    setProgress(1);
    if (result != EndArchive || m_errorStatusReported) {
        // A failed archive leaves no link behind: what it points to may be missing or wrong.
        for (const std::string& link : madeLinks)
            if (isLinkOnDisk(link))
                unlink(link.c_str());
    }
    if (result == EndArchive)
        return !m_errorStatusReported;
    platform::logf("RARProcessFile failed with error code %i", result);
    reportFailure(errorForCode(result));
    return false;
}

// Copies one entry's data; 0, or the code of the failure. A short entry
// (libarchive reads a RAR 5 set with a volume missing as success) fails, and
// so does a RAR 4 entry whose CRC differs (libarchive 3.6 lets a damaged
// stored entry through).
int UnRARWorker::copyEntryData(archive* reader, archive* writer, archive_entry* entry,
                               std::optional<uint32_t> expectedCRC) {
    std::vector<char> buffer(CopyBufferSize);
    int64_t copied = 0;
    Crc32 crc;
    for (;;) {
        if (isCancelled()) {
            reportFailure(platform::localizedString("Cancelled"));
            return Unknown;
        }
        la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            logLibraryError(reader);
            return BadData;
        }
        if (archive_write_data(writer, buffer.data(), static_cast<size_t>(count)) != count) {
            logLibraryError(writer);
            return WriteFailed;
        }
        if (expectedCRC)
            crc.update(buffer.data(), static_cast<size_t>(count));
        copied += count;
        setBytesDecoded(m_bytesDecoded + count);
    }
    if (archive_entry_size_is_set(entry) && copied != archive_entry_size(entry)) {
        platform::logf("archive entry %s: read %lld of %lld bytes", archive_entry_pathname(entry),
                       static_cast<long long>(copied), static_cast<long long>(archive_entry_size(entry)));
        return BadData;
    }
    if (expectedCRC && crc.value() != *expectedCRC) {
        platform::logf("archive entry %s: CRC error", archive_entry_pathname(entry));
        return BadData;
    }
    return 0;
}
