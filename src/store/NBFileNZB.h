// SPDX-License-Identifier: MIT
// NZB 1.0 files: written from stored files (one block per file with its
// poster, date, subject, newsgroup and the Message-IDs of its parts) and read
// back into a file group of unstored files ready to download. Every text
// written is entity-encoded, so the output is plain ASCII. Reading never
// resolves external entities (the XML reader refuses entity declarations),
// drops Message-IDs and group names that could not stand in a command line,
// and turns subjects into names that are one safe path component.
// Stateless: any thread may call these; failures come back as false/nullptr.
#pragma once

#include "NBDownloadFile.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBRef.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NBNewsgroup;
class NBServer;
class NBTransferObject;
namespace util {
class XMLTree;
}

class NBFileNZB {
public:
    // Finds a stored newsgroup by name for the server the user is looking at;
    // nullptr when there is none (a new one is made for the NZB's server).
    using NewsgroupLookup = std::function<std::shared_ptr<NBNewsgroup>(const std::string& name)>;

    // Writes the NZB file (an existing file is replaced); false when it could
    // not be created or written.
    static bool createNZBAtPath(const std::string& path, const std::vector<NBRef<NBFile>>& files);
    // One file's block, as text.
    static std::string nzbFileBlock(const NBFile& file);
    static bool writeNZBFileStruct(const NBFile& file, std::FILE* handle);

    // A new file group from the NZB, or nullptr with `error` set ("Line %i:
    // %@" for a parse error, "file has no nzb data"); an unreadable file
    // leaves `error` alone.
    static NBRef<NBFileGroup> fileGroupWithNZBAtPath(const std::string& path, NBServer* server,
                                                     std::string& error, const NewsgroupLookup& lookup = {});
    // The same from the document's bytes; `nzbName` names the group.
    static NBRef<NBFileGroup> fileGroupWithNZBData(std::string_view data, const std::string& nzbName,
                                                   NBServer* server, std::string& error,
                                                   const NewsgroupLookup& lookup = {});
    // The transfer item that downloads what a read document holds: its one
    // file, or a group of its files whose PAR 2.0 index files are made by
    // `indexFileMaker`; nullptr for a group without files. Every download is
    // named by its file's whole name, not by the grouped name without the
    // prefix the files share: a recovery volume or index file named without
    // it is not known as one, and the set's volumes would all be fetched and
    // read as sets of their own.
    static std::shared_ptr<NBTransferObject> downloadItem(NBFileGroup& group,
                                                          const NBDownloadFile::Maker& indexFileMaker);
    // A file with its parts from one file element; nullptr without a usable newsgroup.
    static NBRef<NBFile> fileAtNZBNode(const util::XMLTree& node, NBServer* server,
                                       const NewsgroupLookup& lookup = {});
    // -1, 0 or 1 by ascending part number.
    static int sortFileParts(const NBFilePart& a, const NBFilePart& b);

    // Checks done on what an NZB hands us before it reaches a command line.
    static bool isUsableMessageId(std::string_view messageId);
    static bool isUsableNewsgroupName(std::string_view name);
    // The common leading part of two file names, cut at a word boundary, and
    // a name without such a prefix.
    static std::string commonFilePrefix(std::string_view a, std::string_view b);
    static std::string deletingFilePrefix(std::string_view name, std::string_view prefix);
};
