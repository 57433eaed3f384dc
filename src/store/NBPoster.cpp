// SPDX-License-Identifier: MIT
#include "NBPoster.h"

// Creates posters and guards their three strings with one mutex per object. Getters copy under the
// lock, so no caller keeps a reference to a string being replaced; setting several fields takes
// several separate locks.
NBRef<NBPoster> NBPoster::poster() {
    return NBRef<NBPoster>(new NBPoster());
}

std::string NBPoster::fullName() const {
    std::lock_guard lock(m_mutex);
    return m_fullName;
}
void NBPoster::setFullName(std::string fullName) {
    std::lock_guard lock(m_mutex);
    m_fullName = std::move(fullName);
}
std::string NBPoster::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}
void NBPoster::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}
std::string NBPoster::email() const {
    std::lock_guard lock(m_mutex);
    return m_email;
}
void NBPoster::setEmail(std::string email) {
    std::lock_guard lock(m_mutex);
    m_email = std::move(email);
}
