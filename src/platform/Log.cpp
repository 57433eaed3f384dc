// SPDX-License-Identifier: MIT
#include "Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Formats messages and passes each line to a replaceable sink, or to stderr while none is set. The
// printf-style functions build a string in vformatString() and hand it to log(), which serializes
// output under g_sinkMutex. debugLogf() first asks debugLoggingEnabled(), whose answer is read
// through a registered reader and then cached in g_debugState. Main-thread checks compare the
// caller with the thread that first called markMainThread(), or with the loading thread until
// then.
std::mutex g_sinkMutex;
LogSink g_sink;

std::mutex g_debugMutex;
std::function<bool()> g_debugReader;
std::atomic<int> g_debugState{-1}; // -1 unread, 0 off, 1 on

std::thread::id initialThread() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}
// Capture the loading thread before main() runs.
const std::thread::id g_loadingThread = initialThread();
std::atomic<bool> g_mainMarked{false};
std::thread::id g_mainThread;
std::once_flag g_mainOnce;

} // namespace

void log(std::string_view line) {
    std::lock_guard lock(g_sinkMutex);
    if (g_sink) {
        // Runs with g_sinkMutex held, so a sink must not call log() or setLogSink() itself.
        g_sink(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string vformatString(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char stackBuffer[512];
    // Works on a copy because a va_list cannot be reused, and args is needed again for long text.
    // The count n excludes the terminator: 511 characters fit the buffer, 512 take the second
    // pass.
    int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof stackBuffer)
        return std::string(stackBuffer, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformatString(format, args);
    va_end(args);
    return s;
}

void vlogf(const char* format, va_list args) {
    log(vformatString(format, args));
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void setDebugLoggingReader(std::function<bool()> reader) {
    std::lock_guard lock(g_debugMutex);
    g_debugReader = std::move(reader);
}

bool debugLoggingEnabled() {
    int state = g_debugState.load(std::memory_order_acquire);
    if (state >= 0)
        return state == 1;
    bool on = false;
    {
        std::lock_guard lock(g_debugMutex);
        // Another thread may have stored the answer while this one waited for the lock.
        state = g_debugState.load(std::memory_order_acquire);
        if (state >= 0)
            return state == 1;
        // Without a reader yet (before the settings exist) the answer is
        // "off" but not remembered, so the setting is still read once later.
        if (!g_debugReader)
            return false;
        // The reader runs under g_debugMutex, so it must not call debugLogf() itself.
        on = g_debugReader();
        g_debugState.store(on ? 1 : 0, std::memory_order_release);
    }
    if (on)
        log("DEBUG LOGGING IS ON");
    return on;
}

void resetDebugLoggingForTesting() {
    g_debugState.store(-1, std::memory_order_release);
}

void debugLogf(const char* format, ...) {
    if (!debugLoggingEnabled())
        return;
    va_list args;
    va_start(args, format);
    vlogf(format, args);
    va_end(args);
}

void conditionFailed(std::string_view what) {
    std::string line = "CONDITION FAILED: ";
    line.append(what);
    log(line);
}

void markMainThread() {
    std::call_once(g_mainOnce, [] {
        g_mainThread = std::this_thread::get_id();
        // Stored after g_mainThread and with release order, so isMainThread() cannot see the flag
        // without the id.
        g_mainMarked.store(true, std::memory_order_release);
    });
}

bool isMainThread() {
    if (g_mainMarked.load(std::memory_order_acquire))
        return std::this_thread::get_id() == g_mainThread;
    return std::this_thread::get_id() == g_loadingThread;
}

// Only logs and reports; the caller must act on false itself.
bool requireMainThread(const char* function) {
    if (isMainThread())
        return true;
    logf("%s should only be called on main thread", function);
    return false;
}

} // namespace platform
