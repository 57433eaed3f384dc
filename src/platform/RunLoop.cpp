// SPDX-License-Identifier: MIT
#include "RunLoop.h"

#include "Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace platform {
namespace {

// Runs timers and posted calls on one thread while other threads add work. post() and addTimer()
// change the lists under m_mutex and then wake the driver through wakeUpEntered(); processDue()
// runs the queued calls first and the due timers after them, and the run calls alternate it with
// waits bounded by nextFireTime(). Where both locks are needed, the loop's m_mutex is taken before
// a timer's, and callbacks run with neither held. The destructor sets m_closing and waits for
// m_activeWakers to reach zero before it empties the lists.
std::atomic<RunLoop*> g_installedMain{nullptr};

// Common works as a wildcard on both sides: a Common timer fires in whatever mode the loop runs,
// and a loop run in Common mode fires timers of every mode.
bool firesInMode(RunLoopMode timerMode, RunLoopMode loopMode) {
    return timerMode == RunLoopMode::Common || loopMode == RunLoopMode::Common || timerMode == loopMode;
}

// Seconds on the steady clock, so only differences mean anything. runUntil() measures its timeout
// with this because m_clock may be a manual clock that stands still.
double realNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits are cut into slices so that a manual clock moved by another thread
// (which wakes nobody) is noticed soon.
constexpr double MaximumWaitSlice = 0.05;

} // namespace

RunLoop::RunLoop(Clock& clock)
    : m_clock(clock), m_thread(std::this_thread::get_id()), m_followsMainThread(false) {}

// The default main loop may be made by whichever thread first calls main(), so isLoopThread() asks
// isMainThread() for it instead of comparing with m_thread.
RunLoop::RunLoop(Clock& clock, MainLoopTag)
    : m_clock(clock), m_thread(std::this_thread::get_id()), m_followsMainThread(true) {}

RunLoop::~RunLoop() {
    std::deque<std::function<void()>> posted;
    std::vector<std::shared_ptr<Timer>> timers;
    {
        std::unique_lock lock(m_mutex);
        // Set before the wait: post() and wakeUp() test this flag and raise m_activeWakers under
        // the same lock, so from here on the count can only fall.
        m_closing = true;
        // A post or wake-up from another thread may still be on its way
        // through the members: wait until each has left.
        m_wakersDone.wait(lock, [this] { return m_activeWakers == 0; });
        posted.swap(m_posted);
        timers.swap(m_timers);
    }
    // The timers may be shared with callers and outlive the loop, so each one's pointer back to it
    // is cleared under the timer's lock before the timer is invalidated.
    for (auto& timer : timers) {
        {
            std::lock_guard lock(timer->m_mutex);
            timer->m_loop = nullptr;
        }
        timer->invalidate();
    }
    // Dropping the calls releases anyone waiting for them.
    posted.clear();
}

RunLoop& RunLoop::main() {
    if (RunLoop* installed = g_installedMain.load(std::memory_order_acquire))
        return *installed;
    // Never destroyed: timers and proxies may be used until the process ends.
    static RunLoop* const defaultLoop = new RunLoop(Clock::system(), MainLoopTag{});
    return *defaultLoop;
}

// Only the pointer is stored, so the caller keeps ownership and must keep the loop alive while it
// is installed. The release half of the exchange pairs with the acquire load in main().
RunLoop* RunLoop::setMain(RunLoop* loop) {
    return g_installedMain.exchange(loop, std::memory_order_acq_rel);
}

bool RunLoop::isLoopThread() const {
    if (m_followsMainThread)
        return isMainThread();
    return std::this_thread::get_id() == m_thread;
}

std::shared_ptr<Timer> RunLoop::scheduledTimer(double interval, bool repeats, Timer::Callback callback,
                                               RunLoopMode mode) {
    auto timer = Timer::create(interval, repeats, std::move(callback));
    addTimer(timer, mode);
    return timer;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode) {
    if (!timer)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        std::lock_guard timerLock(timer->m_mutex);
        if (!timer->m_valid)
            return;
        // A timer belongs to one loop at a time; adding it a second time, even to the same loop,
        // is reported and leaves its date and mode as they were.
        if (timer->m_loop) {
            conditionFailed("addTimer: timer is already scheduled");
            return;
        }
        timer->m_loop = this;
        timer->m_mode = mode;
        // The interval counts from the moment of adding: at clock time 10 an interval of 2.5 gives
        // 12.5. m_order then settles ties between equal dates in the order of adding.
        timer->m_fireDate = m_clock.now() + timer->m_interval;
        timer->m_order = m_nextOrder++;
        m_timers.push_back(timer);
    }
    wakeUp();
}

std::shared_ptr<Timer> RunLoop::performAfterDelay(double delay, std::function<void()> call,
                                                  const void* target) {
    auto timer = Timer::create(delay, false, [call = std::move(call)](Timer&) { call(); });
    // Set before addTimer() publishes the timer, so a cancel from another thread finds the target
    // as soon as the timer is listed.
    timer->m_target = target;
    addTimer(timer, RunLoopMode::Common);
    return timer;
}

// The target is compared as an address and never dereferenced. Matches are collected under the
// lock and invalidated after it, which leaves m_mutex free for removeTimer().
void RunLoop::cancelPreviousPerformRequests(const void* target) {
    std::vector<std::shared_ptr<Timer>> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& timer : m_timers)
            if (timer->m_target == target && !timer->m_repeats)
                matching.push_back(timer);
    }
    for (auto& timer : matching)
        timer->invalidate();
}

bool RunLoop::post(std::function<void()> call) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return false;
        m_posted.push_back(std::move(call));
        // Counted in the same locked step as the push: the loop's thread may run the call and go
        // on to destroy the loop before wakeUpEntered() is done, and the count makes the
        // destructor wait.
        ++m_activeWakers;
    }
    wakeUpEntered();
    return true;
}

// Another thread may have copied the old handler already, so that one can still be called once
// after this returns.
void RunLoop::setWakeUpHandler(WakeUpHandler handler) {
    std::lock_guard lock(m_handlerMutex);
    m_wakeUpHandler = std::move(handler);
}

void RunLoop::wakeUp() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        ++m_activeWakers;
    }
    wakeUpEntered();
}

void RunLoop::wakeUpEntered() {
    {
        std::lock_guard lock(m_mutex);
        // waitForWork() compares this count with the one it saw on entry, so a timer change ends
        // the wait although m_posted stays empty.
        ++m_wakeCount;
    }
    m_wakeCondition.notify_all();
    WakeUpHandler handler;
    {
        std::lock_guard lock(m_handlerMutex);
        handler = m_wakeUpHandler;
    }
    if (handler)
        handler();
    // The last touch of this loop: once the count drops, the destructor may run.
    std::lock_guard lock(m_mutex);
    // Notified with the lock held: the destructor cannot return from its wait, and free the
    // condition variable, until this thread has let go of m_mutex.
    if (--m_activeWakers == 0)
        m_wakersDone.notify_all();
}

void RunLoop::timerChanged() {
    wakeUp();
}

void RunLoop::removeTimer(Timer* timer) {
    std::shared_ptr<Timer> removed; // released after the lock: it may be the last reference
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [timer](const auto& t) { return t.get() == timer; });
        if (it == m_timers.end())
            return;
        removed = std::move(*it);
        m_timers.erase(it);
    }
}

std::optional<double> RunLoop::nextFireTime(RunLoopMode mode) const {
    std::lock_guard lock(m_mutex);
    if (!m_posted.empty())
        return m_clock.now();
    std::optional<double> earliest;
    for (const auto& timer : m_timers) {
        std::lock_guard timerLock(timer->m_mutex);
        if (!timer->m_valid || !firesInMode(timer->m_mode, mode))
            continue;
        if (!earliest || timer->m_fireDate < *earliest)
            earliest = timer->m_fireDate;
    }
    return earliest;
}

RunLoopMode RunLoop::currentMode() const {
    std::lock_guard lock(m_mutex);
    return m_currentMode;
}

int RunLoop::processDue(RunLoopMode mode) {
    NB_CONDITION(isLoopThread());
    RunLoopMode previous;
    {
        std::lock_guard lock(m_mutex);
        // A callback may run the loop again in another mode; restoring the saved mode lets the
        // outer pass go on with its own.
        previous = m_currentMode;
        m_currentMode = mode;
    }
    int ran = runPosted();
    ran += fireDueTimers(mode);
    {
        std::lock_guard lock(m_mutex);
        m_currentMode = previous;
    }
    return ran;
}

int RunLoop::runPosted() {
    // Only the calls queued so far: a call that posts again runs next time,
    // so a self-reposting call cannot starve the timers.
    std::size_t budget;
    {
        std::lock_guard lock(m_mutex);
        budget = m_posted.size();
    }
    int ran = 0;
    while (budget-- > 0) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            // A call may itself run the loop and drain the queue, so fewer calls can be left than
            // the budget counted.
            if (m_posted.empty())
                break;
            call = std::move(m_posted.front());
            m_posted.pop_front();
        }
        if (call)
            call();
        ++ran;
    }
    return ran;
}

int RunLoop::fireDueTimers(RunLoopMode mode) {
    const double now = m_clock.now();
    // Copies of the sort keys, so that sorting needs no timer lock and is not disturbed when
    // another thread changes a date meanwhile. The shared pointer keeps the timer alive through
    // its callback.
    struct Due {
        std::shared_ptr<Timer> timer;
        double fireDate;
        unsigned order;
    };
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& timer : m_timers) {
            std::lock_guard timerLock(timer->m_mutex);
            if (timer->m_valid && firesInMode(timer->m_mode, mode) && timer->m_fireDate <= now)
                due.push_back({timer, timer->m_fireDate, timer->m_order});
        }
    }
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.fireDate != b.fireDate ? a.fireDate < b.fireDate : a.order < b.order;
    });

    int fired = 0;
    for (auto& entry : due) {
        Timer& timer = *entry.timer;
        Timer::Callback callback;
        {
            std::lock_guard timerLock(timer.m_mutex);
            // Skipped when invalidated or moved by an earlier callback, or
            // when it is already firing further up the stack.
            if (!timer.m_valid || timer.m_fireDate > now || !timer.m_callback)
                continue;
            if (timer.m_repeats) {
                // Missed firings are not made up: the next date is the first
                // multiple of the interval after now.
                double next = timer.m_fireDate + timer.m_interval;
                // With date 10, interval 2 and now 15, next is 12, so it becomes 10 + 2 *
                // (floor(2.5) + 1) = 16. At now 14 the result is 16 too, since the date must lie
                // strictly after now.
                if (next <= now)
                    next = timer.m_fireDate +
                           timer.m_interval * (std::floor((now - timer.m_fireDate) / timer.m_interval) + 1);
                // Stored before the callback runs, so a date that the callback sets itself is not
                // overwritten.
                timer.m_fireDate = next;
            }
            // Taking the callback out marks the timer as firing, which a nested pass sees as an
            // empty m_callback, and keeps the function alive if the timer is invalidated while it
            // runs.
            callback = std::move(timer.m_callback);
            timer.m_callback = nullptr;
        }
        callback(timer);
        ++fired;
        {
            std::lock_guard timerLock(timer.m_mutex);
            if (timer.m_valid && !timer.m_callback) {
                timer.m_callback = std::move(callback);
                callback = nullptr;
            }
        }
        // If the callback was not put back, its captures are destroyed here, outside the timer's
        // lock.
        callback = nullptr;
        if (!timer.m_repeats)
            timer.invalidate();
    }
    return fired;
}

void RunLoop::waitForWork(double realSeconds, RunLoopMode mode) {
    (void)mode;
    // Written as a negation so that NaN returns at once, as zero and negative waits do.
    if (!(realSeconds > 0))
        return;
    realSeconds = std::min(realSeconds, MaximumWaitSlice);
    std::unique_lock lock(m_mutex);
    if (!m_posted.empty())
        return;
    const unsigned seen = m_wakeCount;
    m_wakeCondition.wait_for(lock, std::chrono::duration<double>(realSeconds),
                             [&] { return !m_posted.empty() || m_wakeCount != seen; });
}

// Work due exactly at `time` still runs, because processDue() comes before the test. On a manual
// clock at 0 with timers at 3 and 7 and `time` 10, the clock steps to 3, 7 and 10, with a pass
// after each step.
void RunLoop::runUntilTime(double time, RunLoopMode mode) {
    for (;;) {
        processDue(mode);
        const double now = m_clock.now();
        if (now >= time)
            return;
        std::optional<double> next = nextFireTime(mode);
        const double target = next ? std::min(*next, time) : time;
        if (target <= now)
            continue;
        if (m_clock.advanceTo(target))
            continue;
        waitForWork(target - now, mode);
    }
}

// The deadline is in real time but fire dates are on m_clock, which this never advances. At least
// one pass is made even with a zero timeout, and `done` is asked once more when time is up.
bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds, RunLoopMode mode) {
    const double deadline = realNow() + timeoutSeconds;
    for (;;) {
        processDue(mode);
        if (done())
            return true;
        const double remaining = deadline - realNow();
        if (remaining <= 0)
            return done();
        double wait = remaining;
        if (std::optional<double> next = nextFireTime(mode)) {
            const double delta = *next - m_clock.now();
            if (delta <= 0)
                continue;
            wait = std::min(wait, delta);
        }
        waitForWork(wait, mode);
    }
}

// Makes a single wait, cut to MaximumWaitSlice, so it can answer 0 well before maxWaitSeconds has
// passed; a caller that wants the full time calls it again.
int RunLoop::runOnce(double maxWaitSeconds, RunLoopMode mode) {
    int ran = processDue(mode);
    if (ran > 0)
        return ran;
    double wait = maxWaitSeconds;
    if (std::optional<double> next = nextFireTime(mode))
        wait = std::min(wait, std::max(0.0, *next - m_clock.now()));
    waitForWork(wait, mode);
    return processDue(mode);
}

} // namespace platform
