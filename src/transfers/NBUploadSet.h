// SPDX-License-Identifier: MIT
// One upload job: the chosen files, whether large files are cut into pieces
// and how large, whether a PAR 2.0 recovery set is made, the subject lines,
// the poster, the newsgroups and the server. It plans the items to post
// (one NBUploadFile per piece of every input file and one per recovery
// file), rebuilding the plan lazily when a setting changed; the upload
// sheet shows the plan grouped by input file, and the transfers controller
// queues uploadFiles(). Sizes and offsets are 64-bit; a piece is posted
// with a 32-bit length, so a piece of 4 GiB or more is reported by
// oversizedPaths() and never queued. Main thread only; one owner at a time
// (the sheet, then the controller keeps only the items and the creator).
#pragma once

#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBServer;
class PAR2Creator;

namespace platform {
class UserDefaults;
}

class NBUploadSet {
public:
    static constexpr const char* kInputFileListName = "inputFileList";
    static constexpr const char* kDefaultSingleFormat = "_DESCRIPTION_ - \"_FILENAME_\" yEnc";
    static constexpr const char* kDefaultMultiFormat =
        "_DESCRIPTION_ [_NUMBER_ of _COUNT_] \"_FILENAME_\" yEnc";
    static constexpr uint64_t kMaxPieceBytes = 0xFFFFFFFFull;

    // An entry of the plan: an input file with its pieces, or a recovery file.
    struct Entry {
        bool isRecovery = false;
        std::string path; // input entries
        std::string name; // recovery entries
        int64_t size = 0;
        std::vector<std::shared_ptr<NBUploadFile>> segments;
    };

    // A set with the defaults of the settings ("NBUploadSegmentSize" MB,
    // "NBShouldSegmentUploads", "NBShouldCreatePARsForUpload", "NBPARFileRedundancy").
    static std::shared_ptr<NBUploadSet> uploadSet(platform::UserDefaults& defaults);
    explicit NBUploadSet(platform::UserDefaults& defaults);
    ~NBUploadSet();

    const std::vector<std::string>& inputFileList() const { return m_inputFileList; }
    void setInputFileList(std::vector<std::string> paths);
    bool createPARSet() const { return m_createPARSet; }
    // On: attaches a new creator (replacing any); off: drops it.
    void setCreatePARSet(bool create);
    const std::shared_ptr<PAR2Creator>& parSet() const { return m_parSet; }
    const std::string& parSetName() const { return m_parSetName; }
    void setParSetName(std::string name);
    int64_t parSetRedundancyPercent() const { return m_parSetRedundancyPercent; }
    void setParSetRedundancyPercent(int64_t percent);
    bool segmentFiles() const { return m_segmentFiles; }
    void setSegmentFiles(bool segment);
    int64_t segmentSizeBytes() const { return m_segmentSizeBytes; }
    void setSegmentSizeBytes(int64_t bytes);
    int64_t uploadSizeBytes() const { return m_uploadSizeBytes; }
    const std::string& descriptionText() const { return m_descriptionText; }
    void setDescriptionText(std::string text);

    std::string posterEmail, posterName;
    std::optional<std::string> posterOrganization;
    std::vector<std::string> customHeaders;
    std::vector<std::string> newsgroupList;
    std::shared_ptr<NBServer> targetServer;
    uint64_t stringEncoding = 4; // UTF-8

    // The plan, rebuilt when due (else only the subjects follow the description).
    const std::vector<Entry>& displayFiles();
    void updateFileList();
    void rebuildParList(std::vector<Entry>& list);
    void updateDescriptions(std::vector<Entry>& list) const;
    // Fresh items to queue, with the poster, headers, newsgroups and server.
    std::vector<std::shared_ptr<NBUploadFile>> uploadFiles();
    // Input files whose pieces (or whole file) would be 4 GiB or more.
    std::vector<std::string> oversizedPaths();

    // The group a job of several items is queued as: the description as its
    // name, the items as its files, the creator as its recovery set.
    static std::shared_ptr<NBUploadFileGroup> uploadFileGroupWithSet(NBUploadSet& set);

    // Bytes per kilobyte squared (a megabyte for sizes given in MB).
    static int64_t bytesPerMegabyte();

private:
    platform::UserDefaults& m_defaults;
    std::vector<std::string> m_inputFileList;
    std::vector<Entry> m_displayFiles;
    bool m_displayFilesNeedsRebuild = true;
    bool m_descriptionNeedsUpdate = false;
    std::shared_ptr<PAR2Creator> m_parSet;
    bool m_createPARSet = false;
    std::string m_parSetName;
    int64_t m_parSetRedundancyPercent = 10;
    bool m_segmentFiles = false;
    int64_t m_segmentSizeBytes = 0;
    int64_t m_uploadSizeBytes = 0;
    std::string m_descriptionText;
};
