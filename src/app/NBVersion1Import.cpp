// SPDX-License-Identifier: MIT
#include "NBVersion1Import.h"

#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBPreferences.h"
#include "NBServer.h"
#include "NBServerList.h"
#include "UserDefaults.h"
#include "XMLTree.h"

#include <QByteArray>
#include <QDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

// Reads an XML property list into Value objects and writes what it finds to the current settings
// under new keys. importPreferences loads the file, readPropertyList finds the root element and
// plistValue converts it recursively. The small accessors then turn absent or mistyped entries
// into null or empty results, so the import steps need no checks of their own for a missing key.
// Servers, personalities and signatures are rebuilt record by record, while the remaining settings
// go through a table. No setting is written until the whole file has been converted and its root
// is known to be a dictionary.
std::optional<Value> plistValue(const util::XMLTree& node);

std::string elementName(const util::XMLTree& node) {
    // Text and comment nodes get an empty name, which matches none of the tags that plistValue
    // tests for.
    return node.type() == util::XMLTree::ElementNode ? node.name().value_or("") : std::string();
}

// Converts one element and, for arrays and dictionaries, calls itself for the children. None means
// failure, and it travels all the way up: one bad element deep inside rejects the whole list
// rather than leaving a partly filled one.
std::optional<Value> plistValue(const util::XMLTree& node) {
    const std::string name = elementName(node);
    // Dates stay as their text; they are not parsed.
    if (name == "string" || name == "date")
        return Value(node.description());
    // strtoll gives 0 for text without leading digits and stops at the int64_t limits when the
    // number is too large.
    if (name == "integer")
        return Value(static_cast<int64_t>(std::strtoll(node.description().c_str(), nullptr, 10)));
    if (name == "real")
        return Value(std::strtod(node.description().c_str(), nullptr));
    if (name == "true" || name == "false")
        return Value(name == "true");
    if (name == "data") {
        // fromBase64 skips characters outside the base64 alphabet by default, so line breaks and
        // indentation inside the element do no harm.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(node.description()));
        return Value(platform::Data(bytes.begin(), bytes.end()));
    }
    if (name == "array") {
        ValueArray array;
        // Nodes that are not elements, such as the white space between tags, are skipped and take
        // no place in the array.
        for (long i = 0; i < node.count(); ++i)
            if (auto child = node.childAtIndex(i); child && child->type() == util::XMLTree::ElementNode) {
                std::optional<Value> value = plistValue(*child);
                if (!value)
                    return std::nullopt;
                array.push_back(std::move(*value));
            }
        return Value(std::move(array));
    }
    if (name == "dict") {
        ValueDictionary dictionary;
        // Holds the last key read until its value arrives. Keys and values are siblings in the
        // XML, so the pairing rests on their order alone.
        std::optional<std::string> key;
        for (long i = 0; i < node.count(); ++i) {
            auto child = node.childAtIndex(i);
            if (!child || child->type() != util::XMLTree::ElementNode)
                continue;
            if (elementName(*child) == "key") {
                // A second key in a row replaces the first, and a key left over at the end is
                // dropped; neither makes the conversion fail.
                key = child->description();
                continue;
            }
            // A value with no key before it rejects the whole dictionary.
            if (!key)
                return std::nullopt;
            std::optional<Value> value = plistValue(*child);
            if (!value)
                return std::nullopt;
            // When a key occurs twice, the later value wins.
            dictionary[*key] = std::move(*value);
            // Clearing the key forces the next value to bring its own.
            key.reset();
        }
        return Value(std::move(dictionary));
    }
    return std::nullopt;
}

// Looks up a key without copying the value. An absent key gives a reference to a shared null
// Value, so callers test isNull() and cannot tell "absent" from "null". A found reference points
// into the dictionary and is good only while that dictionary lives unchanged.
const Value& entry(const ValueDictionary& dictionary, const char* key) {
    // Static, because the returned reference must outlive the call.
    static const Value none;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? none : it->second;
}

// Gives an empty string when the value is null or not a string, so callers can use empty() as the
// one test for "nothing usable".
std::string stringOf(const Value& value) {
    const std::string* text = value.string();
    return text ? *text : std::string();
}

int64_t integerOf(const Value& value) {
    return value.toInt64();
}

double numberOf(const Value& value) {
    return value.toDouble();
}

bool boolOf(const Value& value) {
    return value.toBool();
}

// Copies the present keys of a version-1 record under their new names.
ValueDictionary record(const Value& old, std::initializer_list<std::pair<const char*, const char*>> keys) {
    // A record that is not a dictionary yields an empty one. Absent keys are left out rather than
    // stored as null, which lets the caller use count() to see what was there.
    ValueDictionary out;
    if (const ValueDictionary* dictionary = old.dictionary())
        for (const auto& [from, to] : keys)
            if (const Value& value = entry(*dictionary, from); !value.isNull())
                out[to] = value;
    return out;
}

} // namespace

std::string NBVersion1Import::preferencesPath(const platform::UserDefaults& defaults) {
    // An empty setting counts as unset and falls through to the default path.
    if (std::optional<std::string> path = defaults.stringForKey(kPathKey); path && !path->empty())
        return *path;
    return QDir::homePath().toStdString() + "/" + platform::kVersion1PreferencesFile;
}

std::optional<Value> NBVersion1Import::readPropertyList(std::string_view data, std::string* why) {
    // The binary form is recognised by its first six bytes and turned away before the XML parser
    // sees it. Shorter data is fine, since substr cuts at the end.
    if (data.substr(0, 6) == "bplist") {
        if (why)
            *why = "a binary property list";
        return std::nullopt;
    }
    // On a parse failure, the reason written to why is left to treeWithData.
    std::optional<util::XMLTree> document = util::XMLTree::treeWithData(data, why);
    if (!document)
        return std::nullopt;
    std::optional<util::XMLTree> plist = document->childNamed("plist");
    if (!plist) {
        if (why)
            *why = "not a property list";
        return std::nullopt;
    }
    // Only the first element under plist is converted, and later ones are ignored. If that
    // conversion fails, the result is none and this function adds no reason to why.
    for (long i = 0; i < plist->count(); ++i)
        if (auto child = plist->childAtIndex(i); child && child->type() == util::XMLTree::ElementNode)
            return plistValue(*child);
    // Reached when plist has no element inside; why is not filled in here either.
    return std::nullopt;
}

// Runs in two phases: read and convert the file, then write settings. Each return of false lies in
// the first phase, so a failed import leaves the defaults untouched.
bool NBVersion1Import::importPreferences(platform::UserDefaults& defaults, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::string why;
    std::optional<Value> root = readPropertyList(bytes.str(), &why);
    // This points into root, as do the references that entry() returns below, so root must stay
    // alive and unchanged until the import is done.
    const ValueDictionary* old = root ? root->dictionary() : nullptr;
    if (!old) {
        // An empty reason covers both a root of another type and an element that plistValue could
        // not convert; both are logged as "not a dictionary".
        platform::logf("The version-1 settings in %s were not imported (%s)", path.c_str(),
                       why.empty() ? "not a dictionary" : why.c_str());
        return false;
    }

    // Servers: version 1 limited each connection, the current server all of them together.
    const Value& limitEnabled = entry(*old, "DownloadBandwidthLimitEnabled");
    const Value& limit = entry(*old, "DownloadBandwidthLimit");
    const Value& simultaneous = entry(*old, "SimultaneousDownloads");
    const std::string activeLabel = stringOf(entry(*old, "ActiveServer"));
    std::vector<NBServer*> servers;
    // Zero stands for "no active server found", which works because the row ids given out below
    // start at 1.
    int32_t rowid = 0, activeRowid = 0;
    if (const ValueArray* list = entry(*old, "Servers").array())
        for (const Value& item : *list) {
            const ValueDictionary* fields = item.dictionary();
            // Entries without an address are skipped before the row id is raised, so the imported
            // servers are numbered 1, 2, 3 without gaps.
            if (!fields || stringOf(entry(*fields, "Address")).empty())
                continue;
            NBServer* server = NBServer::server();
            server->setAddress(stringOf(entry(*fields, "Address")));
            server->setRowid(++rowid);
            server->setLabel(stringOf(entry(*fields, "Description")));
            server->setUsername(stringOf(entry(*fields, "Username")));
            server->setUsesSSL(boolOf(entry(*fields, "UseSSL")));
            server->setPort(static_cast<int32_t>(integerOf(entry(*fields, "Port"))));
            // The connection count used when the old settings do not say how many downloads run at
            // once.
            server->setConnectionLimit(8);
            if (!limitEnabled.isNull())
                server->setLimitTransferRate(boolOf(limitEnabled));
            if (!simultaneous.isNull()) {
                // The per-connection limit is multiplied by the number of connections to get the
                // total for the server: a limit of 50 with 4 simultaneous downloads becomes 200.
                const int64_t n = integerOf(simultaneous);
                server->setConnectionLimit(static_cast<int32_t>(n));
                if (!limit.isNull())
                    server->setTransferRateLimit(static_cast<double>(n) * numberOf(limit));
            } else if (!limit.isNull()) {
                // The same sum with the default of 8 connections: a limit of 50 becomes 400. Keep
                // this factor equal to the connection limit set above.
                server->setTransferRateLimit(numberOf(limit) * 8);
            }
            // The old settings name the active server by its label. If several servers share that
            // label the last one wins, and an empty name matches none.
            if (server->label() == activeLabel && !activeLabel.empty())
                activeRowid = server->rowid();
            servers.push_back(server);
        }
    // With no usable server, both the server list and the active server keep their current values.
    if (!servers.empty()) {
        // The list is stored before the active row id, so anything reacting to the active server
        // setting can already find the new list.
        defaults.setData(NBServerList::archivedServers(servers), platform::NBPrefKeyServerList);
        if (activeRowid != 0)
            defaults.setInteger(activeRowid, platform::NBPrefKeyActiveServer);
    }

    // Unlike the servers, this list is stored even when it ends up empty, and it replaces what the
    // key held.
    ValueArray personalities;
    if (const ValueArray* list = entry(*old, "Personalities").array())
        for (const Value& item : *list) {
            ValueDictionary person =
                record(item, {{"Name", platform::NBPrefKeyPersonalitiesName},
                              {"Address", platform::NBPrefKeyPersonalitiesEmail},
                              {"Signature", platform::NBPrefKeyPersonalitiesSignature},
                              {"Organization", platform::NBPrefKeyPersonalitiesOrganization}});
            // The old posting headers were one setting for the whole program; here each
            // personality gets its own copy.
            if (const Value& headers = entry(*old, "PostingHeaders"); !headers.isNull())
                person[platform::NBPrefKeyPersonalitiesCustomHeaders] = headers;
            personalities.push_back(Value(std::move(person)));
        }
    defaults.setObject(Value(std::move(personalities)), platform::NBPrefKeyPersonalities);

    ValueArray signatures;
    if (const ValueArray* list = entry(*old, "Signatures").array())
        for (const Value& item : *list) {
            // A third entry that has only a Text ends up with that text and the description
            // "Signature 3".
            ValueDictionary signature = record(item, {{"Description", "description"}, {"Text", "text"}});
            // A signature without a description is named by its place.
            if (!signature.count("description"))
                signature["description"] = Value("Signature " + std::to_string(signatures.size() + 1));
            signatures.push_back(Value(std::move(signature)));
        }
    defaults.setObject(Value(std::move(signatures)), platform::NBPrefKeySignatures);

    enum class As { Object, Integer, Bool, YesNo };
    // One row of the table: the old key, the new key and the NBPreferences helper that stores the
    // value.
    struct Mapping {
        const char* from;
        const char* to;
        As as;
    };
    // A setting that needs no reshaping is carried over by adding a row here. The last column must
    // suit the type that readers of the new key expect.
    static const Mapping kScalars[] = {
        {"DownloadFolder", "NBDownloadFolder", As::Object},
        {"Rules", "NBRuleList", As::Object},
        {"HeaderDetails", "NBHeaderDetails", As::Integer},
        {"CustomHeaders", "NBCustomHeaderDetails", As::Object},
        {"MessageLimit", "NBHeaderLoadCount", As::Integer},
        {"MessageFont", "NBMessageFontName", As::Object},
        {"MessageFontSize", "NBMessageFontSize", As::Integer},
        {"CreatePARFiles", "NBShouldCreatePARsForUpload", As::Bool},
        {"PARFileRedundancy", "NBPARFileRedundancy", As::Integer},
        {"UploadSegmentSize", "NBUploadSegmentSize", As::Integer},
        {"MoreUploadOptionsVisible", "NBUploadOptionsVisible", As::Bool},
        {"AutoloadImages", "NBImagesDownloadAutomatically", As::YesNo},
        {"CreateGroupFolders", "NBShouldCreateNewsgroupFolders", As::YesNo},
        {"CreateFileGroupFolders", "NBShouldCreateFilegroupFolders", As::YesNo},
        {"UseFlatStatusIcons", "NBUseShapesForStatus", As::YesNo},
        {"CheckSpellingAsYouType", "NBCheckSpellingAsYouType", As::Bool},
        {"UploadSubjectFormatSingle", "NBSingleUploadDescriptionFormat", As::Object},
        {"UploadSubjectFormatMulti", "NBMultiUploadDescriptionFormat", As::Object},
        {"SpaceFindsNextUnreadMessage", "NBSpaceBarSelectsNextUnread", As::Bool},
        {"ShowFirstThreadMessages", "NBAlwaysShowFirstThreadMessage", As::YesNo},
        {"DatabaseDirectory", "NBAppSupportFolder", As::Object},
        {"CacheDirectory", "NBCacheFolder", As::Object},
    };
    for (const Mapping& mapping : kScalars) {
        // Absent keys are not filtered out here: the helpers are called with a null value for
        // them.
        const Value& value = entry(*old, mapping.from);
        switch (mapping.as) {
        case As::Object:
            NBPreferences::addObject(value, mapping.to, defaults);
            break;
        case As::Integer:
            NBPreferences::addInteger(value, mapping.to, defaults);
            break;
        case As::Bool:
            NBPreferences::addBool(value, mapping.to, defaults);
            break;
        case As::YesNo:
            NBPreferences::addYesNo(value, mapping.to, defaults);
            break;
        }
        // Runs straight after the rule list has been stored by the switch above, because it works
        // on the defaults and not on the value. It is skipped when the old file had no rules.
        if (std::string_view(mapping.from) == "Rules" && !value.isNull())
            NBPreferences::fixBrokenRules(defaults);
    }
    // One synchronize after the last write covers all the settings stored above.
    defaults.synchronize();
    return true;
}
