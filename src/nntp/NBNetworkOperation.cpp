// SPDX-License-Identifier: MIT
#include "NBNetworkOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBNetworkOperationQueue.h"
#include "NNTPSocket.h"

#include <utility>

using Status = NBNetworkOperationStatus;

NBNetworkOperation::NBNetworkOperation(std::string title, uint64_t priority)
    : m_priority(priority), m_title(std::move(title)) {}

// Both pointers have to be gone by now: runOperation() and the queue's cancel and error paths
// clear them, and runWithSocket() takes back the socket it lent. New code that ends an operation
// must do the same.
NBNetworkOperation::~NBNetworkOperation() {
    std::lock_guard lock(m_mutex);
    if (m_socket)
        platform::conditionFailed("socket should be cleared before operation is dealloced");
    if (m_queue)
        platform::conditionFailed("queue should be cleared before operation is dealloced");
}

// Takes the plain integer that status() returns. A value outside the listed states gives an empty
// string.
std::string NBNetworkOperation::localizedNameForStatus(int32_t status) {
    switch (static_cast<Status>(status)) {
    case Status::Queued:
        return platform::localizedString("Queued");
    case Status::Connecting:
        return platform::localizedString("Connecting...");
    case Status::Running:
        return platform::localizedString("Running");
    case Status::Pausing:
        return platform::localizedString("Pausing...");
    case Status::Paused:
        return platform::localizedString("Paused");
    case Status::Cancelling:
        return platform::localizedString("Cancelling...");
    case Status::Cancelled:
        return platform::localizedString("Cancelled");
    case Status::Yielding:
        return platform::localizedString("Yielding...");
    case Status::Yielded:
        return platform::localizedString("Yielded");
    case Status::Errored:
        return platform::localizedString("Errored");
    case Status::Finished:
        return platform::localizedString("Finished");
    default:
        return {};
    }
}

// Observers run inside this call on the calling thread. The queue often calls it while holding its
// own lock, so an observer that waits for another thread which needs the queue would block both.
void NBNetworkOperation::setStatus(Status status) {
    willChangeValue("status");
    m_status.store(static_cast<int32_t>(status));
    didChangeValue("status");
}

// The queue plays no part here: no working thread is claimed, no notification is posted and the
// status is left to run(). Yielding is forbidden before the socket is lent, as nobody would take
// the operation up again.
void NBNetworkOperation::runWithSocket(std::shared_ptr<NNTPSocket> socket) {
    setMustNotYield(true);
    setSocket(std::move(socket));
    run();
    setSocket(nullptr);
    setMustNotYield(false);
}

// Does nothing for an operation that is in no queue. The local pointer keeps the queue alive
// during the call, even though the queue clears this operation's reference to it.
void NBNetworkOperation::cancel() {
    if (auto q = queue())
        q->cancelOperation(shared_from_this());
}

// A running operation goes to Pausing, which run() notices and runOperation() turns into Paused. A
// queued one has no worker to wait for and becomes Paused directly; scheduleNextOperation() then
// passes over it.
void NBNetworkOperation::pause() {
    Status s = operationStatus();
    if (s == Status::Running || s == Status::Pausing)
        setStatus(Status::Pausing);
    else if (s != Status::Errored)
        setStatus(Status::Paused);
}

void NBNetworkOperation::resume() {
    Status s = operationStatus();
    // A paused operation is still in its queue and can start at once. A cancelled or errored one
    // that has lost its queue becomes Queued in name and waits until somebody adds it again.
    if (s == Status::Paused || s == Status::Cancelled || s == Status::Errored) {
        setStatus(Status::Queued);
        if (auto q = queue())
            q->startIfNeeded();
    } else if (s == Status::Pausing || s == Status::Cancelling) {
        setStatus(Status::Running);
    }
}

// A yes also sets Yielding, so run() must return without changing the status. runOperation() then
// makes it Yielded, and the worker puts the operation back in the queue.
bool NBNetworkOperation::shouldYield() {
    if (mustNotYield())
        return false;
    auto q = queue();
    if (!q || !q->operationShouldYield(shared_from_this()))
        return false;
    setStatus(Status::Yielding);
    return true;
}

double NBNetworkOperation::uploadRate() const {
    auto s = socket();
    return s ? s->uploadRate() : 0;
}

double NBNetworkOperation::downloadRate() const {
    auto s = socket();
    return s ? s->downloadRate() : 0;
}

void NBNetworkOperation::setPriority(uint64_t priority) {
    // Stored before the queue is told, because the queue takes the operation out and inserts it
    // again by the value priority() returns.
    m_priority.store(priority);
    if (auto q = queue())
        q->operationPriorityChanged(shared_from_this());
}

std::shared_ptr<NNTPSocket> NBNetworkOperation::socket() const {
    // The caller gets its own reference, so the socket object stays alive while it is used, even
    // if the worker clears m_socket meanwhile.
    std::lock_guard lock(m_mutex);
    return m_socket;
}

void NBNetworkOperation::setSocket(std::shared_ptr<NNTPSocket> socket) {
    std::lock_guard lock(m_mutex);
    m_socket = std::move(socket);
}

std::shared_ptr<NBNetworkOperationQueue> NBNetworkOperation::queue() const {
    std::lock_guard lock(m_mutex);
    return m_queue;
}

void NBNetworkOperation::setQueue(std::shared_ptr<NBNetworkOperationQueue> queue) {
    // Declared before the lock, so it is destroyed after the unlock. If it holds the last
    // reference, the queue's destructor runs without m_mutex held.
    std::shared_ptr<NBNetworkOperationQueue> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_queue, std::move(queue));
}

std::string NBNetworkOperation::title() const {
    std::lock_guard lock(m_mutex);
    return m_title;
}

void NBNetworkOperation::setTitle(std::string title) {
    // Both notifications stay outside the lock: an observer that reads title() takes m_mutex,
    // which is not recursive. setStatusText() follows the same pattern.
    willChangeValue("title");
    {
        std::lock_guard lock(m_mutex);
        m_title = std::move(title);
    }
    didChangeValue("title");
}

std::string NBNetworkOperation::statusText() const {
    std::lock_guard lock(m_mutex);
    return m_statusText;
}

std::string NBNetworkOperation::connectionFailure() const {
    std::lock_guard lock(m_mutex);
    return m_connectionFailure;
}

void NBNetworkOperation::setConnectionFailure(std::string text) {
    std::lock_guard lock(m_mutex);
    m_connectionFailure = std::move(text);
}

void NBNetworkOperation::setStatusText(std::string text) {
    willChangeValue("statusText");
    {
        std::lock_guard lock(m_mutex);
        m_statusText = std::move(text);
    }
    didChangeValue("statusText");
}

void NBNetworkOperation::setCurrentCount(uint64_t count) {
    // The value is stored before its mark is set, so whoever finds the mark has a new value to
    // read. No observers are called here, which keeps a change per line cheap.
    m_currentCount.store(count, std::memory_order_relaxed);
    m_marks.mark(kCurrentCountMark);
}

void NBNetworkOperation::setTotalCount(uint64_t count) {
    m_totalCount.store(count, std::memory_order_relaxed);
    m_marks.mark(kTotalCountMark);
}

void NBNetworkOperation::setProgress(float progress) {
    m_progress.store(progress, std::memory_order_relaxed);
    m_marks.mark(kProgressMark);
}

bool NBNetworkOperation::claimWorkingThread() {
    // Test and claim happen under one lock, so of two threads that try at the same time exactly
    // one gets true.
    std::lock_guard lock(m_mutex);
    if (m_workingThread)
        return false;
    m_workingThread = std::this_thread::get_id();
    return true;
}

void NBNetworkOperation::clearWorkingThread() {
    std::lock_guard lock(m_mutex);
    m_workingThread.reset();
}

std::optional<std::thread::id> NBNetworkOperation::workingThread() const {
    std::lock_guard lock(m_mutex);
    return m_workingThread;
}

platform::Value NBNetworkOperation::valueForKey(std::string_view key) const {
    if (key == "status")
        return platform::Value(static_cast<int64_t>(status()));
    if (key == "statusText")
        return platform::Value(statusText());
    if (key == "title")
        return platform::Value(title());
    if (key == "progress")
        return platform::Value(static_cast<double>(progress()));
    if (key == "currentCount")
        return platform::Value(static_cast<int64_t>(currentCount()));
    if (key == "totalCount")
        return platform::Value(static_cast<int64_t>(totalCount()));
    return platform::Observable::valueForKey(key);
}
