// SPDX-License-Identifier: MIT
// One notification: a name, the object it concerns (an identity only, never
// dereferenced by the centre) and a small dictionary of user info.
#pragma once

#include "Value.h"

#include <string>

namespace platform {

class Notification {
public:
    Notification(std::string name, const void* object = nullptr, ValueDictionary userInfo = {})
        : m_name(std::move(name)), m_object(object), m_userInfo(std::move(userInfo)) {}

    const std::string& name() const { return m_name; }
    const void* object() const { return m_object; }
    const ValueDictionary& userInfo() const { return m_userInfo; }

private:
    std::string m_name;
    const void* m_object;
    ValueDictionary m_userInfo;
};

} // namespace platform
