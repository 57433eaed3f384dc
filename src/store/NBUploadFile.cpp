// SPDX-License-Identifier: MIT
#include "NBUploadFile.h"

namespace {

// Text, list and server properties pass through two helpers that hold the object's one mutex just
// long enough to copy or move a value. Each call locks on its own, so two getters in a row may see
// values from different updates. The byte counters are atomics outside that mutex, and the
// transfer rate is not stored here but asked of the current operation.
template <typename T> T guardedRead(std::mutex& lock, const T& value) {
    std::lock_guard guard(lock);
    // The returned copy is made before the guard is destroyed, so a writer cannot change the value
    // halfway through it.
    return value;
}

template <typename T> void guardedWrite(std::mutex& lock, T& field, T value) {
    std::lock_guard guard(lock);
    field = std::move(value);
}

} // namespace

std::shared_ptr<NBServer> NBUploadFile::targetServer() const {
    return guardedRead(m_uploadLock, m_targetServer);
}
void NBUploadFile::setTargetServer(std::shared_ptr<NBServer> s) {
    guardedWrite(m_uploadLock, m_targetServer, std::move(s));
}
std::string NBUploadFile::descriptionText() const {
    return guardedRead(m_uploadLock, m_descriptionText);
}
void NBUploadFile::setDescriptionText(std::string t) {
    guardedWrite(m_uploadLock, m_descriptionText, std::move(t));
}
std::string NBUploadFile::from() const {
    return guardedRead(m_uploadLock, m_from);
}
void NBUploadFile::setFrom(std::string f) {
    guardedWrite(m_uploadLock, m_from, std::move(f));
}
std::string NBUploadFile::email() const {
    return guardedRead(m_uploadLock, m_email);
}
void NBUploadFile::setEmail(std::string e) {
    guardedWrite(m_uploadLock, m_email, std::move(e));
}
std::optional<std::string> NBUploadFile::organization() const {
    return guardedRead(m_uploadLock, m_organization);
}
void NBUploadFile::setOrganization(std::optional<std::string> o) {
    guardedWrite(m_uploadLock, m_organization, std::move(o));
}
std::vector<std::string> NBUploadFile::headers() const {
    return guardedRead(m_uploadLock, m_headers);
}
void NBUploadFile::setHeaders(std::vector<std::string> h) {
    guardedWrite(m_uploadLock, m_headers, std::move(h));
}
std::vector<std::string> NBUploadFile::newsgroupNames() const {
    return guardedRead(m_uploadLock, m_newsgroupNames);
}
void NBUploadFile::setNewsgroupNames(std::vector<std::string> n) {
    guardedWrite(m_uploadLock, m_newsgroupNames, std::move(n));
}

void NBUploadFile::setBytesTransferred(int64_t bytes) {
    m_bytesTransferred.store(bytes);
    const int64_t total = m_bytesTotal.load();
    // A total of 0 means not known yet: progress then stays as it was, and no division by zero
    // occurs. With 250 of 1000 bytes it becomes 0.25. Setting the total later does not recompute
    // it; the next byte count does.
    if (total != 0)
        setProgress(static_cast<float>(static_cast<double>(bytes) / static_cast<double>(total)));
}

double NBUploadFile::transferRate() const {
    auto op = operation();
    // Without an operation the rate is 0.
    return op ? op->uploadRate() : 0;
}
