// SPDX-License-Identifier: MIT
#include "NBNetworkOperationQueue.h"

#include "Error.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBServerAccess.h"
#include "NBTranscript.h"
#include "NNTPSocket.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "Timer.h"

#include <openssl/crypto.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

using Status = NBNetworkOperationStatus;

namespace {

// In seconds, for a timer that fires once and is started anew after the next refused or failed
// try.
constexpr double kRetryInterval = 20;
// In seconds, for a repeating timer. An idle connection can thus outlive its timeout by up to
// about one interval.
constexpr double kIdleCheckInterval = 5;

// Fills the "%@" placeholders in order; inserted text is never searched again.
std::string fillPlaceholders(const std::string& format, std::initializer_list<std::string> values) {
    // The search position moves through the format, not through the output. For example, "%@: %@"
    // with "a%@" and "b" gives "a%@: b". Placeholders without a value stay as they are, and
    // surplus values are dropped.
    std::string out;
    size_t from = 0;
    for (const auto& value : values) {
        size_t at = format.find("%@", from);
        if (at == std::string::npos)
            break;
        out.append(format, from, at - from);
        out += value;
        from = at + 2;
    }
    out.append(format, from, std::string::npos);
    return out;
}

// To the queue's error handler, copied under its lock, or to the log while none is set.
void deliverError(std::recursive_mutex& mutex, const NBNetworkOperationQueue::ErrorHandler& stored,
                  const platform::Error& error, const std::string& logLine) {
    // The copy lets the handler run without the queue's lock, so it may take its time or wait for
    // a thread that uses the queue.
    NBNetworkOperationQueue::ErrorHandler handler;
    {
        std::lock_guard lock(mutex);
        handler = stored;
    }
    if (handler)
        handler(error);
    else
        platform::logf("%s", logLine.c_str());
}

} // namespace

std::shared_ptr<NBNetworkOperationQueue> NBNetworkOperationQueue::create() {
    return std::shared_ptr<NBNetworkOperationQueue>(new NBNetworkOperationQueue());
}

NBNetworkOperationQueue::NBNetworkOperationQueue() = default;

NBNetworkOperationQueue::~NBNetworkOperationQueue() {
    // Queued operations hold the queue and the queue holds them, so neither goes away until
    // setQueue(nullptr) breaks the cycle. Workers hold the queue too. The owner must therefore
    // clear the server and empty both lists before letting go.
    if (m_server.load())
        platform::conditionFailed("server should be cleared");
    if (!m_queuedOperations.empty())
        platform::conditionFailed("expecting queuedOperations to be empty");
    if (!m_runningOperations.empty())
        platform::conditionFailed("expecting runningOperations to be empty");
    if (m_idleTimer)
        m_idleTimer->invalidate();
    if (m_retryTimer)
        m_retryTimer->invalidate();
}

void NBNetworkOperationQueue::setRunLoop(platform::RunLoop& loop) {
    std::lock_guard lock(m_mutex);
    m_runLoop = &loop;
}

void NBNetworkOperationQueue::setNotificationCenter(platform::NotificationCenter& center) {
    std::lock_guard lock(m_mutex);
    m_notificationCenter = &center;
}

platform::RunLoop& NBNetworkOperationQueue::runLoop() const {
    std::lock_guard lock(m_mutex);
    return m_runLoop ? *m_runLoop : platform::RunLoop::main();
}

platform::NotificationCenter& NBNetworkOperationQueue::notificationCenter() const {
    std::lock_guard lock(m_mutex);
    return m_notificationCenter ? *m_notificationCenter : platform::NotificationCenter::defaultCenter();
}

void NBNetworkOperationQueue::setTranscript(std::shared_ptr<NBTranscript> transcript) {
    std::lock_guard lock(m_mutex);
    m_transcript = std::move(transcript);
}

void NBNetworkOperationQueue::setErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(m_mutex);
    m_errorHandler = std::move(handler);
}

// --- Lists ---

bool NBNetworkOperationQueue::removeFrom(OperationList& list, const std::shared_ptr<NBNetworkOperation>& op) {
    // The caller holds m_mutex. The result doubles as a test: false means the operation was not in
    // this list, which is how startOperation() and operationPriorityChanged() ignore operations
    // that are not queued.
    auto it = std::find(list.begin(), list.end(), op);
    if (it == list.end())
        return false;
    const char* key = &list == &m_queuedOperations ? "queuedOperations" : "runningOperations";
    willChangeValue(key);
    list.erase(it);
    didChangeValue(key);
    return true;
}

// The caller holds m_mutex. Callers edit a copy and swap it in here, so observers hear of one
// change for a whole batch.
void NBNetworkOperationQueue::replaceQueued(OperationList list) {
    willChangeValue("queuedOperations");
    m_queuedOperations = std::move(list);
    didChangeValue("queuedOperations");
}

size_t NBNetworkOperationQueue::insertionIndex(uint64_t priority, bool next) const {
    // Relies on the list running from high to low priority. With priorities 3, 2, 2, 1 a new 2
    // goes to index 3, behind its equals, or to index 1 when next is set. A new 0 goes to the end.
    for (size_t i = 0; i < m_queuedOperations.size(); ++i) {
        uint64_t p = m_queuedOperations[i]->priority();
        if ((next && p == priority) || p < priority)
            return i;
    }
    return m_queuedOperations.size();
}

// A paused operation keeps its status and waits in the list until resume(). Any other status, such
// as Yielded, must become Queued, because scheduleNextOperation() accepts just Queued and Paused
// in this list.
void NBNetworkOperationQueue::markQueued(const std::shared_ptr<NBNetworkOperation>& op) {
    if (op->operationStatus() != Status::Paused)
        op->setStatus(Status::Queued);
    op->setQueue(shared_from_this());
}

void NBNetworkOperationQueue::addOperationToQueue(const std::shared_ptr<NBNetworkOperation>& op, bool next) {
    // One hold of the lock covers both the insertion and markQueued(). Otherwise a worker could
    // meet the operation in the list with a status that scheduleNextOperation() rejects. No worker
    // is started here.
    std::lock_guard lock(m_mutex);
    OperationList list = m_queuedOperations;
    size_t at = insertionIndex(op->priority(), next);
    list.insert(list.begin() + static_cast<ptrdiff_t>(at), op);
    replaceQueued(std::move(list));
    markQueued(op);
}

void NBNetworkOperationQueue::addOperationsToQueue(const OperationList& ops, bool next) {
    if (ops.empty())
        return;
    std::lock_guard lock(m_mutex);
    OperationList list = m_queuedOperations;
    // The first operation's priority places the whole batch, in its given order. Callers must pass
    // operations of equal priority, or the list loses the descending order that insertionIndex()
    // and operationShouldYield() depend on.
    size_t at = insertionIndex(ops.front()->priority(), next);
    list.insert(list.begin() + static_cast<ptrdiff_t>(at), ops.begin(), ops.end());
    replaceQueued(std::move(list));
    for (const auto& op : ops)
        markQueued(op);
}

void NBNetworkOperationQueue::addOperation(const std::shared_ptr<NBNetworkOperation>& op, bool next) {
    // While the queue is paused the operation just waits in the list; setPaused(false) starts it
    // later.
    addOperationToQueue(op, next);
    if (!m_paused.load())
        startIfNeeded();
}

void NBNetworkOperationQueue::addOperations(const OperationList& ops, bool next) {
    addOperationsToQueue(ops, next);
    if (!m_paused.load())
        startIfNeeded();
}

NBNetworkOperationQueue::OperationList NBNetworkOperationQueue::queuedOperations() const {
    std::lock_guard lock(m_mutex);
    return m_queuedOperations;
}

NBNetworkOperationQueue::OperationList NBNetworkOperationQueue::runningOperations() const {
    std::lock_guard lock(m_mutex);
    return m_runningOperations;
}

int NBNetworkOperationQueue::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_runningOperations.size());
}

// --- Scheduling ---

std::shared_ptr<NBNetworkOperation>
NBNetworkOperationQueue::scheduleNextOperation(const std::shared_ptr<NBNetworkOperation>& finished) {
    std::lock_guard lock(m_mutex);
    // The finished operation leaves first, so its place counts as free and its worker can go on
    // with the next one. With a limit of 2 and two running, one is left after the removal and
    // another may be chosen.
    if (finished) {
        if (finished->queue())
            platform::conditionFailed("finished op should have queue property cleared");
        removeFrom(m_runningOperations, finished);
    }
    // With no further operation the calling worker ends. This is also how a lowered connection
    // limit takes effect.
    if (m_stopped.load() || static_cast<int>(m_runningOperations.size()) >= m_connectionLimit.load())
        return nullptr;
    for (const auto& op : m_queuedOperations) {
        Status s = op->operationStatus();
        if (s == Status::Queued) {
            // A copy is needed: op refers to an element of the list that removeFrom() is about to
            // erase. The loop must not continue after that either, as its iterators are no longer
            // valid.
            auto chosen = op;
            removeFrom(m_queuedOperations, chosen);
            willChangeValue("runningOperations");
            m_runningOperations.push_back(chosen);
            didChangeValue("runningOperations");
            return chosen;
        }
        if (s != Status::Paused)
            platform::conditionFailed("queued ops should be marked as queued or paused");
    }
    return nullptr;
}

// Each chosen operation moves to the running list before its worker exists, so the count is right
// for the next turn. With a limit of 4, one running and five queued, three workers start. The
// nested locking needs m_mutex to be recursive.
void NBNetworkOperationQueue::startIfNeeded() {
    std::lock_guard lock(m_mutex);
    while (!m_queuedOperations.empty() &&
           static_cast<int>(m_runningOperations.size()) < m_connectionLimit.load()) {
        auto op = scheduleNextOperation(nullptr);
        // Nothing could be chosen although the list is not empty: the queue is stopped or
        // everything left is paused. Without this exit the loop would spin forever while holding
        // the lock.
        if (!op)
            break;
        spawnWorker(std::move(op));
    }
}

// Starts a particular queued operation without looking at the connection limit or the paused flag.
// An operation that is no longer queued is ignored, so calling twice does not give it two workers.
void NBNetworkOperationQueue::startOperation(const std::shared_ptr<NBNetworkOperation>& op) {
    std::lock_guard lock(m_mutex);
    if (!removeFrom(m_queuedOperations, op))
        return;
    willChangeValue("runningOperations");
    m_runningOperations.push_back(op);
    didChangeValue("runningOperations");
    spawnWorker(op);
}

void NBNetworkOperationQueue::spawnWorker(std::shared_ptr<NBNetworkOperation> op) {
    {
        // Counted before the thread exists, so waitForWorkers() cannot see zero between the start
        // of a worker and its first step.
        std::lock_guard lock(m_workerMutex);
        ++m_workerCount;
    }
    // The thread is detached and owns a reference to the queue, which therefore stays alive until
    // the worker has signalled its end.
    std::thread([self = shared_from_this(), op = std::move(op)]() mutable {
        self->operationThread(std::move(op));
        // OpenSSL's state for this thread goes now, not at thread exit, so
        // nothing of it outlives a wait for the workers.
        OPENSSL_thread_stop();
        {
            std::lock_guard lock(self->m_workerMutex);
            --self->m_workerCount;
        }
        self->m_workersDone.notify_all();
    }).detach();
}

// Returns false when workers are still busy at the timeout. It must not be called on a worker,
// whose own count would keep the wait from succeeding, nor with m_mutex held, which the workers
// need to finish.
bool NBNetworkOperationQueue::waitForWorkers(double timeoutSeconds) {
    std::unique_lock lock(m_workerMutex);
    return m_workersDone.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [this] { return m_workerCount == 0; });
}

// The socket is returned unconnected. Its clock is that of the run loop because closeIdleSockets()
// compares the loop's time with the socket's last activity.
std::shared_ptr<NNTPSocket> NBNetworkOperationQueue::makeSocket() {
    std::lock_guard lock(m_mutex);
    auto socket = NNTPSocket::socketForServer(m_server.load());
    socket->setTranscript(m_transcript);
    socket->setRateLimiter(m_rateLimiter);
    socket->setClock((m_runLoop ? *m_runLoop : platform::RunLoop::main()).clock());
    return socket;
}

void NBNetworkOperationQueue::operationThread(std::shared_ptr<NBNetworkOperation> firstOperation) {
    // A worker keeps one socket for all the operations it runs. Where both locks are needed,
    // m_poolMutex comes before m_mutex, as in updateRateLimits(); taking them the other way round
    // could deadlock.
    auto socket = nextFreeSocket();
    if (!socket) {
        socket = makeSocket();
        std::lock_guard pool(m_poolMutex);
        m_runningSockets.insert(socket);
        updateRateLimits();
    }
    runOperationsWithSocket(socket, std::move(firstOperation));
    returnSocketToPool(socket);
}

void NBNetworkOperationQueue::runOperationsWithSocket(const std::shared_ptr<NNTPSocket>& socket,
                                                      std::shared_ptr<NBNetworkOperation> op) {
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_runningOperations.begin(), m_runningOperations.end(), op) ==
            m_runningOperations.end())
            platform::conditionFailed(
                "If firstOperation != nil, it must already be in the runningOperations list!");
    }
    op->setStatusText(platform::localizedString("Connecting to server"));
    op->setStatus(Status::Connecting);
    // On false the operation has already been requeued, cancelled or failed by connectSocket(), so
    // the worker leaves it alone and ends.
    if (!connectSocket(socket, op))
        return;
    while (op) {
        runOperation(op, socket);
        // The successor is chosen before a paused or yielded operation goes back in the list, so
        // the connection passes to another operation. That one returns to the head of its
        // priority, through the call that starts no new worker.
        auto next = scheduleNextOperation(op);
        Status s = op->operationStatus();
        if (s == Status::Paused || s == Status::Yielded)
            addOperationToQueue(op, true);
        // After a cancelled operation connect() is called even if the socket still reports a
        // connection. Otherwise a working connection is handed straight to the next operation.
        if (next && (s == Status::Cancelled || !socket->isConnected())) {
            next->setStatusText(platform::localizedString("Connecting to server"));
            next->setStatus(Status::Connecting);
            if (!connectSocket(socket, next))
                return;
        }
        op = std::move(next);
    }
}

// True means connected, with the operation still in the running list. On false it has left that
// list and is back in the queue, Cancelled or Errored, and the socket has been told to quit.
bool NBNetworkOperationQueue::connectSocket(const std::shared_ptr<NNTPSocket>& socket,
                                            const std::shared_ptr<NBNetworkOperation>& op) {
    NNTPErr code = socket->connect();
    if (code == NNTPErrNone) {
        // The exchange makes the first success after a refusal clear the waiting texts of the
        // queued operations. Later connections skip that pass.
        if (m_refusalReported.exchange(false))
            markWaiting({});
        op->setConnectionFailure({});
        return true;
    }
    // The reply text and the certificate verdict are read before quit(), as they belong to the
    // attempt that just failed.
    std::string message = socket->statusMessage();
    bool certificate = code == NNTPErrSSLFailed && socket->certificateRejected();
    socket->quit();
    // A rejected certificate stays rejected: trying every 20 s would never end.
    bool retry = NNTPErrIsRetryable(code) && !certificate;
    const bool cancelling = op->operationStatus() == Status::Cancelling;
    // The server answered and turned the reader away (busy, too many
    // connections): the user hears it once, not at every retry, and the
    // waiting operation says what it waits for.
    const bool refused = code == NNTPErrReadFailed || code == NNTPErrTooManyConnections;
    // Any other failure ends an operation whose owner retries it on its own
    // schedule (below), instead of keeping it here.
    if (retry && !cancelling && (refused || !op->retriesOnOwnSchedule())) {
        if (refused) {
            const std::string said = message.empty() ? NNTPErrSummary(code).value_or("") : message;
            op->setConnectionFailure(said);
            op->setStatusText(
                fillPlaceholders(platform::localizedString("Waiting for the server: %@"), {said}));
            // Those still queued wait for the same server, tried or not.
            markWaiting(said);
            // The exchange lets one worker report when several are turned away together. The flag
            // stays set through later retries and is cleared by the next successful connection.
            if (!m_refusalReported.exchange(true)) {
                platform::logf("%s turned a connection away (%s); trying again every %.0f s",
                               serverAddress().c_str(), said.c_str(), kRetryInterval);
                reportConnectionError(code, said);
            }
        }
        {
            // Both moves happen under one hold of the lock. Between them the operation is in
            // neither list, and a cancel arriving then would find nothing to cancel.
            std::lock_guard lock(m_mutex);
            removeFrom(m_runningOperations, op);
            addOperationToQueue(op, true);
        }
        // The timer makes the next try. Calling startIfNeeded() here instead would choose the same
        // operation at once and hammer the server.
        startRetryTimer();
        return false;
    }
    if (retry && cancelling) {
        // Cancelled while connecting: nothing to try again.
        std::lock_guard lock(m_mutex);
        removeFrom(m_runningOperations, op);
        op->setQueue(nullptr);
        op->setSocket(nullptr);
        op->setStatus(Status::Cancelled);
        return false;
    }
    if (!op->reportsOwnConnectionErrors())
        reportConnectionError(code, message.empty() ? NNTPErrSummary(code).value_or("") : message);
    // Told outside the queue's lock: a consumer's end may post to other threads.
    op->didFailBeforeRunning(code);
    // The code and the text are set before the status, so an observer of Errored finds the reason
    // in place. The queue and socket references are cleared as well, which the operation's
    // destructor insists on.
    std::lock_guard lock(m_mutex);
    removeFrom(m_runningOperations, op);
    op->setQueue(nullptr);
    op->setSocket(nullptr);
    op->setSocketError(code);
    op->setStatusText(NNTPErrSummary(code).value_or(""));
    op->setStatus(Status::Errored);
    return false;
}

// An empty refusal takes the waiting texts away again; any other marks the queued operations with
// it.
void NBNetworkOperationQueue::markWaiting(const std::string& refusal) {
    const std::string waiting =
        fillPlaceholders(platform::localizedString("Waiting for the server: %@"), {refusal});
    // Set outside the queue's lock: observers of the texts may ask the queue.
    for (const auto& queued : queuedOperations()) {
        // Operations that already carry this refusal are skipped, which spares their observers a
        // repeat at each retry. When clearing, it also leaves alone the status text of operations
        // that were never marked.
        if (queued->operationStatus() != Status::Queued || queued->connectionFailure() == refusal)
            continue;
        queued->setConnectionFailure(refusal);
        queued->setStatusText(refusal.empty() ? std::string() : waiting);
    }
}

void NBNetworkOperationQueue::runOperation(const std::shared_ptr<NBNetworkOperation>& op,
                                           const std::shared_ptr<NNTPSocket>& socket) {
    // A connection handed on from the previous operation: whatever it waited for is over.
    op->setConnectionFailure({});
    op->setSocket(socket);
    if (!op->claimWorkingThread()) {
        platform::conditionFailed("operation is already running");
        return;
    }
    // The center is looked up under the lock but used outside it, so observers may call the queue
    // or wait for other threads. Both notifications are posted on the worker thread.
    platform::NotificationCenter* center;
    {
        std::lock_guard lock(m_mutex);
        center = m_notificationCenter ? m_notificationCenter : &platform::NotificationCenter::defaultCenter();
    }
    // Posted even when the operation turns out to be cancelled or paused already, so each of these
    // notifications is matched by a finish notification below.
    center->post(NBNetworkOperationWillRunNotification, op.get());
    // A cancel or pause that arrived while connecting is honoured without running.
    Status before = op->operationStatus();
    if (before != Status::Cancelling && before != Status::Pausing) {
        op->setStatus(Status::Running);
        socket->resetRateInterval();
        // An exception that left the thread's function would end the whole program. It becomes an
        // Errored operation instead, and the connection is quit because its exchange with the
        // server may have stopped halfway.
        try {
            op->run();
        } catch (const std::exception& e) {
            op->setStatus(Status::Errored);
            platform::logf("network operation raised: %s", e.what());
            socket->quit();
        } catch (...) {
            op->setStatus(Status::Errored);
            platform::log("network operation raised an unknown exception");
            socket->quit();
        }
    }
    // run() leaves the transitional states in place, and they become final here, after the work
    // has stopped. Finished and Errored were set by run() or the handlers above and stay.
    switch (op->operationStatus()) {
    case Status::Yielding:
        op->setStatus(Status::Yielded);
        break;
    case Status::Pausing:
        op->setStatus(Status::Paused);
        break;
    case Status::Cancelling:
        op->setStatus(Status::Cancelled);
        break;
    default:
        break;
    }
    // Observers can still reach the queue and socket through the operation during this call. Both
    // are cleared afterwards, and this must happen before scheduleNextOperation(), which refuses a
    // finished operation that still has a queue.
    center->post(NBNetworkOperationDidFinishNotification, op.get());
    op->clearWorkingThread();
    op->setQueue(nullptr);
    op->setSocket(nullptr);
}

// --- Ordering ---

void NBNetworkOperationQueue::operationPriorityChanged(const std::shared_ptr<NBNetworkOperation>& op) {
    {
        // A running operation is not in the queued list, so its new priority has no effect on its
        // place. A queued one is inserted again behind others of the same priority.
        std::lock_guard lock(m_mutex);
        if (!removeFrom(m_queuedOperations, op))
            return;
    }
    addOperation(op, false);
}

void NBNetworkOperationQueue::moveOperationForward(const std::shared_ptr<NBNetworkOperation>& op) {
    moveOperationsToHeadOfPriorityList({op}, op->priority());
}

void NBNetworkOperationQueue::moveOperationsForward(const OperationList& ops) {
    if (!ops.empty())
        moveOperationsToHeadOfPriorityList(ops, ops.front()->priority());
}

void NBNetworkOperationQueue::moveOperationsToHeadOfPriorityList(const OperationList& ops,
                                                                 uint64_t priority) {
    // Operations that are not queued are skipped. With A3, B2, C2, D1, moving D to priority 2
    // gives A3, D2, B2, C2: D leaves the list, A is passed as higher, and D goes in front of B.
    std::lock_guard lock(m_mutex);
    OperationList list = m_queuedOperations;
    OperationList moving;
    for (const auto& op : ops) {
        auto it = std::find(list.begin(), list.end(), op);
        if (it != list.end() && std::find(moving.begin(), moving.end(), op) == moving.end()) {
            list.erase(it);
            moving.push_back(op);
        }
    }
    if (moving.empty())
        return;
    size_t at = 0;
    while (at < list.size() && list[at]->priority() > priority)
        ++at;
    list.insert(list.begin() + static_cast<ptrdiff_t>(at), moving.begin(), moving.end());
    // storePriority() rather than setPriority(), which would call back into the queue and move
    // each operation again, behind its equals.
    for (const auto& op : moving)
        op->storePriority(priority);
    replaceQueued(std::move(list));
}

void NBNetworkOperationQueue::orderOperations(const OperationList& ops) {
    // Gathers the given operations, in the given order, at the place of whichever stood first.
    // With A, B, C, D, E and the order D, B the result is A, D, B, C, E. Priorities are not
    // changed, so callers should pass operations of one priority.
    std::lock_guard lock(m_mutex);
    OperationList list = m_queuedOperations;
    OperationList moving;
    size_t smallest = list.size();
    for (const auto& op : ops) {
        auto it = std::find(list.begin(), list.end(), op);
        if (it == list.end()) {
            // An operation may have started since the caller read the list, so a running one is
            // skipped.
            if (std::find(m_runningOperations.begin(), m_runningOperations.end(), op) ==
                m_runningOperations.end())
                platform::conditionFailed("op not in queued list or running list");
            continue;
        }
        smallest = std::min(smallest, static_cast<size_t>(it - list.begin()));
        moving.push_back(op);
    }
    if (moving.empty())
        return;
    OperationList rest;
    for (const auto& op : list)
        if (std::find(moving.begin(), moving.end(), op) == moving.end())
            rest.push_back(op);
    smallest = std::min(smallest, rest.size());
    rest.insert(rest.begin() + static_cast<ptrdiff_t>(smallest), moving.begin(), moving.end());
    replaceQueued(std::move(rest));
}

// --- Cancel, pause, yield ---

void NBNetworkOperationQueue::cancelOperation(const std::shared_ptr<NBNetworkOperation>& op) {
    cancelOperations({op});
}

// A running operation is merely marked; its worker makes it Cancelled once run() has returned. A
// queued one is final at once and loses its queue. Operations in neither list are ignored, so
// cancelling twice does no harm.
void NBNetworkOperationQueue::cancelOperations(const OperationList& ops) {
    std::lock_guard lock(m_mutex);
    OperationList remaining = m_queuedOperations;
    bool changed = false;
    for (const auto& op : ops) {
        if (std::find(m_runningOperations.begin(), m_runningOperations.end(), op) !=
            m_runningOperations.end()) {
            op->setStatus(Status::Cancelling);
            continue;
        }
        auto it = std::find(remaining.begin(), remaining.end(), op);
        if (it == remaining.end())
            continue;
        remaining.erase(it);
        changed = true;
        op->setQueue(nullptr);
        op->setStatus(Status::Cancelled);
    }
    if (changed)
        replaceQueued(std::move(remaining));
}

// Pausing keeps queued operations from being started by addOperation() and asks the running ones
// to pause. Unpausing starts those that are Queued, while operations that became Paused stay so
// until their own resume().
void NBNetworkOperationQueue::setPaused(bool paused) {
    m_paused.store(paused);
    if (!paused) {
        startIfNeeded();
        return;
    }
    std::lock_guard lock(m_mutex);
    for (const auto& op : m_runningOperations)
        op->pause();
}

// Running operations carry on to their end, but no worker gets another one. Clearing the flag
// starts nothing by itself; a later startIfNeeded() does.
void NBNetworkOperationQueue::setStopped(bool stopped) {
    m_stopped.store(stopped);
}

bool NBNetworkOperationQueue::operationShouldYield(const std::shared_ptr<NBNetworkOperation>& op) {
    std::lock_guard lock(m_mutex);
    for (const auto& queued : m_queuedOperations) {
        // The list descends by priority, so the first entry that is not higher ends the search.
        if (queued->priority() <= op->priority())
            return false;
        // A paused operation would not take the connection over.
        if (queued->operationStatus() != Status::Queued)
            continue;
        // Each waiting operation can claim one connection. With one of priority 3 queued and two
        // of priority 2 running, the first that asks yields and the second goes on.
        if (!queued->hasYield()) {
            queued->setHasYield(true);
            return true;
        }
    }
    return false;
}

// --- Limits ---

void NBNetworkOperationQueue::setConnectionLimit(int limit) {
    // A lower limit interrupts nobody. Going from 4 to 2 with four running, the first two workers
    // to finish get no successor; the third leaves one running and may take the next operation.
    m_connectionLimit.store(limit);
    startIfNeeded();
}

void NBNetworkOperationQueue::setTransferRateLimit(double bytesPerSecond) {
    // Negative rates count as 0. The total goes to the limiter that the queue's sockets share, and
    // each running socket also gets its equal part.
    m_transferRateLimit.store(bytesPerSecond < 0 ? 0 : bytesPerSecond);
    m_rateLimiter->setRate(m_transferRateLimit.load());
    std::lock_guard pool(m_poolMutex);
    updateRateLimits();
}

// The caller holds m_poolMutex and calls this after each change to the running sockets. A limit of
// 900 over three sockets gives each 300; when one leaves, the other two get 450.
void NBNetworkOperationQueue::updateRateLimits() {
    std::lock_guard lock(m_mutex);
    double limit = m_transferRateLimit.load();
    double share = m_runningSockets.empty() ? limit : limit / static_cast<double>(m_runningSockets.size());
    for (const auto& socket : m_runningSockets)
        socket->setBandwidthLimit(share);
}

// --- Sockets ---

std::shared_ptr<NNTPSocket> NBNetworkOperationQueue::nextFreeSocket() {
    // Returns null when the pool has no usable connection, and the caller then makes one. Outdated
    // sockets are collected and closed after the pool is unlocked, so other threads need not wait
    // for that.
    std::vector<std::shared_ptr<NNTPSocket>> stale;
    // Out of the pool, these belong to this thread.
    const auto closeStale = [&stale] {
        for (const auto& socket : stale) {
            socket->cancelNow();
            socket->close();
        }
    };
    std::unique_lock pool(m_poolMutex);
    std::shared_ptr<NNTPSocket> socket;
    while (!socket && !m_freeSockets.empty()) {
        socket = *m_freeSockets.begin();
        m_freeSockets.erase(m_freeSockets.begin());
        // Made before the user changed where or as whom the server is reached.
        if (!socket->servesCurrentAccount())
            stale.push_back(std::exchange(socket, nullptr));
    }
    if (!socket) {
        pool.unlock();
        closeStale();
        return nullptr;
    }
    {
        // A connection made before the activity window listened tells it from its next use.
        std::lock_guard lock(m_mutex);
        socket->setTranscript(m_transcript);
    }
    // Done under the same lock that took it from the free set, so closeAllSockets() finds the
    // socket in one set or the other.
    m_runningSockets.insert(socket);
    updateRateLimits();
    pool.unlock();
    closeStale();
    return socket;
}

// Whoever took a socket must hand it back here, or it goes on counting in the bandwidth shares.
// After closeAllSockets() the erase simply finds nothing.
void NBNetworkOperationQueue::returnSocketToPool(const std::shared_ptr<NNTPSocket>& socket) {
    bool drop;
    {
        std::lock_guard pool(m_poolMutex);
        m_runningSockets.erase(socket);
        updateRateLimits();
        drop = !socket->isConnected() || !socket->servesCurrentAccount();
        if (!drop) {
            m_freeSockets.insert(socket);
            // One repeating timer serves the whole pool; it is made with the first idle connection
            // and removed when the pool is empty.
            if (!m_idleTimer)
                scheduleIdleTimer();
        }
    }
    // The caller owned it, so closing a shut-down descriptor here is safe.
    if (drop) {
        if (socket->isConnected())
            socket->cancelNow();
        socket->close();
    }
}

// A new socket is not yet connected, while a pooled one may be. It takes a share of the bandwidth
// but does not count against the connection limit, which looks at running operations.
std::shared_ptr<NNTPSocket> NBNetworkOperationQueue::socketForExternalTask() {
    if (auto socket = nextFreeSocket())
        return socket;
    auto socket = makeSocket();
    std::lock_guard pool(m_poolMutex);
    m_runningSockets.insert(socket);
    updateRateLimits();
    return socket;
}

void NBNetworkOperationQueue::closeAllSockets() {
    std::set<std::shared_ptr<NNTPSocket>> idle;
    {
        std::lock_guard pool(m_poolMutex);
        // Sockets in use are only shut down: their owners close them.
        for (const auto& socket : m_runningSockets)
            socket->cancelNow();
        m_runningSockets.clear();
        // Swapped out under the lock and closed after it, so no worker can pick up a connection
        // that is being closed.
        idle.swap(m_freeSockets);
        if (m_idleTimer) {
            m_idleTimer->invalidate();
            m_idleTimer.reset();
        }
    }
    for (const auto& socket : idle) {
        socket->cancelNow();
        socket->close();
    }
}

size_t NBNetworkOperationQueue::freeSocketCount() const {
    std::lock_guard pool(m_poolMutex);
    return m_freeSockets.size();
}

size_t NBNetworkOperationQueue::runningSocketCount() const {
    std::lock_guard pool(m_poolMutex);
    return m_runningSockets.size();
}

// The caller holds m_poolMutex, which guards m_idleTimer. The callback has a weak reference
// because a strong one would let the timer keep the queue alive.
void NBNetworkOperationQueue::scheduleIdleTimer() {
    platform::RunLoop* loop;
    {
        std::lock_guard lock(m_mutex);
        loop = m_runLoop ? m_runLoop : &platform::RunLoop::main();
    }
    std::weak_ptr<NBNetworkOperationQueue> weak = weak_from_this();
    m_idleTimer = loop->scheduledTimer(kIdleCheckInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->closeIdleSockets();
    });
}

bool NBNetworkOperationQueue::hasIdleTimer() const {
    std::lock_guard pool(m_poolMutex);
    return m_idleTimer != nullptr;
}

void NBNetworkOperationQueue::closeIdleSockets() {
    std::vector<std::shared_ptr<NNTPSocket>> expired;
    {
        std::lock_guard pool(m_poolMutex);
        double now;
        {
            std::lock_guard lock(m_mutex);
            now = (m_runLoop ? *m_runLoop : platform::RunLoop::main()).now();
        }
        for (auto it = m_freeSockets.begin(); it != m_freeSockets.end();) {
            // With a timeout of 60 and the last activity at 100, a check at 160 keeps the
            // connection and one at 165 closes it.
            if (now - (*it)->lastActivityTime() > (*it)->socketTimeout()) {
                expired.push_back(*it);
                it = m_freeSockets.erase(it);
            } else {
                ++it;
            }
        }
        if (m_freeSockets.empty() && m_idleTimer) {
            m_idleTimer->invalidate();
            m_idleTimer.reset();
        }
    }
    // Out of the pool, these belong to this thread now.
    for (const auto& socket : expired) {
        socket->cancelNow();
        socket->close();
    }
}

// Workers turned away together share one timer. After it has fired it is no longer valid, so the
// next failure makes a new one. It starts as many operations as the limit allows.
void NBNetworkOperationQueue::startRetryTimer() {
    std::lock_guard lock(m_mutex);
    if (m_retryTimer && m_retryTimer->isValid())
        return;
    platform::RunLoop& loop = m_runLoop ? *m_runLoop : platform::RunLoop::main();
    std::weak_ptr<NBNetworkOperationQueue> weak = weak_from_this();
    m_retryTimer = loop.scheduledTimer(kRetryInterval, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->startIfNeeded();
    });
}

bool NBNetworkOperationQueue::hasRetryTimer() const {
    std::lock_guard lock(m_mutex);
    return m_retryTimer && m_retryTimer->isValid();
}

// --- Errors ---

std::string NBNetworkOperationQueue::serverAddress() const {
    // The server may already have been cleared while a worker is still reporting; the address is
    // then empty.
    NBServer* s = server();
    return s ? nbnntp::accountOfServer(*s).address : std::string();
}

// The unreadable reply travels with the error as its detail text and is added to the log line when
// no handler is set.
void NBNetworkOperationQueue::reportProtocolError(const std::string& message) {
    std::string description = fillPlaceholders(
        platform::localizedString("The server at %@ sent a reply that could not be read"), {serverAddress()});
    platform::Error error = platform::Error::nimbrelError(0, description, message, NNTPErrReadFailed);
    deliverError(m_mutex, m_errorHandler, error, description + ": " + message);
}

void NBNetworkOperationQueue::reportConnectionError(NNTPErr code, const std::string& message) {
    const std::string address = serverAddress();
    // The server's words are inserted as a value, so a "%@" inside them is kept as text and the
    // explanation still lands in its own place.
    std::string suggestion = fillPlaceholders(platform::localizedString("The server said: \"%@\"\n\n%@"),
                                              {message, NNTPErrExplanation(code).value_or("")});
    std::string description =
        fillPlaceholders(platform::localizedString("Error connecting to server at %@: %@"),
                         {address, NNTPErrSummary(code).value_or("")});
    platform::Error error = platform::Error::nimbrelError(0, description, suggestion, code);
    deliverError(m_mutex, m_errorHandler, error, description);
}
