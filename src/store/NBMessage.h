// SPDX-License-Identifier: MIT
// One article that is not part of a multipart file: its overview fields, its
// place in the loaded reply tree and, once fetched, its article data.
// Parent and thread are weak links (their owners hold the message), children
// are owned. Thread safety as NBListItem.
#pragma once

#include "NBListItem.h"
#include "NBMessageSegment.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class NBMessageData;
class NBNewsgroup;

class NBMessage : public NBListItem {
public:
    // A References entry: the Message-ID bytes, or the message or file of
    // the same load that carries that Message-ID.
    using Reference = std::variant<std::string, NBRef<NBListItem>>;
    using Crossposts = std::map<std::shared_ptr<NBNewsgroup>, int64_t>;

    static NBRef<NBMessage> message();
    static NBRef<NBMessage> messageWithMessageID(std::string messageid);

    std::string subject() const { return name(); }
    void setSubject(std::string subject) { setName(std::move(subject)); }
    std::string messageid() const;
    // The subject and the Message-ID into `subject` and `messageid`, keeping
    // their room: storing a load copies them for every row.
    void copySubjectAndMessageid(std::string& subject, std::string& messageid) const;
    void setMessageid(std::string messageid);
    // What storing its row reads of a message, under one hold of its lock
    // instead of one per field: the subject and the Message-ID into
    // `subject` and `messageid` (keeping their room), and the fields below.
    struct RowFields {
        std::optional<double> postDate;
        uint32_t posterRowid = 0;
        bool hasReferences = false;
        bool hasCrossposts = false;
    };
    RowFields copyRowFields(std::string& subject, std::string& messageid) const;
    int64_t index() const { return m_index.load(std::memory_order_relaxed); }
    void setIndex(int64_t index) { m_index.store(index, std::memory_order_relaxed); }
    bool replied() const { return m_replied.load(std::memory_order_relaxed); }
    void setReplied(bool replied) { m_replied.store(replied, std::memory_order_relaxed); }

    NBRef<NBDatabaseObjectID> parentid() const;
    void setParentid(const NBRef<NBDatabaseObjectID>& parentid);
    NBRef<NBDatabaseObjectID> threadid() const;
    void setThreadid(const NBRef<NBDatabaseObjectID>& threadid);
    // Whether threadid() would answer an identifier, with its row id in
    // `rowid`; holds none, so that storing a row takes no pairing lock for it.
    bool threadRowid(uint32_t& rowid) const;
    bool hasThreadid() const {
        uint32_t unused = 0;
        return threadRowid(unused);
    }
    // setThreadid(other.threadid()), without holding the identifier.
    void setThreadidAs(const NBMessage& other);

    Crossposts crossposts() const;
    void setCrossposts(Crossposts crossposts);
    std::vector<Reference> references() const;
    bool hasReferences() const;
    // One entry, without copying the others; nullopt past the end.
    size_t referenceCount() const;
    std::optional<Reference> referenceAt(size_t i) const;
    // The same into `into`, keeping the room of a Message-ID it held; false past the end.
    bool copyReferenceAt(size_t i, Reference& into) const;
    // Whether `test` holds for every reference, without copying them; the
    // message's lock is held meanwhile, so `test` must not use the message.
    bool allReferences(const std::function<bool(const Reference&)>& test) const;
    // The last References entry when it is a message or file of the load.
    NBRef<NBListItem> lastReferenceItem() const;
    void setReferences(std::vector<Reference> references);

    std::shared_ptr<NBMessageData> messageData() const;
    void setMessageData(std::shared_ptr<NBMessageData> data);
    // Read from the article data (empty while there is none); the setters
    // create it first when it is absent.
    NBHeaderList headers() const;
    void setHeaders(NBHeaderList headers);
    uint64_t encoding() const;
    void setEncoding(uint64_t encoding);
    std::vector<std::string> newsgroups() const;
    void setNewsgroups(std::vector<std::string> newsgroups);
    std::string fromName() const;
    void setFromName(std::string fromName);
    std::vector<std::shared_ptr<NBMessageSegment>> segments() const;
    void setSegments(std::vector<std::shared_ptr<NBMessageSegment>> segments);
    // The first header of that name, in any letter case.
    std::optional<std::string> headerNamed(std::string_view name) const;

    // Appends a reply (once) and makes this message its parent.
    void addThreadChild(const NBRef<NBMessage>& child);
    std::vector<NBRef<NBMessage>> children() const;
    // All descendants, depth first.
    std::vector<NBRef<NBMessage>> allChildren() const;
    void addChildrenToList(std::vector<NBRef<NBMessage>>& list) const;
    // Number of loaded ancestors.
    int threadDepth() const;

    int32_t status() const override;

protected:
    NBMessage() = default;
    ~NBMessage() override;

private:
    std::string m_messageid;
    std::atomic<int64_t> m_index{0};
    std::atomic<bool> m_replied{false};
    NBDatabaseObjectID::WeakRef m_parentid;
    NBDatabaseObjectID::WeakRef m_threadid;
    std::vector<NBRef<NBMessage>> m_children;
    Crossposts m_crossposts;
    std::vector<Reference> m_references;
    // Edited through a copy that replaces it, so a reader's pointer stays valid.
    std::shared_ptr<NBMessageData> m_messageData;
    template <typename Change> void changeMessageData(Change change);
};
