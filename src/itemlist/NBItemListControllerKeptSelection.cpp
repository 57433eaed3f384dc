// SPDX-License-Identifier: MIT
// The selection kept across a reload, where a reply has made a thread of a
// selected message that stood alone: the message is no row of its own any
// more (or the row of its thread stood for it and now shows a closed thread),
// so it is followed into that thread's sublist.
#include "NBItemListController.h"

#include "NBItemListEntry.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "ZCLayerListView.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

using ItemSet = std::unordered_set<ZCListItem, ZCListObject::Hash, ZCListObject::Equal>;

// The messages a thread row counts, as the row shows them.
size_t shownCount(const NBMessageThread& thread, size_t messages) {
    return std::max(messages, size_t(std::max(thread.count(), 0)));
}

const NBRef<NBDatabaseObjectID>& idOf(const ZCListItem& item) {
    static const NBRef<NBDatabaseObjectID> none;
    const NBItemListEntry* entry = NBItemListEntry::from(item);
    return entry ? entry->id() : none;
}

bool isOfType(const ZCListItem& item, int32_t type) {
    const NBItemListEntry* entry = NBItemListEntry::from(item);
    return entry && entry->id() && entry->type() == type;
}

} // namespace

void NBItemListController::noteThreadsStandingForMessages(KeptSelection& kept) const {
    // Thread entries are top-level rows only.
    for (const ZCListItem& item : kept.selected) {
        if (!isOfType(item, NBDatabaseObjectID::Thread))
            continue;
        // Only what is read already: noting the selection reads no database.
        const NBRef<NBMessageThread> thread = refCast<NBMessageThread>(idOf(item)->object());
        if (!thread)
            continue;
        const std::vector<NBRef<NBMessage>> messages = thread->messages();
        if (messages.size() > 1 || shownCount(*thread, messages.size()) != 1)
            continue;
        // Its messages not read yet, a thread of one is its root.
        if (NBRef<NBDatabaseObjectID> only =
                messages.empty() ? thread->rootid() : messages.front()->objectid())
            kept.standingFor.emplace_back(item, NBItemListEntry::item(std::move(only)));
    }
}

void NBItemListController::followMessagesIntoThreads(KeptSelection& kept) {
    struct Followed {
        // The entry selected before, the message's entry and its thread now.
        ZCListItem was;
        ZCListItem message;
        NBRef<NBDatabaseObjectID> thread;
        ZCListItem replacement;
    };
    std::vector<Followed> followed;
    // Still selected as a whole (the usual case), every item is a row again;
    // otherwise one pass over the rows tells which are.
    const bool whole = ZCListObject::arraysEqual(m_listView->selectedObjects(), kept.selected);
    ItemSet present;
    if (!whole)
        for (const ZCIndexPath& path : indexPathsOfItems(kept.selected))
            present.insert(m_listView->itemAtIndexPath(path));
    ObjectIDList toRead;
    if (!whole)
        for (const ZCListItem& item : kept.selected)
            if (isOfType(item, NBDatabaseObjectID::Message) && !present.count(item)) {
                followed.push_back({item, item, nullptr, nullptr});
                toRead.push_back(idOf(item));
            }
    for (const auto& [thread, message] : kept.standingFor) {
        followed.push_back({thread, message, nullptr, nullptr});
        if (whole || present.count(thread))
            followed.back().thread = idOf(thread);
        else
            toRead.push_back(idOf(message));
    }
    if (followed.empty())
        return;
    // Read anew: the message's row names the thread it is in now.
    if (!toRead.empty())
        loadItemIDs(toRead);
    ZCListItems threads;
    for (Followed& f : followed) {
        if (!f.thread)
            if (const NBRef<NBMessage> message = refCast<NBMessage>(idOf(f.message)->object()))
                f.thread = message->threadid();
        if (f.thread)
            threads.push_back(NBItemListEntry::item(f.thread));
    }
    std::unordered_map<ZCListItem, ZCIndexPath, ZCListObject::Hash, ZCListObject::Equal> threadPaths;
    for (const ZCIndexPath& path : indexPathsOfItems(threads))
        if (path.length() == 1)
            threadPaths.emplace(m_listView->itemAtIndexPath(path), path);
    std::vector<std::pair<Followed*, ZCIndexPath>> inside;
    std::vector<ZCIndexPath> toOpen;
    for (Followed& f : followed) {
        if (!f.thread)
            continue;
        const auto at = threadPaths.find(NBItemListEntry::item(f.thread));
        if (at == threadPaths.end())
            continue;
        const ZCIndexPath& path = at->second;
        loadUnloadedItemIDs({idOf(at->first)});
        NBRef<NBDatabaseObject> object = idOf(at->first)->object();
        auto* thread = dynamic_cast<NBMessageThread*>(object.get());
        if (!thread)
            continue;
        // Also lets go of messages read before the reload, which may not
        // hold the reply yet.
        loadItemChildren(object);
        const std::vector<NBRef<NBMessage>> messages = thread->messages();
        // A message the thread's sublist leaves out (read, with read posts hidden) is gone.
        if (std::none_of(messages.begin(), messages.end(), [&](const NBRef<NBMessage>& m) {
                return NBDatabaseObjectID::RefEqual()(m->objectid(), idOf(f.message));
            }))
            continue;
        if (shownCount(*thread, messages.size()) < 2) {
            // Still a thread of one: its row stands for the message.
            f.replacement = at->first;
            continue;
        }
        inside.emplace_back(&f, path);
        if (!m_listView->rowAtIndexPathIsExpanded(path))
            toOpen.push_back(path);
    }
    // Opening reads each thread's sublist before it returns.
    if (!toOpen.empty())
        m_listView->expandSublistsAtIndexPaths(ZCIndexPathSet(std::move(toOpen)));
    for (auto& [f, path] : inside)
        if (const ZCLayerListLayer* sublist = m_listView->sublistAtIndexPath(path))
            for (ZCLayerListLayer::RowIndex i = 0; i < sublist->rowCount() && !f->replacement; ++i)
                if (ZCListObject::itemsEqual(sublist->itemAt(i), f->message))
                    f->replacement = sublist->itemAt(i);
    for (const Followed& f : followed) {
        if (!f.replacement || ZCListObject::itemsEqual(f.replacement, f.was))
            continue;
        std::replace_if(
            kept.selected.begin(), kept.selected.end(),
            [&](const ZCListItem& item) { return ZCListObject::itemsEqual(item, f.was); }, f.replacement);
        if (ZCListObject::itemsEqual(kept.shown, f.was))
            kept.shown = f.replacement;
    }
}
