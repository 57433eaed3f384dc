// SPDX-License-Identifier: MIT
// Read state: the flag on the messages, in each affected newsgroup's header
// database, and queued for the cross-posted copies in other subscribed
// newsgroups; then the threads recount and the message pane is told.
#include "NBItemListController.h"

#include "Log.h"
#include "NBApplicationServices.h"
#include "NBItemListEntry.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

void NBItemListController::markMessages(const ObjectList& items, bool read) {
    doMarkMessages(items, read, false);
    refreshVisibleRows();
}

void NBItemListController::messageWasRead(const NBRef<NBMessage>& message) {
    if (!message)
        return;
    doMarkMessages({NBRef<NBDatabaseObject>(message)}, true, true);
    refreshRowsForMessages({message});
}

void NBItemListController::doMarkMessages(const ObjectList& items, bool read, bool force) {
    std::vector<NBRef<NBMessage>> messages;
    for (const auto& item : items) {
        if (auto* thread = dynamic_cast<NBMessageThread*>(item.get())) {
            for (const auto& m : thread->messages())
                messages.push_back(m);
        } else if (NBRef<NBMessage> m = refCast<NBMessage>(item)) {
            messages.push_back(m);
        } else {
            platform::conditionFailed("Unexpected item type");
        }
    }
    std::vector<NBRef<NBMessage>> changed;
    // How far each thread's unread count moves, for threads that do not hold all their messages.
    std::map<const NBMessage*, int32_t> moved;
    for (const auto& m : messages)
        if (force || m->read() != read) {
            if (m->read() != read)
                moved[m.get()] = read ? -1 : 1;
            m->setRead(read);
            changed.push_back(m);
        }
    if (changed.empty())
        return;

    std::map<int32_t, std::vector<int64_t>> crossposts;
    for (auto& [groupPtr, list] : objectsSortedByNewsgroup(changed)) {
        std::shared_ptr<NBNewsgroup> group = list.front()->newsgroup();
        std::shared_ptr<NBMessageDatabase> opened;
        NBMessageDatabase* db = databaseForNewsgroup(group);
        if (!db) {
            // A group no longer shown still keeps the marks in its database.
            opened = NBMessageDatabase::databaseForNewsgroup(group);
            db = opened.get();
        }
        if (!db)
            continue;
        std::vector<NBRef<NBDatabaseObjectID>> ids;
        for (const auto& m : list)
            if (auto id = m->objectid())
                ids.push_back(id);
        db->setMessagesRead(ids, read);
        if (auto found = db->crosspostsForMessages(ids))
            for (auto& [rowid, numbers] : *found)
                crossposts[rowid].insert(crossposts[rowid].end(), numbers.begin(), numbers.end());
    }

    if (!crossposts.empty()) {
        std::vector<int32_t> rowids;
        for (const auto& [rowid, numbers] : crossposts)
            rowids.push_back(rowid);
        std::map<int32_t, std::shared_ptr<NBNewsgroup>> index;
        if (m_services.application)
            index = m_services.application->newsgroupIndexForRowids(rowids);
        std::vector<std::shared_ptr<NBNewsgroup>> favorites;
        if (NBSourceListServices* sidebar = sourceList())
            for (NBSourceListNodeServices* node : sidebar->favoriteNodes())
                for (const auto& g : node->newsgroups())
                    favorites.push_back(g);
        for (const auto& [rowid, numbers] : crossposts) {
            auto it = index.find(rowid);
            if (it == index.end() || !it->second)
                continue;
            const std::shared_ptr<NBNewsgroup>& group = it->second;
            const bool subscribed = std::any_of(favorites.begin(), favorites.end(),
                                                [&](const auto& f) { return f && f->isEqual(*group); });
            if (!subscribed)
                continue;
            if (auto db = NBMessageDatabase::databaseForNewsgroup(group))
                db->markCrosspostIndexes(numbers, read);
        }
    }

    // A message names its thread by the identifier its own read made; another
    // connection's read (the list's fetch) may have paired the thread with an equal
    // identifier of its own, so a thread is also found among the list's items.
    std::unordered_map<NBRef<NBDatabaseObjectID>, NBRef<NBMessageThread>, NBDatabaseObjectID::RefHash,
                       NBDatabaseObjectID::RefEqual>
        listed;
    bool listedRead = false;
    auto threadNamed = [&](const NBRef<NBDatabaseObjectID>& threadid) -> NBRef<NBMessageThread> {
        if (!threadid)
            return {};
        if (NBRef<NBMessageThread> own = refCast<NBMessageThread>(threadid->object()))
            return own;
        if (!listedRead) {
            listedRead = true;
            for (const auto& item : m_items)
                if (NBItemListEntry* entry = NBItemListEntry::from(item); entry && entry->id())
                    if (NBRef<NBMessageThread> t = refCast<NBMessageThread>(entry->id()->object()))
                        listed.emplace(entry->id(), t);
        }
        auto it = listed.find(threadid);
        return it == listed.end() ? NBRef<NBMessageThread>() : it->second;
    };
    // A thread holding all its messages recounts them. One holding fewer (read
    // with its root alone, or with read messages hidden) would count only those:
    // its count moves by the marks instead, as its database's count did.
    std::set<NBMessageThread*> recounted;
    std::map<NBMessageThread*, NBRef<NBMessageThread>> shifted;
    std::map<NBMessageThread*, int32_t> shifts;
    for (const auto& item : items) {
        auto* message = dynamic_cast<NBMessage*>(item.get());
        if (!message)
            continue;
        NBRef<NBMessageThread> thread = threadNamed(message->threadid());
        if (!thread)
            continue;
        if (thread->messages().size() >= static_cast<size_t>(std::max(thread->count(), 1))) {
            if (recounted.insert(thread.get()).second)
                thread->updateUnreadCount();
            continue;
        }
        if (auto it = moved.find(message); it != moved.end()) {
            shifts[thread.get()] += it->second;
            moved.erase(it);
            shifted.emplace(thread.get(), thread);
        }
    }
    for (const auto& [raw, thread] : shifted)
        thread->setUnread(std::clamp(thread->unread() + shifts[raw], 0, std::max(thread->count(), 0)));
    if (NBMessageServices* message = messageServices())
        message->readStatusUpdated();
}
