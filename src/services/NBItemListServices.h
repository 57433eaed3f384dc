// SPDX-License-Identifier: MIT
// What the shell, the message pane, the composer and the transfers pane use
// of the item list: the newsgroups shown, search and encoding, loading model
// objects for identifiers, the selection, opening composers, uploads of
// dropped files and the row icons. The item list controller implements it;
// tests hand in a fake. Main thread only.
#pragma once

#include "NBDatabaseObject.h"
#include "NBDatabaseObjectID.h"
#include "NBRef.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBNewsgroup;
class QImage;

class NBItemListServices {
public:
    using NewsgroupList = std::vector<std::shared_ptr<NBNewsgroup>>;
    using ObjectIDList = std::vector<NBRef<NBDatabaseObjectID>>;
    using ObjectList = std::vector<NBRef<NBDatabaseObject>>;

    virtual ~NBItemListServices() = default;

    // The groups shown; setting them reloads the list (none: empty list).
    virtual std::optional<NewsgroupList> newsgroups() const = 0;
    virtual void setNewsgroups(std::optional<NewsgroupList> groups) = 0;
    // 0 is ignored; else the list and its message view use that encoding.
    virtual void setEncoding(uint64_t stringEncoding) = 0;
    // Applies the search and keeps it as the active search.
    virtual void setSearch(const std::string& search) = 0;
    // Opens the upload sheet on the main window for those files.
    virtual void uploadFiles(const std::vector<std::string>& paths) = 0;
    // Every open header database deletes the items marked for deletion and is closed.
    virtual void flushDeletedItems() = 0;

    // Pairs each identifier with its model object from its group's header database.
    virtual void loadItemIDs(const ObjectIDList& ids) = 0;
    // The same for those whose object is not loaded yet.
    virtual void loadUnloadedItemIDs(const ObjectIDList& ids) = 0;
    // Loads a thread's articles or a file group's files when none are loaded.
    virtual void loadItemChildren(const NBRef<NBDatabaseObject>& item) = 0;
    // Loads each file's part list (file groups: their files').
    virtual void loadFileParts(const ObjectList& files) = 0;
    // Model objects of the selected rows (a one-file group becomes its file).
    virtual ObjectList selectedObjects() = 0;

    // Composers: a new article to the shown groups, a reply to the selected
    // article, and a reply to every group it was posted to.
    virtual void newMessage() = 0;
    virtual void replyToMessage() = 0;
    virtual void replyToAllGroups() = 0;

    // The desktop's icon for a file type at that height, cached for the life
    // of the process (the caller does not own it).
    virtual const QImage* iconForFileType(const std::optional<std::string>& fileType, int height) = 0;
};
