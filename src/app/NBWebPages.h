// SPDX-License-Identifier: MIT
// The web pages the menus open and the mailing-list endpoint: each address
// is a setting (key below) with a built-in value when the setting is unset.
// Plain data; any thread.
#pragma once

#include <string>

namespace platform {
class UserDefaults;
}

class NBWebPages {
public:
    enum class Page { Home, Support, Access, NetworkStatus, AccountManager, MailingList };

    // The setting that holds the page's address.
    static const char* key(Page page);
    // The built-in address.
    static const char* builtIn(Page page);
    // The setting's value, else the built-in address.
    static std::string address(const platform::UserDefaults& defaults, Page page);
};
