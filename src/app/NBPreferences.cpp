// SPDX-License-Identifier: MIT
#include "NBPreferences.h"

#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "UserDefaults.h"
#include "Uuid.h"

#include <pwd.h>
#include <unistd.h>

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

// The first comma-separated field of the account's GECOS entry, as the
// desktop shows it; none when it is empty.
std::optional<std::string> systemFullName() {
    // getpwuid() returns null when the user has no account entry. Its result lies in storage that
    // a later call may overwrite, so the text is copied into a string below.
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_gecos)
        return std::nullopt;
    std::string gecos = pw->pw_gecos;
    // "First Last,Room 4,555" gives "First Last". Without a comma find() returns npos and the
    // whole entry is the name.
    std::string name = gecos.substr(0, gecos.find(','));
    // Catches an empty name and one of spaces alone; in other names the spaces are kept as they
    // are.
    if (name.find_first_not_of(' ') == std::string::npos)
        return std::nullopt;
    return name;
}

} // namespace

// The only place where defaultsTable() gets machine-dependent values from; a caller can pass its
// own SystemInfo to have a fixed table.
NBPreferences::SystemInfo NBPreferences::SystemInfo::fromSystem() {
    return SystemInfo{systemFullName(), platform::userDownloadFolder()};
}

// An array with a single record: ("date", false) gives one descriptor with key "date" and
// ascending false, so the latest date comes first.
Value NBPreferences::sortDescriptors(const std::string& key, bool ascending) {
    return Value(ValueArray{Value(ValueDictionary{{"key", Value(key)}, {"ascending", Value(ascending)}})});
}

// The search panel loads a site's address as it stands: no placeholders.
ValueArray NBPreferences::builtInSearchSites() {
    return ValueArray{
        Value(
            ValueDictionary{{platform::NBPrefKeySearchSiteName, Value("Web search")},
                            {platform::NBPrefKeySearchSiteURL, Value("https://duckduckgo.com/html/?q=nzb")}}),
    };
}

// Builds the table from `system` and constants alone and touches no stored settings;
// registerDefaults() hands the result over. A new preference that needs a default gets its line
// here.
ValueDictionary NBPreferences::defaultsTable(const SystemInfo& system) {
    using namespace platform;
    ValueDictionary d;
    d[NBPrefKeyItemListVisibleTypes] = 0;
    d[NBPrefKeyItemListFontName] = "Lucida Grande";
    d[NBPrefKeyItemListFontSize] = 11;
    d[NBPrefKeyItemListSortDescriptors] = sortDescriptors("date", false);
    d[NBPrefKeyThumbnailSize] = 100.0f;
    d[NBPrefKeyMessageFontName] = "Helvetica";
    d[NBPrefKeyMessageFontSize] = 12;
    d[NBPrefKeyHeaderLoadCount] = 50000;
    d[NBPrefKeyHeaderDetails] = 1;
    d[NBPrefKeyImagesDownloadAutomatically] = true;
    d[NBPrefKeyAutohideMessageViewer] = true;
    d[NBPrefKeyItemListDividerPosition] = 245.0f;
    d[NBPrefKeyPostHTML] = true;
    d[NBPrefKeyFlatThreadViewSelected] = false;
    d[NBPrefKeySpaceBarSelectsNextUnread] = false;
    d[NBPrefKeyAlwaysShowFirstThreadMessage] = false;
    d[NBPrefKeyCustomHeaderDetails] = Value(
        ValueArray{Value("From"), Value("Subject"), Value("Date"), Value("Newsgroups"), Value("Message-ID")});
    // Without a full name the key is left out of the table altogether, so no personality with an
    // empty name appears. The address is a placeholder, since the system supplies only the name.
    if (system.fullName)
        d[NBPrefKeyPersonalities] = Value(ValueArray{Value(ValueDictionary{
            {NBPrefKeyPersonalitiesName, Value(*system.fullName)},
            {NBPrefKeyPersonalitiesEmail, Value(kPlaceholderEmail)},
        })});
    d[NBPrefKeyNewsgroupSearchSortDescriptors] = sortDescriptors("count", false);
    d[NBPrefKeyCategoryListSortDescriptors] = sortDescriptors("count", false);
    d[NBPrefKeyDatabaseShouldSync] = true;
    d[NBPrefKeyFileGroupingMinimumNameLength] = 6;
    d[NBPrefKeyFileGroupingGroupLevel] = 14;
    d[NBPrefKeyMainSplitWidth] = 185.0f;
    d[NBPrefKeyConnectionLimit] = 8;
    d[NBPrefKeySocketTimeoutSeconds] = 60.0f;
    d[NBPrefKeyShouldCreateNewsgroupFolders] = true;
    d[NBPrefKeyShouldCreateFilegroupFolders] = true;
    d[NBPrefKeySortThreadsByMostRecentPost] = true;
    d[NBPrefKeyShowReadItems] = true;
    d[NBPrefKeyShowSearchDescription] = true;
    // Kept in a variable so that the selected site is a copy of the list's first entry and the two
    // agree. front() requires the built-in list to have at least one site.
    ValueArray sites = builtInSearchSites();
    d[NBPrefKeySearchSites] = Value(sites);
    d[NBPrefKeySelectedSearchSite] = sites.front();
    d[NBPrefKeyTransfersVisibleTypes] = 0;
    d[NBPrefKeyTransfersPaused] = false;
    d[NBPrefKeyPerformPARRecovery] = true;
    d[NBPrefKeyDeletePARSourceFiles] = true;
    d[NBPrefKeyPostprocessDownloads] = true;
    d[NBPrefKeyDeletePostprocessedSourceFiles] = true;
    d[NBPrefKeyUploadOptionsVisible] = false;
    d[NBPrefKeyPostPartSize] = 350000;
    d[NBPrefKeyUploadSegmentSize] = 50;
    d[NBPrefKeyPARFileRedundancy] = 10;
    d[NBPrefKeySelectedActivityTab] = 0;
    d[NBPrefKeyAllGroupsSortMethod] = "Count";
    d[NBPrefKeyDownloadFolder] = system.downloadFolder;
    d[NBPrefKeySingleUploadDescriptionFormat] = "_DESCRIPTION_ - \"_FILENAME_\" yEnc";
    d[NBPrefKeyMultiUploadDescriptionFormat] = "_DESCRIPTION_ [_NUMBER_ of _COUNT_] \"_FILENAME_\" yEnc";
    d[NBPrefKeyGroupSearchSortDescriptors] = sortDescriptors("headerCount", false);
    return d;
}

void NBPreferences::registerDefaults(platform::UserDefaults& defaults, const SystemInfo& system) {
    defaults.registerDefaults(defaultsTable(system));
}

// Reads the account and the download folder at the moment of the call.
void NBPreferences::registerDefaults(platform::UserDefaults& defaults) {
    registerDefaults(defaults, SystemInfo::fromSystem());
}

// Brings stored rules to the current record layout: each gets a uuid if it has none, and the old
// keys "name" and "active" move to their present ones. With no rules stored it returns without
// writing.
void NBPreferences::fixBrokenRules(platform::UserDefaults& defaults) {
    std::optional<ValueArray> rules = defaults.arrayForKey(platform::NBPrefKeyRuleList);
    if (!rules || rules->empty())
        return;
    // Every rule adds exactly one entry, so the number and order of the rules stay the same.
    ValueArray fixed;
    fixed.reserve(rules->size());
    for (const Value& rule : *rules) {
        const ValueDictionary* stored = rule.dictionary();
        if (!stored) {
            // Not a rule record: kept as it is, the rule engine skips it.
            fixed.push_back(rule);
            continue;
        }
        // Changes go to a copy while lookups read the stored record, so the iterator found below
        // stays valid when the copy is changed.
        ValueDictionary copy = *stored;
        // An existing uuid is kept, so anything that refers to the rule by it still matches.
        if (!stored->contains("uuid"))
            copy["uuid"] = platform::Uuid::createString();
        // A value under an old key replaces one already present under the new key. A rule without
        // the old key is left alone.
        for (auto [oldKey, newKey] : {std::pair{"name", platform::NBPrefKeyRuleName},
                                      std::pair{"active", platform::NBPrefKeyRuleActive}}) {
            if (auto it = stored->find(oldKey); it != stored->end()) {
                copy[newKey] = it->second;
                copy.erase(oldKey);
            }
        }
        fixed.emplace_back(std::move(copy));
    }
    // The whole list is written back in one step after the loop, even if no rule needed a change.
    defaults.setObject(Value(std::move(fixed)), platform::NBPrefKeyRuleList);
    defaults.synchronize();
}

// Asks for a persistent value, not just any value, so a registered default would not count. The
// sign of an earlier launch is a stored server list, so the answer stays true until one has been
// saved.
bool NBPreferences::isFirstLaunch(const platform::UserDefaults& defaults) {
    return !defaults.hasPersistentValueForKey(platform::NBPrefKeyServerList);
}

// A null value leaves the setting untouched, so an absent entry doesn't overwrite it with 0. The
// other add functions below treat null the same way.
void NBPreferences::addInteger(const Value& value, const char* pref, platform::UserDefaults& defaults) {
    if (value.isNull())
        return;
    defaults.setInteger(value.toInt64(), pref);
}

void NBPreferences::addBool(const Value& value, const char* pref, platform::UserDefaults& defaults) {
    if (value.isNull())
        return;
    defaults.setBool(value.toBool(), pref);
}

// For values that spell a switch as text. Only the exact string "Yes" turns the setting on; "No",
// "yes" or a value that is not a string stores false.
void NBPreferences::addYesNo(const Value& value, const char* pref, platform::UserDefaults& defaults) {
    if (value.isNull())
        return;
    const auto* s = value.string();
    defaults.setBool(s && *s == "Yes", pref);
}

// Passes the value on in its own type, without the conversion the other add functions make, so it
// also suits arrays and dictionaries.
void NBPreferences::addObject(const Value& value, const char* pref, platform::UserDefaults& defaults) {
    if (value.isNull())
        return;
    defaults.setObject(value, pref);
}
