// SPDX-License-Identifier: MIT
#include "NBUploadSet.h"

#include "Formatting.h"
#include "LocalizedStrings.h"
#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "PAR2Creator.h"
#include "UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {

// Turns input paths and settings into the items to post. Setters mark the plan stale, and
// displayFiles() rebuilds it on demand, or rewrites just the subjects when only the description
// changed. A rebuild cuts the inputs into pieces, appends the entries of the recovery set and
// numbers the subjects last, because their count includes the recovery files. uploadFiles() forces
// a rebuild and then puts the poster, headers, newsgroups and server on the new items.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash so a file name can be appended directly: "/a/b.bin" gives "/a/", and a
// bare name gives an empty string.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A file whose size cannot be read counts as 0 bytes instead of throwing, so it still gets one
// whole-file item in the plan.
int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that itself contains the
        // placeholder is not expanded again and the loop ends.
        at += to.size();
    }
}

} // namespace

int64_t NBUploadSet::bytesPerMegabyte() {
    const int64_t k = util::gBytesPerKilobyte.load();
    return k * k;
}

std::shared_ptr<NBUploadSet> NBUploadSet::uploadSet(platform::UserDefaults& defaults) {
    return std::make_shared<NBUploadSet>(defaults);
}

NBUploadSet::NBUploadSet(platform::UserDefaults& defaults)
    : m_defaults(defaults), m_parSetName(platform::localizedString("Recovery Set")) {
    m_segmentSizeBytes = defaults.integerForKey(platform::NBPrefKeyUploadSegmentSize) * bytesPerMegabyte();
    m_segmentFiles = defaults.boolForKey(platform::NBPrefKeyShouldSegmentUploads);
    // Copies only the preference. The creator is attached by setCreatePARSet(true), and until then
    // rebuildParList() adds nothing.
    m_createPARSet = defaults.boolForKey(platform::NBPrefKeyShouldCreatePARsForUpload);
    m_parSetRedundancyPercent = defaults.integerForKey(platform::NBPrefKeyPARFileRedundancy);
}

NBUploadSet::~NBUploadSet() = default;

void NBUploadSet::setInputFileList(std::vector<std::string> paths) {
    m_inputFileList = std::move(paths);
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setCreatePARSet(bool create) {
    m_createPARSet = create;
    if (create)
        m_parSet = std::make_shared<PAR2Creator>(
            static_cast<int>(m_defaults.integerForKey(platform::NBPrefKeyPostPartSize)));
    else
        m_parSet.reset();
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setParSetName(std::string name) {
    m_parSetName = std::move(name);
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setParSetRedundancyPercent(int64_t percent) {
    m_parSetRedundancyPercent = percent;
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setSegmentFiles(bool segment) {
    m_segmentFiles = segment;
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setSegmentSizeBytes(int64_t bytes) {
    m_segmentSizeBytes = bytes;
    m_displayFilesNeedsRebuild = true;
}

void NBUploadSet::setDescriptionText(std::string text) {
    m_descriptionText = std::move(text);
    // Sets the lighter flag, since a new description changes no piece, size or recovery file;
    // displayFiles() then updates the existing items in place.
    m_descriptionNeedsUpdate = true;
}

const std::vector<NBUploadSet::Entry>& NBUploadSet::displayFiles() {
    // The full rebuild is tested first because it also writes the subjects and clears both flags.
    if (m_displayFilesNeedsRebuild) {
        updateFileList();
    } else if (m_descriptionNeedsUpdate) {
        updateDescriptions(m_displayFiles);
        m_descriptionNeedsUpdate = false;
    }
    return m_displayFiles;
}

void NBUploadSet::updateFileList() {
    std::vector<Entry> list;
    int64_t inputTotal = 0;
    const int64_t S = m_segmentSizeBytes;
    for (const std::string& path : m_inputFileList) {
        Entry entry;
        entry.path = path;
        entry.size = fileSize(path);
        inputTotal += entry.size;
        const std::string base = lastComponent(path);
        const std::string type = lowerExtension(base);
        // S > 0 guards the divisions below, and a file of exactly S bytes stays whole.
        if (m_segmentFiles && S > 0 && entry.size > S) {
            // Index of the last piece. With S = 1000, a size of 2500 gives n = 2, so three pieces;
            // a size of 2000 gives n = 1, so two, without an empty third.
            const int64_t n = (entry.size - 1) / S;
            for (int64_t i = 0; i <= n; ++i) {
                auto piece = std::make_shared<NBUploadFile>();
                char number[24];
                // Numbers start at 1 and are padded to at least three digits: the first piece ends
                // in .001, the thousandth in .1000.
                std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(i + 1));
                piece->setName(base + "." + number);
                piece->setFileType(type);
                // Pieces are not written to disk: they share the input's path and differ by offset
                // and length.
                piece->setPath(path);
                piece->setStartOffset(i * S);
                const int64_t rest = entry.size % S;
                // Only the last piece can be shorter: 500 bytes for size 2500 and S = 1000. A
                // remainder of 0 means that it is a full piece.
                const int64_t length = i < n ? S : (rest == 0 ? S : rest);
                // A piece of 4 GiB or more keeps its true total; oversizedPaths() reports it.
                piece->setSegmentLength(static_cast<uint32_t>(std::min<int64_t>(length, kMaxPieceBytes)));
                piece->setBytesTotal(length);
                piece->setStringEncoding(stringEncoding);
                entry.segments.push_back(piece);
            }
        } else {
            auto item = std::make_shared<NBUploadFile>();
            item->setName(base);
            item->setFileType(type);
            item->setPath(path);
            item->setStartOffset(0);
            item->setSegmentLength(static_cast<uint32_t>(std::min<int64_t>(entry.size, kMaxPieceBytes)));
            item->setBytesTotal(entry.size);
            item->setStringEncoding(stringEncoding);
            entry.segments.push_back(item);
        }
        list.push_back(std::move(entry));
    }
    // Must run before updateDescriptions(), which counts and numbers the recovery items together
    // with the input pieces.
    rebuildParList(list);
    const int64_t recovery = m_parSet ? m_parSet->outputSizeBytes() : 0;
    updateDescriptions(list);
    m_displayFiles = std::move(list);
    m_uploadSizeBytes = inputTotal + recovery;
    m_displayFilesNeedsRebuild = false;
    m_descriptionNeedsUpdate = false;
}

void NBUploadSet::rebuildParList(std::vector<Entry>& list) {
    if (!m_parSet)
        return;
    if (m_createPARSet && m_parSetRedundancyPercent > 0 && !m_inputFileList.empty()) {
        m_parSet->setRedundancyPercent(static_cast<int>(m_parSetRedundancyPercent));
        // The creator takes an int, so larger sizes are clamped; 0 is passed when segmenting is
        // off.
        m_parSet->setSegmentSizeBytes(
            m_segmentFiles ? static_cast<int>(std::min<int64_t>(m_segmentSizeBytes, INT32_MAX)) : 0);
        m_parSet->setFilename(m_parSetName);
        m_parSet->setInputFiles(m_inputFileList);
        m_parSet->setOutputPath(folderOf(m_inputFileList.front()));
    } else {
        // A creator kept from an earlier plan would otherwise still hold the old inputs.
        m_parSet->setInputFiles(std::nullopt);
    }
    std::vector<std::shared_ptr<NBUploadFile>> items;
    for (const auto& output : m_parSet->outputFiles()) {
        auto item = std::make_shared<NBUploadFile>();
        item->setName(output->name);
        item->setPath(m_parSet->outputPath() + output->name);
        item->setFileType(lowerExtension(output->name));
        item->setSegmentLength(static_cast<uint32_t>(std::min<int64_t>(output->size, kMaxPieceBytes)));
        item->setBytesTotal(output->size);
        item->setStringEncoding(stringEncoding);
        item->setParProgress(0.000001f);
        Entry entry;
        entry.isRecovery = true;
        entry.name = output->name;
        entry.size = output->size;
        entry.segments.push_back(item);
        list.push_back(std::move(entry));
        items.push_back(item);
    }
    // The creator receives the same item objects as the plan, in the order of its output files.
    m_parSet->setUploadFiles(items);
}

void NBUploadSet::updateDescriptions(std::vector<Entry>& list) const {
    const std::string single = m_defaults.stringForKey(platform::NBPrefKeySingleUploadDescriptionFormat)
                                   .value_or(kDefaultSingleFormat);
    const std::string multi = m_defaults.stringForKey(platform::NBPrefKeyMultiUploadDescriptionFormat)
                                  .value_or(kDefaultMultiFormat);
    size_t total = 0;
    for (const Entry& entry : list)
        total += entry.segments.size();
    size_t number = 0;
    for (Entry& entry : list) {
        for (const auto& item : entry.segments) {
            ++number;
            // The choice depends on items, not input files: a single file cut into three pieces
            // uses the multi format, numbered 1 to 3 of 3.
            std::string text = total == 1 ? single : multi;
            // The description goes in first, so placeholders typed into it are expanded by the
            // replacements that follow.
            replaceAll(text, "_DESCRIPTION_", m_descriptionText);
            replaceAll(text, "_FILENAME_", item->name());
            if (total != 1) {
                replaceAll(text, "_NUMBER_", std::to_string(number));
                replaceAll(text, "_COUNT_", std::to_string(total));
            }
            // A line break from the description, file name or format would split the subject line.
            text.erase(
                std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
                text.end());
            item->setDescriptionText(text);
        }
    }
}

std::vector<std::shared_ptr<NBUploadFile>> NBUploadSet::uploadFiles() {
    // Rebuilds even when nothing is stale, so every call reads the file sizes again and returns
    // new items, separate from those handed out before.
    updateFileList();
    std::vector<std::shared_ptr<NBUploadFile>> items;
    for (const Entry& entry : m_displayFiles)
        items.insert(items.end(), entry.segments.begin(), entry.segments.end());
    if (m_parSet && !m_inputFileList.empty())
        m_parSet->setOutputPath(folderOf(m_inputFileList.front()));
    for (const auto& item : items) {
        item->setEmail(posterEmail);
        item->setFrom(posterName);
        item->setOrganization(posterOrganization);
        item->setHeaders(customHeaders);
        item->setNewsgroupNames(newsgroupList);
        item->setTargetServer(targetServer);
    }
    return items;
}

std::vector<std::string> NBUploadSet::oversizedPaths() {
    std::vector<std::string> paths;
    // Checks the true total, because the segment length was clamped to the limit. A piece of
    // exactly 0xFFFFFFFF bytes still passes, and the break lists an entry once however many of its
    // pieces are too large.
    for (const Entry& entry : displayFiles())
        for (const auto& item : entry.segments)
            if (static_cast<uint64_t>(item->bytesTotal()) > kMaxPieceBytes) {
                paths.push_back(entry.isRecovery ? entry.name : entry.path);
                break;
            }
    return paths;
}

// The group shares the set's creator, which uploadFiles() has just given the recovery items that
// are among the group's files. Rebuilding the set afterwards would hand that creator new items
// which the group does not hold.
std::shared_ptr<NBUploadFileGroup> NBUploadSet::uploadFileGroupWithSet(NBUploadSet& set) {
    auto group = std::make_shared<NBUploadFileGroup>();
    group->setName(set.descriptionText());
    NBTransferGroup::FileList files;
    for (const auto& item : set.uploadFiles())
        files.push_back(item);
    group->setFiles(files);
    group->setParSet(set.parSet());
    return group;
}
