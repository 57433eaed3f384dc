// SPDX-License-Identifier: MIT
// The application's count badge on the desktop's launcher: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, for
// the application's .desktop file, with the number of running plus waiting
// transfers ("count", "count-visible") and the "urgent" hint for the
// complete mark. Without a session bus (or without a Qt application) it
// does nothing. Also keeps the text the window title shows ("" for none).
// Main thread only.
#pragma once

#include <QString>
#include <QVariantMap>

class NBLauncherBadge {
public:
    static constexpr const char* kDesktopId = "application://nimbrel.desktop";
    static constexpr const char* kObjectPath = "/org/nimbrel/LauncherEntry";

    // The signal's properties for those counts.
    static QVariantMap properties(int running, int waiting, bool complete);
    // The window title's suffix: "" without counts, else " (running/waiting)" style.
    static QString titleSuffix(int running, int waiting);
    // Sends the signal; false when no session bus is reachable.
    static bool send(int running, int waiting, bool complete);
};
