// SPDX-License-Identifier: MIT
// Read state: the flag on the messages, in each affected newsgroup's header
// database, and queued for the cross-posted copies in other subscribed
// newsgroups; then the threads recount and the message pane is told.
#include "NBItemListController.h"

#include "Log.h"
#include "NBApplicationServices.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"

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
    for (const auto& m : messages)
        if (force || m->read() != read) {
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

    std::set<NBMessageThread*> recounted;
    for (const auto& item : items) {
        auto* message = dynamic_cast<NBMessage*>(item.get());
        if (!message)
            continue;
        NBRef<NBDatabaseObjectID> threadid = message->threadid();
        NBRef<NBMessageThread> thread = threadid ? refCast<NBMessageThread>(threadid->object()) : nullptr;
        if (thread && recounted.insert(thread.get()).second)
            thread->updateUnreadCount();
    }
    if (NBMessageServices* message = messageServices())
        message->readStatusUpdated();
}
