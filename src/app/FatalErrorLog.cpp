// SPDX-License-Identifier: MIT
#include "FatalErrorLog.h"

#include "Log.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

void writeLine(const char* text) {
    // Only write(2) is safe here; a short write loses part of a log line, nothing more.
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onFatalSignal(int signal) {
    writeLine("nimbrel: fatal signal ");
    writeLine(sigdescr_np(signal) ? sigdescr_np(signal) : "?");
    writeLine("\n");
    // SA_RESETHAND put the default action back: re-raising ends the process with it.
    ::raise(signal);
}

void onTerminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            platform::logf("Uncaught exception: %s", e.what());
        } catch (...) {
            platform::log("Uncaught exception of an unknown type");
        }
    } else {
        platform::log("std::terminate called without an exception");
    }
    std::abort();
}

} // namespace

void FatalErrorLog::install() {
    std::set_terminate(onTerminate);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}
