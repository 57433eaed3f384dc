// SPDX-License-Identifier: MIT
#include "NBTransferObject.h"

// Guards the texts and the change observer of a transfer item with one lock and hands them out as
// copies, so a reader keeps its text while another thread replaces it. error() is virtual and by
// default returns the item's own error, which ownError() reads directly.
std::string NBTransferObject::name() const {
    std::lock_guard lock(m_lock);
    return m_name;
}

void NBTransferObject::setName(std::string name) {
    std::lock_guard lock(m_lock);
    m_name = std::move(name);
}

std::string NBTransferObject::path() const {
    std::lock_guard lock(m_lock);
    return m_path;
}

void NBTransferObject::setPath(std::string path) {
    std::lock_guard lock(m_lock);
    m_path = std::move(path);
}

std::optional<std::string> NBTransferObject::error() const {
    return ownError();
}

std::optional<std::string> NBTransferObject::ownError() const {
    std::lock_guard lock(m_lock);
    return m_error;
}

bool NBTransferObject::ownErrorIsSet() const {
    std::lock_guard lock(m_lock);
    return m_error.has_value();
}

void NBTransferObject::setError(std::optional<std::string> error) {
    std::lock_guard lock(m_lock);
    m_error = std::move(error);
}

void NBTransferObject::setChangeObserver(ChangeObserver observer) {
    std::lock_guard lock(m_lock);
    m_observer = std::move(observer);
}

void NBTransferObject::notifyChange(std::string_view key, bool willChange) {
    // The observer is copied under the lock and called outside it: m_lock is not recursive, so an
    // observer that reads the item's name would otherwise deadlock. One replaced during a
    // notification may still get that call.
    ChangeObserver observer;
    {
        std::lock_guard lock(m_lock);
        observer = m_observer;
    }
    if (observer)
        observer(*this, key, willChange);
}
