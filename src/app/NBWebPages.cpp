// SPDX-License-Identifier: MIT
#include "NBWebPages.h"

#include "UserDefaults.h"

// Maps each page to a settings key and to a built-in address, and picks between the two when asked
// for an address. The two switches are parallel, so a new page needs a case in both.
const char* NBWebPages::key(Page page) {
    switch (page) {
    case Page::Home:
        return "NBHomePageURL";
    case Page::Support:
        return "NBSupportURL";
    case Page::Access:
        return "NBAccessPageURL";
    case Page::NetworkStatus:
        return "NBNetworkStatusURL";
    case Page::AccountManager:
        return "NBAccountManagerURL";
    case Page::MailingList:
        return "NBMailingListEndpoint";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

const char* NBWebPages::builtIn(Page page) {
    switch (page) {
    case Page::Home:
        return "https://nimbrel.example.com/";
    case Page::Support:
        return "https://nimbrel.example.com/support/";
    case Page::Access:
        return "https://news.example.com/access/";
    case Page::NetworkStatus:
        return "https://news.example.com/status/";
    case Page::AccountManager:
        return "https://news.example.com/account/";
    case Page::MailingList:
        return "https://lists.nimbrel.example.com";
    }
    return "";
}

std::string NBWebPages::address(const platform::UserDefaults& defaults, Page page) {
    // An empty setting counts as unset, so clearing it brings back the built-in address.
    if (auto stored = defaults.stringForKey(key(page)); stored && !stored->empty())
        return *stored;
    return builtIn(page);
}
