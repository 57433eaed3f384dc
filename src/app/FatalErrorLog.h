// SPDX-License-Identifier: MIT
// Logs what ends the process abnormally: an uncaught exception (its
// message, through std::terminate) and a fatal signal (its name, written
// with async-signal-safe calls to standard error), then lets the default
// action run so the system still records the crash. Installed once by the
// entry point, before other threads start.
#pragma once

class FatalErrorLog {
public:
    static void install();
};
