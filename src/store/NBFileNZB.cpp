// SPDX-License-Identifier: MIT
#include "NBFileNZB.h"

#include "Formatting.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBDownloadFileGroup.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "StringEncoding.h"
#include "StringHelpers.h"
#include "XMLTree.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Converts between NZB documents and file groups. Writing goes from createNZBAtPath through
// writeNZBFileStruct to nzbFileBlock, once per file, between this head and the closing tag.
// Reading goes from fileGroupWithNZBAtPath to fileGroupWithNZBData, which normalises the encoding,
// parses the tree and has fileAtNZBNode turn each file element into a file with checked parts.
// Once all files are in, their common prefix gives the grouped names and the group's name, and the
// most frequent type becomes the group's type. downloadItem then turns such a group into a
// transfer.
constexpr const char kDocumentHead[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
    "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
    "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";

std::string latin1ToUTF8(std::string_view bytes) {
    return platform::decodeString(bytes, platform::ISOLatin1StringEncoding).value_or(std::string());
}

bool isValidUTF8(std::string_view bytes) {
    return platform::decodeString(bytes, platform::UTF8StringEncoding).has_value();
}

// The parser is handed UTF-8, so the declaration must say so.
std::string declareUTF8(std::string text) {
    // Text without a declaration at its very start, or with one that names no encoding, comes back
    // unchanged.
    if (text.rfind("<?xml", 0) != 0)
        return text;
    std::size_t end = text.find("?>");
    std::size_t at = text.find("encoding", 0);
    // An "encoding" found after the "?>" belongs to the document's content and must not be
    // rewritten.
    if (end == std::string::npos || at == std::string::npos || at > end)
        return text;
    std::size_t quote = text.find_first_of("\"'", at);
    if (quote == std::string::npos || quote > end)
        return text;
    // The value ends at the same kind of quote that opened it, so encoding='iso-8859-1' becomes
    // encoding='UTF-8' with its own quotes kept.
    std::size_t close = text.find(text[quote], quote + 1);
    if (close == std::string::npos || close > end)
        return text;
    text.replace(quote + 1, close - quote - 1, "UTF-8");
    return text;
}

// Surrounding space is cut first because from_chars does not skip it. " 12 " gives 12, while
// "12x", an empty text and a number too big for 64 bits give nothing. A minus sign is accepted, so
// callers check the range themselves.
std::optional<int64_t> parseInteger(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string trimmed(std::string text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool isBreakCharacter(char c) {
    return std::string_view(" ._-()[]{}\"',+#").find(c) != std::string_view::npos;
}

int characterClass(char c) {
    auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u))
        return 1;
    // Bytes from 0x80 up count as letters, so commonFilePrefix sees no class change, and makes no
    // cut, between the bytes of one UTF-8 character.
    if (std::isalpha(u) || u >= 0x80)
        return 2;
    return 3;
}

std::vector<util::XMLTree> elementChildren(const util::XMLTree& node) {
    std::vector<util::XMLTree> out;
    for (long i = 0; i < node.count(); ++i)
        if (auto child = node.childAtIndex(i); child && child->type() == util::XMLTree::ElementNode)
            out.push_back(*child);
    return out;
}

} // namespace

// Expects the ID without its angle brackets; fileAtNZBNode strips them first. Spaces, control
// characters and line ends are refused because they would split or end a command line.
bool NBFileNZB::isUsableMessageId(std::string_view messageId) {
    if (messageId.empty() || messageId.size() > 250)
        return false;
    return std::all_of(messageId.begin(), messageId.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '<' && c != '>';
    });
}

// Besides what would break a command line, this refuses the characters that NNTP wildmat patterns
// give a meaning to, so a name can stand only for itself.
bool NBFileNZB::isUsableNewsgroupName(std::string_view name) {
    if (name.empty() || name.size() > 497)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '<' && c != '>' && c != ',' && c != '*' && c != '?' && c != '[' &&
               c != '\\' && c != '!';
    });
}

std::string NBFileNZB::nzbFileBlock(const NBFile& file) {
    std::string poster;
    // The poster is reached in two steps, ID and then object; if either is missing, the attribute
    // is written empty.
    if (NBRef<NBDatabaseObjectID> id = file.posterid())
        if (NBRef<NBPoster> p = refCast<NBPoster>(id->object()))
            poster = p->name();
    std::string group;
    if (std::shared_ptr<NBNewsgroup> newsgroup = file.newsgroup())
        group = newsgroup->name();
    const std::vector<NBFile::Slot> parts = file.parts();
    std::ostringstream out;
    char date[64];
    // Written as whole seconds, rounded: 99.6 becomes 100. A file without a date gets 0.
    std::snprintf(date, sizeof date, "%.0f", file.postDate().value_or(0));
    // The counter after the name uses the number of slots, empty ones included, although empty
    // slots get no segment below. fileAtNZBNode takes this " (1/N)" off again when it reads the
    // subject.
    out << "  <file poster=\"" << util::stringByEncodingHTMLEntities(poster) << "\" date=\"" << date
        << "\" subject=\"" << util::stringByEncodingHTMLEntities(file.name()) << " (1/" << parts.size()
        << ")\">\n";
    out << "    <groups>\n";
    // Escaped like every other text: an "&" in a name must not break the document.
    out << "      <group>" << util::stringByEncodingHTMLEntities(group) << "</group>\n";
    out << "    </groups>\n";
    out << "    <segments>\n";
    for (const NBFile::Slot& slot : parts) {
        if (!slot)
            continue;
        // The format holds Message-IDs without angle brackets, so "<a@b>" is written as "a@b". The
        // raw bytes are then decoded as Latin-1 because the entity encoder works on text.
        std::string id = slot->messageid();
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
            id = id.substr(1, id.size() - 2);
        out << "      <segment bytes=\"" << slot->sizeBytes() << "\" number=\"" << slot->partNumber() << "\">"
            << util::stringByEncodingHTMLEntities(latin1ToUTF8(id)) << "</segment>\n";
    }
    out << "    </segments>\n";
    out << "  </file>\n";
    return out.str();
}

bool NBFileNZB::writeNZBFileStruct(const NBFile& file, std::FILE* handle) {
    std::string block = nzbFileBlock(file);
    return handle && std::fwrite(block.data(), 1, block.size(), handle) == block.size();
}

bool NBFileNZB::createNZBAtPath(const std::string& path, const std::vector<NBRef<NBFile>>& files) {
    std::FILE* handle = std::fopen(path.c_str(), "wb");
    if (!handle) {
        platform::logf("Couldn't create NZB file at %s", path.c_str());
        return false;
    }
    // The array's size includes the terminating NUL, which must not reach the file.
    bool ok = std::fwrite(kDocumentHead, 1, sizeof kDocumentHead - 1, handle) == sizeof kDocumentHead - 1;
    // After the first failure `ok` short-circuits the remaining writes. A null entry in the list
    // counts as a failure too.
    for (const NBRef<NBFile>& file : files)
        ok = ok && file && writeNZBFileStruct(*file, handle);
    ok = ok && std::fputs("</nzb>\n", handle) >= 0;
    // fclose stands on the left of && so that the handle is closed even after a failed write. Its
    // result matters, since buffered data may only reach the disk here.
    ok = std::fclose(handle) == 0 && ok;
    return ok;
}

int NBFileNZB::sortFileParts(const NBFilePart& a, const NBFilePart& b) {
    // Comparing instead of subtracting cannot overflow, whatever the two numbers are.
    if (a.partNumber() < b.partNumber())
        return -1;
    return a.partNumber() > b.partNumber() ? 1 : 0;
}

std::string NBFileNZB::commonFilePrefix(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t cut = 0;
    // `cut` remembers the last word boundary inside the matching part: just after a break
    // character, or where letters and digits meet. "show.part01.rar" and "show.part02.rar" match
    // for 10 characters; the boundaries are at 5, after the dot, and at 9, before the "0", so the
    // result is "show.part".
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        if (isBreakCharacter(a[i]))
            cut = i + 1;
        else if (i > 0 && characterClass(a[i - 1]) != characterClass(a[i]) && characterClass(a[i - 1]) != 3)
            cut = i;
        ++i;
    }
    // Identical names are returned whole, without going back to a boundary.
    if (i == a.size() && i == b.size())
        return std::string(a);
    return std::string(a.substr(0, cut));
}

std::string NBFileNZB::deletingFilePrefix(std::string_view name, std::string_view prefix) {
    if (prefix.empty() || name.substr(0, prefix.size()) != prefix)
        return std::string(name);
    // Break characters left after the prefix go too: "show - 01.rar" without "show" becomes
    // "01.rar".
    std::size_t at = prefix.size();
    while (at < name.size() && isBreakCharacter(name[at]))
        ++at;
    // Never leave a file without a name.
    return at < name.size() ? std::string(name.substr(at)) : std::string(name);
}

NBRef<NBFile> NBFileNZB::fileAtNZBNode(const util::XMLTree& node, NBServer* server,
                                       const NewsgroupLookup& lookup) {
    std::string subject;
    if (auto attributes = node.attributes())
        if (auto it = attributes->find("subject"); it != attributes->end())
            subject = it->second;
    // A file element without groups, or with no usable name among them, is given up, since the
    // file's object ID is built from a newsgroup.
    std::optional<util::XMLTree> groups = node.childNamed("groups");
    if (!groups)
        return nullptr;
    std::vector<std::string> names;
    for (const util::XMLTree& child : elementChildren(*groups)) {
        std::string name = trimmed(child.description());
        if (isUsableNewsgroupName(name))
            names.push_back(name);
        else
            platform::logf("NZB: ignored a newsgroup name that cannot be used");
    }
    if (names.empty())
        return nullptr;
    std::shared_ptr<NBNewsgroup> newsgroup;
    // The first name that the lookup knows wins, in document order. Without a lookup or a match, a
    // new newsgroup is made from the first usable name.
    if (lookup)
        for (const std::string& name : names)
            if ((newsgroup = lookup(name)))
                break;
    if (!newsgroup) {
        newsgroup = NBNewsgroup::newsgroup();
        newsgroup->setName(names.front());
        newsgroup->setServer(server);
    }

    // Entities are decoded before the quotes are looked for, so a quote still written as an entity
    // in the subject is found as well.
    std::string decoded = util::stringByDecodingHTMLEntities(subject);
    std::string name = decoded;
    std::size_t first = decoded.find('"');
    std::size_t last = decoded.rfind('"');
    // The text between the outermost quotes is the name if it has at least 8 characters. With
    // quotes at 4 and 14, 14 is greater than 12 and the 9 characters from 5 on are taken. Shorter
    // quoted text leaves the whole subject as the name.
    if (first != std::string::npos && last > first + 8) {
        name = decoded.substr(first + 1, last - first - 1);
    } else {
        // Our own files are written with a part counter after the name: it is not part of it.
        std::size_t open = name.rfind(" (");
        if (open != std::string::npos && name.back() == ')') {
            // Cuts off " (" and ")": in "a.bin (1/20)" the space is at 5 and the size is 12, so
            // the view starts at 7 and has 4 characters, "1/20". Only digits on both sides of the
            // slash make it a counter; " (live)" stays in the name.
            std::string_view counter(name.data() + open + 2, name.size() - open - 3);
            std::size_t slash = counter.find('/');
            auto digits = [](std::string_view t) {
                return !t.empty() &&
                       std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (slash != std::string_view::npos && digits(counter.substr(0, slash)) &&
                digits(counter.substr(slash + 1)))
                name.erase(open);
        }
    }
    // A subject is outside text: the name must stay one component inside the download folder.
    name = util::stringByEscapingFileString(name);

    NBRef<NBFile> file = NBFile::file();
    file->setName(name);
    file->setType(util::fileType(name).value_or(""));
    file->setObjectid(NBDatabaseObjectID::fileID(0, newsgroup));

    std::vector<NBFilePart> parts;
    std::set<int64_t> taken;
    int64_t size = 0;
    if (std::optional<util::XMLTree> segments = node.childNamed("segments")) {
        for (const util::XMLTree& segment : elementChildren(*segments)) {
            auto attributes = segment.attributes().value_or(std::map<std::string, std::string>());
            std::string id = trimmed(segment.description());
            if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
                id = id.substr(1, id.size() - 2);
            std::optional<int64_t> number =
                attributes.count("number") ? parseInteger(attributes["number"]) : std::nullopt;
            // A missing size counts as 0, but one that is present and unreadable rejects the
            // segment. A missing part number always rejects it.
            std::optional<int64_t> bytes = attributes.count("bytes") ? parseInteger(attributes["bytes"]) : 0;
            // The upper limits keep the casts to int32_t and uint32_t below from changing a value.
            if (!isUsableMessageId(id) || !number || *number < 1 || *number > INT32_MAX || !bytes ||
                *bytes < 0 || *bytes > UINT32_MAX) {
                platform::logf("NZB: ignored a segment with an unusable Message-ID, number or size");
                continue;
            }
            // The first usable segment with a number wins and later ones are dropped, so their
            // bytes are not added to the size. Rejected segments never get this far and do not
            // block a good one with the same number.
            if (!taken.insert(*number).second)
                continue;
            // The Message-ID is kept as its ISO Latin-1 bytes; it is ASCII once checked.
            parts.emplace_back(id, 0, static_cast<int32_t>(*number), static_cast<uint32_t>(*bytes));
            size += *bytes;
        }
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const NBFilePart& a, const NBFilePart& b) { return sortFileParts(a, b) < 0; });
    // Slots are filled without gaps in part order: segments 5, 1 and 2 become three slots holding
    // 1, 2 and 5, and the total part count is 3.
    std::vector<NBFile::Slot> slots(parts.begin(), parts.end());
    file->setTotalPartCount(static_cast<int32_t>(slots.size()));
    file->setParts(std::move(slots));
    file->setSizeBytes(size);
    return file;
}

NBRef<NBFileGroup> NBFileNZB::fileGroupWithNZBData(std::string_view data, const std::string& nzbName,
                                                   NBServer* server, std::string& error,
                                                   const NewsgroupLookup& lookup) {
    // The bytes decide the encoding, not the declaration: valid UTF-8 is taken as it is, anything
    // else is read as Latin-1. The declaration is corrected afterwards to match.
    std::string text = isValidUTF8(data) ? std::string(data) : latin1ToUTF8(data);
    text = declareUTF8(std::move(text));
    std::string parseError;
    std::optional<util::XMLTree> document = util::XMLTree::treeWithData(text, &parseError);
    if (!document) {
        error = parseError;
        return nullptr;
    }
    std::optional<util::XMLTree> nzb = document->childNamed("nzb");
    if (!nzb) {
        error = "file has no nzb data";
        return nullptr;
    }
    NBRef<NBFileGroup> group = NBFileGroup::fileGroup();
    std::vector<std::string> typeOrder;
    std::map<std::string, int> typeCounts;
    for (const util::XMLTree& child : elementChildren(*nzb)) {
        if (child.name() != "file")
            continue;
        NBRef<NBFile> file = fileAtNZBNode(child, server, lookup);
        if (!file)
            continue;
        group->addFile(file);
        if (std::string type = file->type(); !type.empty()) {
            // Zero before the increment means a type seen for the first time, so typeOrder lists
            // each type once, in document order.
            if (typeCounts[type]++ == 0)
                typeOrder.push_back(type);
        }
    }
    std::vector<NBRef<NBFile>> files = group->files();
    std::string prefix;
    // The prefix can only shrink as each further name is compared with it. With a single file it
    // is the whole name, and deletingFilePrefix then leaves that name untouched.
    for (std::size_t i = 0; i < files.size(); ++i)
        prefix = i == 0 ? files[i]->name() : commonFilePrefix(prefix, files[i]->name());
    for (const NBRef<NBFile>& file : files)
        file->setGroupedName(deletingFilePrefix(file->name(), prefix));
    // Trailing break characters would look odd in a title: "show." is cut to "show", and an NZB
    // called "set" gives the group "set - show". Without a prefix the group is just "set".
    while (!prefix.empty() && isBreakCharacter(prefix.back()))
        prefix.pop_back();
    group->setName(prefix.empty() ? nzbName : nzbName + " - " + prefix);
    std::string bestType;
    int bestCount = 0;
    for (const std::string& type : typeOrder)
        if (typeCounts[type] > bestCount) {
            bestType = type;
            bestCount = typeCounts[type];
        }
    group->setFileType(bestType);
    return group;
}

std::shared_ptr<NBTransferObject> NBFileNZB::downloadItem(NBFileGroup& group,
                                                          const NBDownloadFile::Maker& indexFileMaker) {
    const std::vector<NBRef<NBFile>> files = group.files();
    if (files.empty())
        return nullptr;
    // The list is a copy but its entries refer to the group's own files, so this undoes the
    // shortened names that reading gave them. It has to happen before a transfer is built from
    // them.
    for (const NBRef<NBFile>& file : files)
        if (file)
            file->setGroupedName(file->name());
    if (files.size() == 1 && files.front())
        return NBDownloadFile::downloadFileWithFile(*files.front(), 0);
    return NBDownloadFileGroup::downloadFileGroupWithFileGroup(group, std::nullopt, 0, indexFileMaker);
}

NBRef<NBFileGroup> NBFileNZB::fileGroupWithNZBAtPath(const std::string& path, NBServer* server,
                                                     std::string& error, const NewsgroupLookup& lookup) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream data;
    // An empty file leaves `in` usable, so it goes on to the parser as empty text instead of being
    // treated as unreadable.
    data << in.rdbuf();
    if (in.bad())
        return nullptr;
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // Only the last extension goes: "My.Set.nzb" gives "My.Set". A name whose only dot comes
    // first, such as ".nzb", is kept whole.
    if (std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    return fileGroupWithNZBData(data.str(), name, server, error, lookup);
}
