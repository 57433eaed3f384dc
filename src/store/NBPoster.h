// SPDX-License-Identifier: MIT
// Who sent a post: the whole From text, the display name and the address.
// Thread safety: strings are guarded; getters return copies.
#pragma once

#include "NBDatabaseObject.h"

#include <mutex>
#include <string>

class NBPoster : public NBDatabaseObject {
public:
    static NBRef<NBPoster> poster();

    std::string fullName() const;
    void setFullName(std::string fullName);
    std::string name() const;
    void setName(std::string name);
    std::string email() const;
    void setEmail(std::string email);

protected:
    NBPoster() = default;

private:
    mutable std::mutex m_mutex;
    std::string m_fullName;
    std::string m_name;
    std::string m_email;
};
