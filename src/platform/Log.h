// SPDX-License-Identifier: MIT
// Process-wide logging: plain lines to stderr (or a sink that tests install),
// diagnostic lines behind the "DebugLogging" setting, failed expectations and
// main-thread checks. Callable from any thread.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes one line. The sink, when set, receives it instead of stderr.
void log(std::string_view line);
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vlogf(const char* format, va_list args);

using LogSink = std::function<void(std::string_view)>;
// Replaces the destination of all log lines; an empty function restores stderr.
void setLogSink(LogSink sink);

// The "DebugLogging" setting, read once per process through the reader that
// the user defaults install; logs "DEBUG LOGGING IS ON" when it is set.
bool debugLoggingEnabled();
void setDebugLoggingReader(std::function<bool()> reader);
// Forgets the value read so the next call reads it again (tests only).
void resetDebugLoggingForTesting();
void debugLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failed internal expectation: logs "CONDITION FAILED: <what>" and goes on.
void conditionFailed(std::string_view what);

// The main thread is the one that called markMainThread() first (the entry
// point or the test's main); before that, the thread that loaded the library.
void markMainThread();
bool isMainThread();
// Logs "<function> should only be called on main thread" off the main thread.
bool requireMainThread(const char* function);

std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list args);

} // namespace platform

#define NB_CONDITION(cond)                                                                                   \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::platform::conditionFailed(#cond);                                                              \
    } while (0)

#define NB_REQUIRE_MAIN_THREAD() ::platform::requireMainThread(__PRETTY_FUNCTION__)
