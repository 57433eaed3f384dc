// SPDX-License-Identifier: MIT
#include "NBItemListFetcher.h"

#include "Log.h"
#include "NBMessageCacheManager.h"
#include "NBMessageDatabase.h"
#include "NBMultigroupDatabase.h"
#include "NBMultigroupItemStream.h"
#include "NBNewsgroup.h"
#include "StringEncoding.h"
#include "ThreadTuning.h"

#include <map>

namespace {

// What the fetch thread reserves of its heap, below the C library's 64 MB for one.
constexpr size_t kFetchHeap = 60 * 1024 * 1024;

} // namespace

// The pass handed to the query: its snapshot, the way to the main thread for
// first rows, and the stream slot a reload cancels.
class NBItemListFetcher::RunningPass : public NBItemListFetcher::Pass {
public:
    RunningPass(std::shared_ptr<Shared> shared, platform::MainThreadProxy proxy, ResultHandler handler,
                const Snapshot& snapshot, size_t number)
        : m_shared(std::move(shared)), m_proxy(proxy), m_handler(std::move(handler)), m_snapshot(snapshot),
          m_number(number) {}
    // Empties the slot for a query that set a stream and did not clear it.
    ~RunningPass() override { setStream(nullptr); }
    const Snapshot& snapshot() const override { return m_snapshot; }
    void showFirstRows(ZCListItems rows) override {
        // Rows of a pass that is ending or about to be replaced are not worth placing.
        if (m_shared->stopping.load() || m_shared->needsReload.load())
            return;
        Result partial;
        partial.items = std::move(rows);
        partial.partial = true;
        partial.pass = m_number;
        // The closure holds the shared state and not the pass or the fetcher, as both may be gone
        // when it runs. For the same reason stopping is read again on the main thread.
        m_proxy.post([shared = m_shared, handler = m_handler, partial = std::move(partial)]() mutable {
            if (!shared->stopping.load())
                handler(std::move(partial));
        });
    }
    void setStream(NBMultigroupItemStream* stream) override {
        std::lock_guard lock(m_shared->mutex);
        m_shared->runningStream = stream;
        // A reload that came before the stream was known cancels it now.
        if (stream && m_shared->needsReload.load())
            stream->cancel();
    }

private:
    std::shared_ptr<Shared> m_shared;
    platform::MainThreadProxy m_proxy;
    ResultHandler m_handler;
    // A reference is enough: threadBody holds the snapshot's shared pointer for longer than the
    // pass lives.
    const Snapshot& m_snapshot;
    size_t m_number;
};

NBItemListFetcher::NBItemListFetcher(platform::MainThreadProxy proxy)
    : m_shared(std::make_shared<Shared>()), m_proxy(proxy) {
    m_shared->query = &NBItemListFetcher::runQuery;
}

NBItemListFetcher::~NBItemListFetcher() {
    // Stored before the cancel so that the loop in threadBody does not start another pass.
    // Closures already posted outlive the join, but they find the flag set and leave the handler
    // alone.
    m_shared->stopping.store(true);
    cancelRunning(*m_shared);
    if (m_thread.joinable())
        m_thread.join();
}

void NBItemListFetcher::cancelRunning(Shared& shared) {
    // Held during the cancels because runningStream is a raw pointer: the query clears it through
    // setStream, which needs this mutex, before it destroys the stream.
    std::lock_guard lock(shared.mutex);
    if (shared.runningDatabase)
        shared.runningDatabase->cancel();
    if (shared.runningStream)
        shared.runningStream->cancel();
}

// Takes effect with the next pass, since a running pass keeps the snapshot it copied. To show the
// change, call reload afterwards.
void NBItemListFetcher::setSnapshot(std::shared_ptr<const Snapshot> snapshot) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->snapshot = std::move(snapshot);
}

std::shared_ptr<const NBItemListFetcher::Snapshot> NBItemListFetcher::snapshot() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->snapshot;
}

void NBItemListFetcher::setQuery(Query query) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->query = std::move(query);
}

void NBItemListFetcher::setWillOpen(NBItemListFetchDatabase::WillOpen willOpen) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->willOpen = std::move(willOpen);
}

void NBItemListFetcher::reload(ResultHandler handler) {
    if (m_shared->running.load()) {
        // The flag goes up before cancelRunning takes the mutex, while setStream stores the stream
        // and then reads the flag under that mutex, so whichever comes second does the cancel.
        // Being a flag and not a count, it turns three calls during one pass into one further
        // pass. The handler of such a call is not kept: the passes go on with the one that started
        // the thread.
        m_shared->needsReload.store(true);
        cancelRunning(*m_shared);
        return;
    }
    // Assigning to a std::thread that is still joinable ends the program. The wait is short, as
    // running is cleared by the closure the old thread posts as its last step.
    if (m_thread.joinable())
        m_thread.join();
    m_shared->running.store(true);
    m_thread = std::thread(&NBItemListFetcher::threadBody, m_shared, m_proxy, std::move(handler));
}

void NBItemListFetcher::threadBody(std::shared_ptr<Shared> shared, platform::MainThreadProxy proxy,
                                   ResultHandler handler) {
    // A list of a million rows fills most of a heap (entries, identifiers,
    // the rows seen); grown in large steps here, it takes no steps while the
    // main thread places the first rows.
    util::reserveThreadHeap(kFetchHeap);
    Result result;
    size_t passes = 0;
    do {
        // Lowered before the snapshot is copied. A reload that came earlier has its snapshot read
        // below, and one that comes later raises the flag again and gets another pass; the other
        // order could lose one.
        shared->needsReload.store(false);
        std::shared_ptr<const Snapshot> snapshot;
        Query query;
        NBItemListFetchDatabase::WillOpen willOpen;
        {
            std::lock_guard lock(shared->mutex);
            snapshot = shared->snapshot;
            query = shared->query;
            willOpen = shared->willOpen;
            // Published before the opening starts, so that cancelRunning can stop that as well as
            // the query.
            shared->runningDatabase = snapshot ? snapshot->database : nullptr;
        }
        // fetch_add answers the old value: a counter at 4 becomes 5 and this pass is number 5. The
        // counter lives in the shared state, so numbers go on rising over later threads and tell
        // late first rows from those of a newer pass.
        const size_t number = shared->pass.fetch_add(1) + 1;
        NBItemListFetchDatabase* fetchDatabase = snapshot ? snapshot->database.get() : nullptr;
        // A cancel meant for an earlier pass must not stop this one.
        if (fetchDatabase)
            fetchDatabase->clearCancel();
        // The first pass over these newsgroups opens their databases here,
        // off the main thread; a reload cancels an opening as it does a query.
        if (fetchDatabase && fetchDatabase->database(willOpen)) {
            RunningPass pass(shared, proxy, handler, *snapshot, number);
            result = query(pass);
        } else {
            // Drops what an earlier turn of the loop left in result, which would otherwise be
            // handed over as this pass's.
            result = Result();
        }
        result.pass = number;
        ++passes;
        {
            std::lock_guard lock(shared->mutex);
            // Done under the mutex so that cancelRunning either reaches the database before its
            // cancel is cleared or finds none. No cancel of this pass is left behind on a database
            // that later passes use again.
            if (shared->runningDatabase)
                shared->runningDatabase->clearCancel();
            shared->runningDatabase.reset();
        }
    } while (shared->needsReload.load() && !shared->stopping.load());
    // Counts the turns of this thread, unlike result.pass: a load restarted twice reports 3.
    result.passes = passes;
    if (shared->stopping.load())
        return;
    // running clears on the main loop, with the result, so that a reload
    // arriving in between is caught there.
    proxy.post([shared, handler, result = std::move(result)]() mutable {
        // Cleared before the handler runs, so that a handler calling reload starts a new thread.
        shared->running.store(false);
        if (!shared->stopping.load())
            handler(std::move(result));
    });
}

namespace {

void appendIDs(ZCListItems& items, std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    for (auto& id : ids)
        items.push_back(NBItemListEntry::item(std::move(id)));
}

} // namespace

// The query used unless setQuery replaces it. It reads the list from a stream batch by batch,
// which lets the first rows be shown while the rest is still being read.
NBItemListFetcher::Result NBItemListFetcher::runQuery(Pass& pass) {
    Result result;
    const Snapshot& snapshot = pass.snapshot();
    const Parameters& p = snapshot.parameters;
    if (p.contentsSearch && p.filter)
        return searchMessageContents(snapshot);
    // threadBody has already opened the databases, so this call only fetches the finished object.
    NBMultigroupDatabase* database = snapshot.database ? snapshot.database->database() : nullptr;
    if (!database)
        return result;
    // Set on every pass because the database is kept between them and would otherwise still have
    // the previous choice.
    database->setSortThreadsByMostRecentPost(p.sortThreadsByMostRecentPost);
    std::unique_ptr<NBMultigroupItemStream> stream =
        database->itemStream(p.showMessages, p.threaded, p.showRead, p.showFiles, p.groupFiles,
                             p.showIncompleteFiles, p.sortDescriptors, p.filter ? &*p.filter : nullptr);
    if (!stream)
        return result;
    pass.setStream(stream.get());
    bool first = true;
    while (stream->state() == NBMultigroupItemStream::State::Reading) {
        NBMultigroupItemStream::Batch batch = stream->nextBatch(first ? kFirstRows : kBatchRows);
        appendIDs(result.items, batch.items);
        result.expandGroups.insert(result.expandGroups.end(), batch.expandGroups.begin(),
                                   batch.expandGroups.end());
        // showFirstRows gets a copy and result.items goes on growing. When the first batch is
        // already the whole list this is skipped, as the final result follows directly.
        if (first && stream->state() == NBMultigroupItemStream::State::Reading && !result.items.empty())
            pass.showFirstRows(result.items);
        first = false;
    }
    // The stream is destroyed when this method returns, so the slot has to be emptied first.
    pass.setStream(nullptr);
    switch (stream->state()) {
    case NBMultigroupItemStream::State::Finished:
        // The index counts the items without the separator: 3 puts it before the fourth item, and
        // an index equal to the size puts it at the end. A larger one is ignored, as inserting
        // there would be out of range.
        if (auto separator = stream->separator(); separator && separator->index <= result.items.size())
            result.items.insert(result.items.begin() + ptrdiff_t(separator->index),
                                NBItemListEntry::separator(separator->date));
        break;
    case NBMultigroupItemStream::State::Failed:
        // An incomplete list is no list: the joint query answers none either.
        result.items.clear();
        result.expandGroups.clear();
        break;
    default:
        break; // cancelled: a reload follows and this result is not shown
    }
    return result;
}

// Gets the list from one joint query instead of a stream, so there are no first rows and no stream
// to cancel; a cancel reaches it through the database alone. A query without an answer gives an
// empty result.
NBItemListFetcher::Result NBItemListFetcher::runWholeQuery(const Snapshot& snapshot) {
    Result result;
    const Parameters& p = snapshot.parameters;
    NBMultigroupDatabase* database = snapshot.database ? snapshot.database->database() : nullptr;
    if (!database)
        return result;
    database->setSortThreadsByMostRecentPost(p.sortThreadsByMostRecentPost);
    auto entries = database->items(p.showMessages, p.threaded, p.showRead, p.showFiles, p.groupFiles,
                                   p.showIncompleteFiles, p.sortDescriptors, p.filter ? &*p.filter : nullptr,
                                   &result.expandGroups);
    if (!entries)
        return result;
    result.items.reserve(entries->size());
    for (auto& entry : *entries) {
        // An entry holds either an identifier or, for the separator, its date as a double.
        if (auto* id = std::get_if<NBRef<NBDatabaseObjectID>>(&entry))
            result.items.push_back(NBItemListEntry::item(std::move(*id)));
        else
            result.items.push_back(NBItemListEntry::separator(std::get<double>(entry)));
    }
    return result;
}

// Lists the messages unthreaded and without the filter, then looks for the terms in each article's
// cached contents. Matches keep the order of the query, and the separator is dropped.
NBItemListFetcher::Result NBItemListFetcher::searchMessageContents(const Snapshot& snapshot) {
    Result result;
    const Parameters& p = snapshot.parameters;
    NBMultigroupDatabase* opened = snapshot.database ? snapshot.database->database() : nullptr;
    if (!opened)
        return result;
    NBMultigroupDatabase& database = *opened;
    auto entries =
        database.items(true, false, p.showRead, false, false, false, p.sortDescriptors, nullptr, nullptr);
    if (!entries || !p.filter)
        return result;
    // The terms as bytes of the list's encoding; a term that encoding cannot
    // hold can occur in no article.
    struct Term {
        std::optional<std::string> bytes;
        bool negative;
    };
    std::vector<Term> terms;
    for (const std::string& term : p.filter->terms) {
        std::string text = term;
        bool negative = false;
        // Quotes are tested before the minus sign, so "-x" in quotes looks for the text -x, while
        // -spam without them rules out articles containing spam. A single quote character is too
        // short to be a pair and stays as it is.
        if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        } else if (!text.empty() && text.front() == '-') {
            negative = true;
            text.erase(0, 1);
        }
        const auto encoding = static_cast<platform::StringEncoding>(p.encoding);
        // Without a known encoding the term's own bytes are used unchanged.
        std::optional<std::string> bytes = p.encoding && platform::isKnownStringEncoding(encoding)
                                               ? platform::encodeString(text, encoding)
                                               : std::optional<std::string>(text);
        terms.push_back({std::move(bytes), negative});
    }
    std::map<NBNewsgroup*, std::shared_ptr<NBMessageDatabase>> databases;
    for (auto& entry : *entries) {
        auto* id = std::get_if<NBRef<NBDatabaseObjectID>>(&entry);
        if (!id || !*id)
            continue; // the separator
        // Leaves the loop instead of returning, so that the databases are still closed below.
        if (database.shouldCancel())
            break;
        if ((*id)->type() != NBDatabaseObjectID::Message)
            platform::conditionFailed("objectid should be message type");
        std::shared_ptr<NBNewsgroup> group = (*id)->newsgroup();
        if (!group)
            continue;
        auto it = databases.find(group.get());
        // A null database is kept in the map as well, so a file that does not open is tried once
        // and not for every message of its newsgroup.
        if (it == databases.end())
            it = databases.emplace(group.get(), NBMessageDatabase::databaseForNewsgroup(group)).first;
        if (!it->second)
            continue;
        std::optional<std::string> messageID = it->second->messageIDForObjectID(**id);
        if (!messageID)
            continue;
        std::shared_ptr<NBMessageCacheManager> cache = NBMessageCacheManager::cacheForNewsgroup(group);
        std::optional<std::string> article = cache ? cache->contentsForMessageID(*messageID) : std::nullopt;
        // An article without cached contents is never listed, not even when all terms are
        // negative.
        if (!article)
            continue;
        bool matches = true;
        for (const Term& term : terms) {
            // Compares bytes exactly, so upper and lower case differ.
            const bool occurs = term.bytes && article->find(*term.bytes) != std::string::npos;
            // One test serves both kinds: a plain term fails when it is absent (false == false), a
            // negative one when it is present (true == true). All terms have to pass, and with no
            // terms every cached article is listed.
            if (occurs == term.negative) {
                matches = false;
                break;
            }
        }
        if (matches)
            result.items.push_back(NBItemListEntry::item(*id));
    }
    for (auto& [group, db] : databases)
        if (db)
            db->close();
    return result;
}
