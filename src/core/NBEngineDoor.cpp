// SPDX-License-Identifier: MIT
#include "NBEngineDoor.h"

#include "Error.h"
#include "NBDownloadFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFileUploadOperation.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDownloadOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServerNetwork.h"
#include "NBUploadFile.h"
#include "RunLoop.h"
#include "ZCNetworkReachability.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

// Gathers changes of operations, queues, networks, newsgroups and errors into batches for the
// interface. Observers on the watched objects call note(), which merges the changes of one object
// into one pending entry and arms a timer; flush() then reads the current values, builds the
// events and calls the door's observers. A change of a queue's lists also leads to new operations
// being watched. The callbacks hold the shared State weakly, so they may outlast the door, and
// close() makes late ones do nothing. Lists are changed under a mutex, while observers are called
// and tokens released outside it where possible.
enum class Kind { Operation, Queue, Network, Reachability, Newsgroup, Error };

using Status = NBOperationStatus;
using platform::KeyValueObservingOptions;

// Paused and Yielded count here although the operation may run again: each ends the current run
// and is reported in the event's endings.
bool endsRun(int32_t status) {
    switch (static_cast<Status>(status)) {
    case Status::Paused:
    case Status::Cancelled:
    case Status::Yielded:
    case Status::Errored:
    case Status::Finished:
        return true;
    default:
        return false;
    }
}

// Narrower than endsRun(): Paused and Yielded are left out, so flush() goes on watching an
// operation that stopped in one of these states.
bool isFinal(int32_t status) {
    const auto s = static_cast<Status>(status);
    return s == Status::Cancelled || s == Status::Errored || s == Status::Finished;
}

// Translates the operation's mark bits into the event's field bits; the two sets are defined
// apart, so the marks cannot be passed through as they are. Bits other than these three are
// dropped.
uint32_t changedOfMarks(uint32_t marks) {
    uint32_t changed = 0;
    if (marks & NBNetworkOperation::kCurrentCountMark)
        changed |= NBOperationEvent::kCurrentCount;
    if (marks & NBNetworkOperation::kTotalCountMark)
        changed |= NBOperationEvent::kTotalCount;
    if (marks & NBNetworkOperation::kProgressMark)
        changed |= NBOperationEvent::kProgress;
    return changed;
}

// Reported once when a watch begins, because the observers have no earlier values of that
// operation to compare with.
constexpr uint32_t kAllOperationFields = NBOperationEvent::kStatus | NBOperationEvent::kTitle |
                                         NBOperationEvent::kStatusText | NBOperationEvent::kCurrentCount |
                                         NBOperationEvent::kTotalCount | NBOperationEvent::kProgress;

} // namespace

// The door's working half, held by a shared pointer so that callbacks can lock it weakly and find
// it gone. The two mutexes are not held together: one guards the pending changes and the watches,
// the other the list of observers.
struct NBEngineDoor::State : std::enable_shared_from_this<NBEngineDoor::State> {
    explicit State(platform::RunLoop& l) : loop(l) {}

    // One object's changes waiting for the next batch.
    struct Pending {
        // Decides which of the fields below are filled in and how flush() reads the entry.
        Kind kind = Kind::Operation;
        std::weak_ptr<NBNetworkOperation> operation;
        // Held from an ending until its batch: its starter may already have let go.
        std::shared_ptr<NBNetworkOperation> endedOperation;
        std::weak_ptr<NBNewsgroup> newsgroup;
        // A raw pointer that flush() follows without a check, so a watched network must outlive
        // the batch in which it is reported.
        NBServerNetwork* network = nullptr;
        NBServer* server = nullptr;
        std::string url;
        // Holds the latest value heard; an off and on again within one batch shows only the last
        // state.
        bool online = false;
        uint32_t changed = 0;
        // A list, because several endings can fall into one batch. An operation that pauses,
        // resumes and finishes before the flush leaves Paused and Finished here, while its status
        // shows just the latest state.
        std::vector<int32_t> endings;
        std::optional<platform::Error> error;
    };

    // The watch on one operation. It holds the operation weakly so that watching does not keep it
    // alive; its address also tells one watch from a later one on the same operation.
    struct WatchedOperation {
        std::weak_ptr<NBNetworkOperation> operation;
        std::vector<platform::ObserverToken> tokens;
    };

    platform::RunLoop& loop;

    mutable std::mutex mutex;
    std::vector<Pending> pending;                                                  // guarded by mutex
    // Maps an object's address to its place in pending. An index stays right when the vector
    // grows, where a pointer would not; both containers are emptied together, or the places would
    // be stale.
    std::unordered_map<const void*, size_t> pendingIndex;                          // guarded by mutex
    bool scheduled = false;                                                        // guarded by mutex
    // Starting at minus infinity makes the first delay come out as 0, so the first change is not
    // held back.
    double lastFlush = -std::numeric_limits<double>::infinity();                   // guarded by mutex
    std::unordered_map<const void*, std::shared_ptr<WatchedOperation>> operations; // guarded by mutex
    // Entries are not taken out again, so a network is set up once in the life of the door.
    std::unordered_set<const void*> watchedObjects;                                // guarded by mutex
    std::unordered_map<const void*, std::weak_ptr<NBNewsgroup>> newsgroups;        // guarded by mutex
    std::vector<platform::ObserverToken> tokens;                                   // guarded by mutex
    std::unordered_map<const NBServerNetwork*, platform::ObserverToken>
        reachabilityTokens; // guarded by mutex
    // Set by close() and not reset; code that adds watches or changes checks it under the mutex.
    bool closed = false;    // guarded by mutex

    std::mutex observersMutex;
    // Called in the order they were added; the number identifies the entry that a token removes.
    std::vector<std::pair<uint64_t, Observer>> observers; // guarded by observersMutex
    uint64_t nextObserver = 1;                            // guarded by observersMutex

    // Records a change of the object `key`; the first change after a batch arms the batch timer.
    template <class Fill> void note(Kind kind, const void* key, Fill&& fill) {
        bool arm = false;
        double delay = 0;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            Pending* entry;
            // A null key finds no entry and leaves none in the index, so such changes stay
            // separate. Errors use this: two errors in one batch must both arrive.
            auto it = key ? pendingIndex.find(key) : pendingIndex.end();
            if (it == pendingIndex.end()) {
                pending.emplace_back();
                entry = &pending.back();
                // The kind is set just once per entry, so a key must stand for a single kind. That
                // is why queue, network and reachability changes use three different addresses as
                // keys.
                entry->kind = kind;
                if (key)
                    pendingIndex.emplace(key, pending.size() - 1);
            } else {
                entry = &pending[it->second];
            }
            // Runs with the mutex held, which is not recursive: a fill that called note() would
            // deadlock.
            fill(*entry);
            if (!scheduled) {
                scheduled = true;
                arm = true;
                // Keeps batches at least one interval apart without delaying a change after a
                // quiet time. Were the interval 0.1 s and the last flush at 5.00, a change at 5.03
                // would wait 0.07 s and one at 6.00 would not wait.
                delay = std::max(0.0, lastFlush + kBatchInterval - loop.now());
            }
        }
        // The timer is set up after the lock is released. Since scheduled is already true, a
        // change noted meanwhile on another thread does not arm a second one.
        if (arm) {
            std::weak_ptr<State> weak = weak_from_this();
            loop.scheduledTimer(delay, false, [weak](platform::Timer&) {
                if (auto self = weak.lock())
                    self->flush();
            });
        }
    }

    void noteOperation(const std::shared_ptr<NBNetworkOperation>& op, uint32_t changed,
                       std::optional<int32_t> ending = std::nullopt) {
        note(Kind::Operation, op.get(), [&](Pending& p) {
            // Field bits add up over the batch, so an event names the fields changed by any of the
            // merged notes.
            p.operation = op;
            p.changed |= changed;
            if (ending) {
                p.endings.push_back(*ending);
                p.endedOperation = op;
            }
        });
    }

    // Enters the watch in the map first, then adds the observers without the lock, then checks
    // that the watch is still the current one. The early entry turns away a second caller while
    // the observers are being added.
    void watchOperation(const std::shared_ptr<NBNetworkOperation>& op) {
        auto watched = std::make_shared<WatchedOperation>();
        watched->operation = op;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            auto it = operations.find(op.get());
            // An expired entry belongs to an operation that is gone and whose address has been
            // used again, so it is replaced rather than taken for this one.
            if (it != operations.end() && !it->second->operation.expired())
                return;
            operations[op.get()] = watched;
        }
        std::weak_ptr<State> weakSelf = weak_from_this();
        std::weak_ptr<NBNetworkOperation> weakOp = op;
        auto observe = [&](const char* key, uint32_t changed) {
            return op->addObserver(
                key, "NBEngineDoor", KeyValueObservingOptions::New,
                [weakSelf, weakOp, changed](const platform::KeyValueChange& change, const std::string&) {
                    auto self = weakSelf.lock();
                    auto operation = weakOp.lock();
                    if (!self || !operation)
                        return;
                    std::optional<int32_t> ending;
                    // Just the status key can carry an ending. It is taken from the change itself,
                    // because the status may have moved on by the time of the flush.
                    if (changed == NBOperationEvent::kStatus)
                        if (const int64_t* v = change.newValue.intValue();
                            v && endsRun(static_cast<int32_t>(*v)))
                            ending = static_cast<int32_t>(*v);
                    self->noteOperation(operation, changed, ending);
                });
        };
        std::vector<platform::ObserverToken> opTokens;
        opTokens.push_back(observe("status", NBOperationEvent::kStatus));
        opTokens.push_back(observe("title", NBOperationEvent::kTitle));
        opTokens.push_back(observe("statusText", NBOperationEvent::kStatusText));
        // The listener hears once per batch, whatever the number of marks.
        op->changeMarks().setListener([weakSelf, weakOp] {
            // Passes no field bits: flush() takes the marks from the operation and turns them into
            // bits then.
            auto self = weakSelf.lock();
            auto operation = weakOp.lock();
            if (self && operation)
                self->noteOperation(operation, 0);
        });
        bool stillWatched;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(op.get());
            // While the observers were being added, close() or unwatchOperation() may have removed
            // the entry, or another watch may have taken its place. Comparing the pointers catches
            // all of these.
            stillWatched = !closed && it != operations.end() && it->second == watched;
            if (stillWatched)
                watched->tokens = std::move(opTokens);
        }
        if (!stillWatched) {
            op->changeMarks().setListener(nullptr);
            return; // the tokens go here, outside the lock
        }
        noteOperation(op, kAllOperationFields);
        // The group of a header load or download is watched too, so its counts are reported even
        // if adoptServer() did not pass it.
        if (auto load = std::dynamic_pointer_cast<NBNewsgroupHeaderLoadOperation>(op))
            watchNewsgroup(load->newsgroup());
        else if (auto download = std::dynamic_pointer_cast<NBNewsgroupDownloadOperation>(op))
            watchNewsgroup(download->newsgroup());
    }

    // Ends a watch so that the same operation can be watched afresh when it is queued again. The
    // entry leaves the map under the lock; the listener and the tokens are let go after it.
    void unwatchOperation(const NBNetworkOperation* op) {
        std::shared_ptr<WatchedOperation> watched;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(op);
            if (it == operations.end())
                return;
            watched = std::move(it->second);
            operations.erase(it);
        }
        if (auto operation = watched->operation.lock())
            operation->changeMarks().setListener(nullptr);
        watched->tokens.clear();
    }

    bool markWatched(const void* object) {
        std::lock_guard lock(mutex);
        // insert() reports true just for the first caller. Test and entry share one lock, so two
        // threads cannot both set up observers on the same object.
        return !closed && watchedObjects.insert(object).second;
    }

    void keep(std::vector<platform::ObserverToken> newTokens) {
        std::unique_lock lock(mutex);
        // The door closed while the observers were being added: the tokens are dropped after
        // unlocking, instead of being stored where close() would no longer collect them.
        if (closed) {
            lock.unlock();
            newTokens.clear();
            return;
        }
        for (auto& token : newTokens)
            tokens.push_back(std::move(token));
    }

    void watchNewsgroup(const std::shared_ptr<NBNewsgroup>& group) {
        if (!group)
            return;
        {
            std::lock_guard lock(mutex);
            // A group not seen before gets an empty slot, which reads as expired and so passes the
            // test below like a gone one.
            auto& slot = newsgroups[group.get()];
            // A group made where a gone one lived is a new group.
            if (closed || !slot.expired())
                return;
            slot = group;
        }
        std::weak_ptr<State> weakSelf = weak_from_this();
        std::weak_ptr<NBNewsgroup> weakGroup = group;
        std::vector<platform::ObserverToken> groupTokens;
        // No values are requested with the change, since flush() reads the group afresh. The keys
        // share the group's address in note(), so a load that changes several of them gives one
        // event.
        for (const char* key :
             {NBNewsgroup::kLoadProgressKey, NBNewsgroup::kUnreadCountKey, NBNewsgroup::kNewMessageCountKey,
              NBNewsgroup::kLastLoadedIndexKey, NBNewsgroup::kFirstIndexKey, NBNewsgroup::kLastIndexKey})
            groupTokens.push_back(group->addObserver(
                key, "NBEngineDoor", KeyValueObservingOptions::None,
                [weakSelf, weakGroup](const platform::KeyValueChange&, const std::string&) {
                    auto self = weakSelf.lock();
                    auto newsgroup = weakGroup.lock();
                    if (self && newsgroup)
                        self->note(Kind::Newsgroup, newsgroup.get(),
                                   [&](Pending& p) { p.newsgroup = newsgroup; });
                }));
        keep(std::move(groupTokens));
    }

    // Finds new operations by walking both lists at each change; watchOperation() returns early
    // for those already watched, so repeating the walk adds no second observers.
    void queueChanged(NBServerNetwork& network) {
        note(Kind::Queue, network.operationQueue().get(), [&](Pending& p) { p.network = &network; });
        const auto& queue = network.operationQueue();
        for (const auto& op : queue->queuedOperations())
            watchOperation(op);
        for (const auto& op : queue->runningOperations())
            watchOperation(op);
    }

    // Adds the observers first and reports the present state afterwards, so a change in between is
    // not missed. The callbacks keep the raw address of the network, which must therefore stay
    // valid as long as they can run.
    void watchServerNetwork(NBServerNetwork& network) {
        if (!markWatched(&network))
            return;
        std::weak_ptr<State> weakSelf = weak_from_this();
        NBServerNetwork* n = &network;
        std::vector<platform::ObserverToken> networkTokens;
        networkTokens.push_back(
            network.addObserver("isOnline", "NBEngineDoor", KeyValueObservingOptions::New,
                                [weakSelf, n](const platform::KeyValueChange& change, const std::string&) {
                                    // Null when the new value is no boolean; the network then
                                    // counts as offline.
                                    const bool* online = change.newValue.boolValue();
                                    if (auto self = weakSelf.lock())
                                        self->note(Kind::Network, n, [&](Pending& p) {
                                            p.network = n;
                                            p.online = online && *online;
                                        });
                                }));
        for (const char* key : {"queuedOperations", "runningOperations"})
            networkTokens.push_back(network.operationQueue()->addObserver(
                key, "NBEngineDoor", KeyValueObservingOptions::None,
                [weakSelf, n](const platform::KeyValueChange&, const std::string&) {
                    if (auto self = weakSelf.lock())
                        self->queueChanged(*n);
                }));
        keep(std::move(networkTokens));
        note(Kind::Network, n, [&](Pending& p) {
            p.network = n;
            p.online = network.isOnline();
        });
        // Picks up operations that were queued or running before the watch began, for which no
        // list change would come.
        queueChanged(network);
        watchReachabilityOf(network);
    }

    // Follows the network's current reachability watch; the network makes a
    // new watch when the server's address changes.
    void watchReachabilityOf(NBServerNetwork& network) {
        // Declared before the lock so that it is destroyed after it. It stays empty when the
        // network has no reachability watch.
        platform::ObserverToken token;
        if (ZCNetworkReachability* watch = network.onlineTest()) {
            std::weak_ptr<State> weakSelf = weak_from_this();
            NBServerNetwork* n = &network;
            std::string url = watch->url();
            token = watch->addObserver(
                "isOnline", "NBEngineDoor", KeyValueObservingOptions::New,
                [weakSelf, n, url](const platform::KeyValueChange& change, const std::string&) {
                    const bool* online = change.newValue.boolValue();
                    if (auto self = weakSelf.lock())
                        self->note(Kind::Reachability, n->server(), [&](Pending& p) {
                            p.server = n->server();
                            p.url = url;
                            p.online = online && *online;
                        });
                });
        }
        std::unique_lock lock(mutex);
        if (closed)
            return; // the new token goes here, outside the lock
        // Leaves the earlier token, if there was one, in the local variable, which ends that
        // observation once the function returns with the mutex free.
        std::swap(reachabilityTokens[&network], token);
        lock.unlock();
    }

    void publishError(const platform::Error& error) {
        note(Kind::Error, nullptr, [&](Pending& p) { p.error = error; });
    }

    // Adds nothing for a null item, which is what operations other than file downloads and uploads
    // lead to.
    static void addTransferItemEvent(NBEngineEventBatch& batch, std::shared_ptr<NBTransferObject> item) {
        if (!item)
            return;
        NBTransferItemEvent event;
        event.progress = item->progress();
        event.bytesTransferred = item->bytesTransferred();
        event.bytesTotal = item->bytesTotal();
        event.transferRate = item->transferRate();
        event.isRunning = item->isRunning();
        event.isFinished = item->isFinished();
        event.isPaused = item->isPaused();
        event.error = item->error();
        // Moved in last, since the lines above still read through the pointer.
        event.item = std::move(item);
        batch.emplace_back(std::move(event));
    }

    // Loop thread: the latest values of every object changed since the last batch.
    void flush() {
        // Takes the whole list under the lock and works on it without. With scheduled cleared, a
        // change noted from here on goes into the next batch and arms its own timer. A direct call
        // does not cancel a timer already armed; if nothing is waiting when that one fires, the
        // observers are not called.
        std::vector<Pending> taken;
        {
            std::lock_guard lock(mutex);
            scheduled = false;
            lastFlush = loop.now();
            taken.swap(pending);
            pendingIndex.clear();
        }
        NBEngineEventBatch batch;
        std::vector<const NBNetworkOperation*> finished;
        for (Pending& p : taken) {
            switch (p.kind) {
            case Kind::Operation: {
                // An ending holds the operation firmly, so its last event is sure to go out.
                // Without one, an operation that has been freed meanwhile is skipped.
                auto op = p.endedOperation ? std::move(p.endedOperation) : p.operation.lock();
                if (!op)
                    break;
                NBOperationEvent event;
                // The marks are taken before the counts are read. In the other order, a count
                // changing in between could lose its mark while the event carries the older value.
                event.changed = p.changed | changedOfMarks(op->changeMarks().take());
                event.status = op->status();
                event.title = op->title();
                event.statusText = op->statusText();
                event.currentCount = op->currentCount();
                event.totalCount = op->totalCount();
                event.progress = op->progress();
                event.downloadRate = op->downloadRate();
                event.uploadRate = op->uploadRate();
                event.endings = std::move(p.endings);
                // Being final is not enough: while the operation still has a queue, it stays
                // watched. The raw pointer stays good until the loop below, because the batch
                // holds the operation.
                if (isFinal(event.status) && !op->queue())
                    finished.push_back(op.get());
                std::shared_ptr<NBTransferObject> item;
                // The file must be fetched before op is moved into the event below. Its own event
                // then follows directly after that of the operation.
                if (auto download = std::dynamic_pointer_cast<NBFileDownloadOperation>(op))
                    item = download->file();
                else if (auto upload = std::dynamic_pointer_cast<NBFileUploadOperation>(op))
                    item = upload->file();
                event.operation = std::move(op);
                batch.emplace_back(std::move(event));
                addTransferItemEvent(batch, std::move(item));
                break;
            }
            case Kind::Queue: {
                const auto& queue = p.network->operationQueue();
                NBQueueEvent event;
                event.server = p.network->server();
                event.queue = queue.get();
                // Counts are read now and not when the list changed, so many changes in one batch
                // give one event with the final numbers.
                event.queuedCount = queue->queuedOperations().size();
                event.runningCount = queue->runningOperations().size();
                event.isPaused = queue->isPaused();
                batch.emplace_back(event);
                break;
            }
            case Kind::Network:
                // Mixes two moments: online is the value last noted, availability is read at the
                // flush.
                batch.emplace_back(
                    NBServerNetworkEvent{p.network->server(), p.online, p.network->isAvailable()});
                break;
            case Kind::Reachability:
                batch.emplace_back(NBReachabilityEvent{p.server, std::move(p.url), p.online});
                break;
            case Kind::Newsgroup:
                // A group freed since its change was noted gives no event.
                if (auto group = p.newsgroup.lock()) {
                    NBNewsgroupEvent event;
                    event.loadProgress = group->loadProgress();
                    event.unreadCount = group->unreadCount();
                    event.newMessageCount = group->newMessageCount();
                    event.firstIndex = group->firstIndex();
                    event.lastIndex = group->lastIndex();
                    event.lastLoadedIndex = group->lastLoadedIndex();
                    event.newsgroup = std::move(group);
                    batch.emplace_back(std::move(event));
                }
                break;
            case Kind::Error:
                if (p.error)
                    batch.emplace_back(NBEngineErrorEvent{std::move(*p.error)});
                break;
            }
        }
        // A finished operation that left its queue is not heard again unless it is queued anew.
        for (const NBNetworkOperation* op : finished)
            unwatchOperation(op);
        pruneOperations();
        if (batch.empty())
            return;
        // The observers are called from a copy, without the lock, so they may add or remove
        // observers themselves. One removed during the round may still be called once with this
        // batch.
        std::vector<Observer> current;
        {
            std::lock_guard lock(observersMutex);
            for (auto& [id, observer] : observers)
                current.push_back(observer);
        }
        for (auto& observer : current)
            observer(batch);
    }

    // Clears out operations that were freed without a final status seen by flush(). The entries
    // move to a list declared before the lock, so their tokens are released after it.
    void pruneOperations() {
        std::vector<std::shared_ptr<WatchedOperation>> gone;
        {
            std::lock_guard lock(mutex);
            for (auto it = operations.begin(); it != operations.end();)
                if (it->second->operation.expired()) {
                    gone.push_back(std::move(it->second));
                    it = operations.erase(it);
                } else {
                    ++it;
                }
        }
    }

    // Changes still pending are dropped, not delivered. With closed set under the same lock that
    // empties the lists, a callback already under way cannot fill them again; a timer still to
    // fire finds nothing to send.
    void close() {
        std::vector<platform::ObserverToken> oldTokens;
        std::unordered_map<const NBServerNetwork*, platform::ObserverToken> oldReachability;
        std::unordered_map<const void*, std::shared_ptr<WatchedOperation>> oldOperations;
        // Freed outside the lock: the last hold on an ended operation may run a
        // destructor that changes a watched newsgroup, which notes it here.
        std::vector<Pending> oldPending;
        {
            std::lock_guard lock(mutex);
            closed = true;
            oldTokens.swap(tokens);
            oldReachability.swap(reachabilityTokens);
            oldOperations.swap(operations);
            oldPending.swap(pending);
            pendingIndex.clear();
        }
        // The tokens end the key observations when these locals go; the mark listener is not tied
        // to a token and must be taken off by hand.
        for (auto& [key, watched] : oldOperations)
            if (auto op = watched->operation.lock())
                op->changeMarks().setListener(nullptr);
    }
};

NBEngineDoor::NBEngineDoor(platform::RunLoop& loop) : m_state(std::make_shared<State>(loop)) {}

// Closes explicitly, because a callback running at this moment may hold the state a little longer
// than the door does.
NBEngineDoor::~NBEngineDoor() {
    m_state->close();
}

platform::ObserverToken NBEngineDoor::addObserver(Observer observer) {
    uint64_t id;
    {
        std::lock_guard lock(m_state->observersMutex);
        id = m_state->nextObserver++;
        m_state->observers.emplace_back(id, std::move(observer));
    }
    std::weak_ptr<State> weak = m_state;
    // The token refers to the state weakly, so it may be released after the door is gone and then
    // does nothing. Removal goes by number because function objects cannot be compared.
    return platform::ObserverToken([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->observersMutex);
            std::erase_if(state->observers, [id](const auto& entry) { return entry.first == id; });
        }
    });
}

void NBEngineDoor::watchServerNetwork(NBServerNetwork& network) {
    m_state->watchServerNetwork(network);
}

void NBEngineDoor::watchOperation(const std::shared_ptr<NBNetworkOperation>& operation) {
    // Null is turned away here, since the state's method goes straight on to use the operation;
    // for newsgroups the state makes that check itself.
    if (operation)
        m_state->watchOperation(operation);
}

void NBEngineDoor::watchNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) {
    m_state->watchNewsgroup(newsgroup);
}

void NBEngineDoor::publishError(const platform::Error& error) {
    m_state->publishError(error);
}

void NBEngineDoor::flush() {
    m_state->flush();
}

size_t NBEngineDoor::watchedOperationCount() const {
    std::lock_guard lock(m_state->mutex);
    // Operations already freed still count until the next flush() or a new watch at the same
    // address clears their entry.
    return m_state->operations.size();
}
