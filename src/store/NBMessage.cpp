// SPDX-License-Identifier: MIT
#include "NBMessage.h"

#include "Log.h"
#include "NBMessageData.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

// Keeps a message's own fields, its place in the reply tree and its article data consistent while
// several threads use them. Replies are linked by addThreadChild, which stores the owning
// reference in the parent and a weak link back in the child; the tree walks follow those links one
// message at a time and hold no message's lock while they take another's. Article fields are read
// from a snapshot of the shared data object and changed by swapping in an edited copy.
NBRef<NBMessage> NBMessage::message() {
    return NBRef<NBMessage>(new NBMessage());
}

NBRef<NBMessage> NBMessage::messageWithMessageID(std::string messageid) {
    NBRef<NBMessage> m = message();
    m->setMessageid(std::move(messageid));
    return m;
}

NBMessage::~NBMessage() {
    // Replies outlive us only through other holders; they must not point here.
    for (const NBRef<NBMessage>& child : m_children)
        child->setParentid(nullptr);
}

std::string NBMessage::messageid() const {
    std::lock_guard lock(m_mutex);
    return m_messageid;
}

// Takes the lock twice, because copyOwnName locks for itself and the mutex is not recursive. A
// setter may therefore run between the two copies; copyRowFields reads both under one hold.
void NBMessage::copySubjectAndMessageid(std::string& subject, std::string& messageid) const {
    copyOwnName(subject);
    std::lock_guard lock(m_mutex);
    messageid.assign(m_messageid);
}

NBMessage::RowFields NBMessage::copyRowFields(std::string& subject, std::string& messageid) const {
    std::lock_guard lock(m_mutex);
    // The WhileLocked getters are required here: name(), postDate() or posterRowid() would lock
    // m_mutex again and deadlock.
    subject.assign(nameWhileLocked());
    messageid.assign(m_messageid);
    RowFields fields;
    fields.postDate = postDateWhileLocked();
    fields.posterRowid = posterRowidWhileLocked();
    fields.hasReferences = !m_references.empty();
    fields.hasCrossposts = !m_crossposts.empty();
    return fields;
}

void NBMessage::setMessageid(std::string messageid) {
    std::lock_guard lock(m_mutex);
    m_messageid = std::move(messageid);
}

NBRef<NBDatabaseObjectID> NBMessage::parentid() const {
    std::lock_guard lock(m_mutex);
    return m_parentid.lock();
}

void NBMessage::setParentid(const NBRef<NBDatabaseObjectID>& parentid) {
    // Built before locking, so that m_mutex is held only for the move.
    NBDatabaseObjectID::WeakRef weak(parentid);
    std::lock_guard lock(m_mutex);
    m_parentid = std::move(weak);
}

NBRef<NBDatabaseObjectID> NBMessage::threadid() const {
    std::lock_guard lock(m_mutex);
    return m_threadid.lock();
}

void NBMessage::setThreadid(const NBRef<NBDatabaseObjectID>& threadid) {
    NBDatabaseObjectID::WeakRef weak(threadid);
    std::lock_guard lock(m_mutex);
    m_threadid = std::move(weak);
}

bool NBMessage::threadRowid(uint32_t& rowid) const {
    std::lock_guard lock(m_mutex);
    return m_threadid.peekRowid(rowid);
}

// The link is copied out under the other message's lock and stored under this one's, never with
// both held. Two threads copying between the same pair in opposite directions therefore cannot
// deadlock.
void NBMessage::setThreadidAs(const NBMessage& other) {
    if (&other == this)
        return;
    NBDatabaseObjectID::WeakRef weak;
    {
        std::lock_guard lock(other.m_mutex);
        weak = other.m_threadid;
    }
    std::lock_guard lock(m_mutex);
    m_threadid = std::move(weak);
}

NBMessage::Crossposts NBMessage::crossposts() const {
    std::lock_guard lock(m_mutex);
    return m_crossposts;
}

void NBMessage::setCrossposts(Crossposts crossposts) {
    std::lock_guard lock(m_mutex);
    m_crossposts = std::move(crossposts);
}

std::vector<NBMessage::Reference> NBMessage::references() const {
    std::lock_guard lock(m_mutex);
    return m_references;
}

// Looks at the final entry only. With an item followed by plain Message-ID bytes the answer is
// empty, even though an earlier entry is an item.
NBRef<NBListItem> NBMessage::lastReferenceItem() const {
    std::lock_guard lock(m_mutex);
    if (m_references.empty())
        return {};
    const auto* item = std::get_if<NBRef<NBListItem>>(&m_references.back());
    return item ? *item : NBRef<NBListItem>();
}

size_t NBMessage::referenceCount() const {
    std::lock_guard lock(m_mutex);
    return m_references.size();
}

// The bound is checked under the same hold as the read. A caller looping up to referenceCount()
// must still expect nullopt, since setReferences may shorten the list between the calls.
std::optional<NBMessage::Reference> NBMessage::referenceAt(size_t i) const {
    std::lock_guard lock(m_mutex);
    if (i >= m_references.size())
        return std::nullopt;
    return m_references[i];
}

bool NBMessage::copyReferenceAt(size_t i, Reference& into) const {
    std::lock_guard lock(m_mutex);
    if (i >= m_references.size())
        return false;
    const Reference& reference = m_references[i];
    // When both sides hold bytes, the string is assigned in place and can reuse its buffer; in the
    // other cases the whole variant is assigned, which may switch what it holds.
    if (const auto* bytes = std::get_if<std::string>(&reference);
        bytes && std::holds_alternative<std::string>(into))
        std::get<std::string>(into).assign(*bytes);
    else
        into = reference;
    return true;
}

bool NBMessage::hasReferences() const {
    std::lock_guard lock(m_mutex);
    return !m_references.empty();
}

// True for an empty list, and stops at the first reference that fails the test.
bool NBMessage::allReferences(const std::function<bool(const Reference&)>& test) const {
    std::lock_guard lock(m_mutex);
    // By reference: each copy of a large std::function allocates.
    return std::all_of(m_references.begin(), m_references.end(), std::cref(test));
}

void NBMessage::setReferences(std::vector<Reference> references) {
    // Must outlive the lock. Releasing a reference can destroy a message that has this one as a
    // child, and its destructor calls setParentid on this message, which would lock m_mutex a
    // second time.
    std::vector<Reference> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_references, std::move(references));
}

std::shared_ptr<NBMessageData> NBMessage::messageData() const {
    std::lock_guard lock(m_mutex);
    return m_messageData;
}

void NBMessage::setMessageData(std::shared_ptr<NBMessageData> data) {
    std::shared_ptr<NBMessageData> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_messageData, std::move(data));
}

// Walks from this message up through its parents before linking, and refuses the child if it turns
// up on the way. If B is already a reply of A, then B.addThreadChild(A) visits B, then A, and
// stops there without changing either. The walk starts at this message itself, so a message cannot
// become its own child.
void NBMessage::addThreadChild(const NBRef<NBMessage>& child) {
    if (!child)
        return;
    // References come from outside and can loop; a reply that is already an
    // ancestor would make the tree own itself.
    const NBMessage* ancestor = this;
    // Parent links are weak, so this reference keeps the current ancestor alive while its own
    // parent is looked up.
    NBRef<NBMessage> holder;
    for (int guard = 0; ancestor && guard < 100000; ++guard) {
        if (ancestor == child.get()) {
            platform::conditionFailed("reply is an ancestor of its parent");
            return;
        }
        NBRef<NBDatabaseObjectID> up = ancestor->parentid();
        holder = up ? refCast<NBMessage>(up->object()) : NBRef<NBMessage>();
        ancestor = holder.get();
    }
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_children.begin(), m_children.end(), child) == m_children.end())
            m_children.push_back(child);
    }
    // Done after the unlock, since setParentid takes the child's lock. It also runs when the child
    // was already in the list, which restores its parent link.
    child->setParentid(objectid());
}

std::vector<NBRef<NBMessage>> NBMessage::children() const {
    std::lock_guard lock(m_mutex);
    return m_children;
}

std::vector<NBRef<NBMessage>> NBMessage::allChildren() const {
    std::vector<NBRef<NBMessage>> list;
    addChildrenToList(list);
    return list;
}

// Appends to the list without clearing it. Each message's children are copied under that message's
// lock and then walked without it, so the result is not one snapshot of the whole tree if replies
// are added meanwhile.
void NBMessage::addChildrenToList(std::vector<NBRef<NBMessage>>& list) const {
    // Iterative, and each message once: References from outside can form loops.
    std::unordered_set<const NBMessage*> seen{this};
    std::vector<NBRef<NBMessage>> stack = children();
    // The stack is popped from its end, so children go on in reverse to come out in order. With
    // children A and B, and C below A, the stack starts as B, A; A is listed, C is pushed and
    // listed, and B follows, giving A, C, B.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        NBRef<NBMessage> child = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(child.get()).second)
            continue;
        list.push_back(child);
        std::vector<NBRef<NBMessage>> below = child->children();
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
}

// Follows the parent links upwards, counting one per link: a root gives 0 and a reply to a root's
// direct reply gives 2.
int NBMessage::threadDepth() const {
    int depth = 0;
    NBRef<NBDatabaseObjectID> parent = parentid();
    // Bounded by the loaded messages so that a looping chain cannot hang us.
    for (int guard = 0; parent && guard < 1000000; ++guard) {
        ++depth;
        NBRef<NBMessage> up = refCast<NBMessage>(parent->object());
        if (!up)
            break;
        parent = up->parentid();
    }
    return depth;
}

// Replied takes precedence over read, so a message that is replied to but unread still answers 4.
int32_t NBMessage::status() const {
    if (replied())
        return 4;
    return read() ? 3 : 1;
}

// Copies the current article data, or starts with an empty object, applies the change to the copy
// and swaps it in. The lock is held throughout, so two setters running at once cannot lose each
// other's edit. The change must not call this message's locking methods, or it would deadlock.
// Should it throw, the previous data stays in place.
template <typename Change> void NBMessage::changeMessageData(Change change) {
    std::shared_ptr<NBMessageData> old;
    std::lock_guard lock(m_mutex);
    auto data =
        m_messageData ? std::make_shared<NBMessageData>(*m_messageData) : std::make_shared<NBMessageData>();
    change(*data);
    old = std::exchange(m_messageData, std::move(data));
}

NBHeaderList NBMessage::headers() const {
    // The shared pointer keeps this data object alive after the lock is released, even if a setter
    // replaces it. Two getter calls in a row may read different objects; use messageData() once to
    // read several fields that belong together.
    auto data = messageData();
    return data ? data->headers() : NBHeaderList();
}
void NBMessage::setHeaders(NBHeaderList headers) {
    changeMessageData([&](NBMessageData& d) { d.setHeaders(std::move(headers)); });
}
uint64_t NBMessage::encoding() const {
    auto data = messageData();
    return data ? data->encoding() : 0;
}
void NBMessage::setEncoding(uint64_t encoding) {
    changeMessageData([&](NBMessageData& d) { d.setEncoding(encoding); });
}
std::vector<std::string> NBMessage::newsgroups() const {
    auto data = messageData();
    return data ? data->newsgroups() : std::vector<std::string>();
}
void NBMessage::setNewsgroups(std::vector<std::string> newsgroups) {
    changeMessageData([&](NBMessageData& d) { d.setNewsgroups(std::move(newsgroups)); });
}
std::string NBMessage::fromName() const {
    auto data = messageData();
    return data ? data->fromName() : std::string();
}
void NBMessage::setFromName(std::string fromName) {
    changeMessageData([&](NBMessageData& d) { d.setFromName(std::move(fromName)); });
}
std::vector<std::shared_ptr<NBMessageSegment>> NBMessage::segments() const {
    auto data = messageData();
    return data ? data->segments() : std::vector<std::shared_ptr<NBMessageSegment>>();
}
void NBMessage::setSegments(std::vector<std::shared_ptr<NBMessageSegment>> segments) {
    changeMessageData([&](NBMessageData& d) { d.setSegments(std::move(segments)); });
}
std::optional<std::string> NBMessage::headerNamed(std::string_view name) const {
    auto data = messageData();
    return data ? data->headerNamed(name) : std::nullopt;
}
