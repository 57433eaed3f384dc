// SPDX-License-Identifier: MIT
// One piece to post as one multipart yEnc post: a whole source file, a segment
// of one, or a PAR 2.0 file of the upload's recovery set. The upload
// operation reads everything it posts from here and advances the byte count
// from its worker thread; the recovery-set progress comes from the creation
// thread. Counters are atomics, texts guarded and returned as copies.
#pragma once

#include "NBTransferFile.h"

#include <memory>
#include <vector>

class NBServer;

class NBUploadFile : public NBTransferFile {
public:
    NBUploadFile() = default;

    std::shared_ptr<NBServer> targetServer() const;
    void setTargetServer(std::shared_ptr<NBServer> server);
    std::string descriptionText() const;
    void setDescriptionText(std::string text);
    std::string from() const;
    void setFrom(std::string from);
    std::string email() const;
    void setEmail(std::string email);
    std::optional<std::string> organization() const;
    void setOrganization(std::optional<std::string> organization);
    std::vector<std::string> headers() const;
    void setHeaders(std::vector<std::string> headers);
    std::vector<std::string> newsgroupNames() const;
    void setNewsgroupNames(std::vector<std::string> names);

    int64_t startOffset() const { return m_startOffset.load(); }
    void setStartOffset(int64_t offset) { m_startOffset.store(offset); }
    uint32_t segmentLength() const { return m_segmentLength.load(); }
    void setSegmentLength(uint32_t length) { m_segmentLength.store(length); }
    float parProgress() const { return m_parProgress.load(); }
    void setParProgress(float percent) { m_parProgress.store(percent); }
    uint64_t stringEncoding() const { return m_stringEncoding.load(); }
    void setStringEncoding(uint64_t encoding) { m_stringEncoding.store(encoding); }

    int64_t bytesTotal() const override { return m_bytesTotal.load(); }
    void setBytesTotal(int64_t bytes) override { m_bytesTotal.store(bytes); }
    int64_t bytesTransferred() const override { return m_bytesTransferred.load(); }
    // Also sets progress when the total is known.
    void setBytesTransferred(int64_t bytes) override;
    double transferRate() const override;
    void setTransferRate(double) override {}

private:
    mutable std::mutex m_uploadLock;
    std::shared_ptr<NBServer> m_targetServer;
    std::string m_descriptionText;
    std::string m_from;
    std::string m_email;
    std::optional<std::string> m_organization;
    std::vector<std::string> m_headers;
    std::vector<std::string> m_newsgroupNames;
    std::atomic<int64_t> m_startOffset{0};
    std::atomic<uint32_t> m_segmentLength{0};
    std::atomic<float> m_parProgress{0};
    std::atomic<uint64_t> m_stringEncoding{0};
    std::atomic<int64_t> m_bytesTotal{0};
    std::atomic<int64_t> m_bytesTransferred{0};
};
