// SPDX-License-Identifier: MIT
// NZBGet in standalone mode against the private INN, for the benchmarks that
// measure a download beside it.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

// Forks /usr/bin/nzbget on the NZB with every folder inside `folder`, the
// INN reader account on loopback at `port` over 8 connections, no unpacking,
// plus the run's own options ("Name=value"). Its output goes to
// folder/stdout.log. Returns the child's pid.
inline pid_t startNZBGet(const std::string& folder, int port, const std::vector<std::string>& ownOptions,
                         const std::string& nzb) {
    std::vector<std::string> args = {"/usr/bin/nzbget", "-n"};
    std::vector<std::string> options = {"MainDir=" + folder,
                                        "DestDir=" + folder + "/dst",
                                        "InterDir=" + folder + "/inter",
                                        "QueueDir=" + folder + "/queue",
                                        "TempDir=" + folder + "/tmp",
                                        "NzbDir=" + folder + "/nzb",
                                        "LockFile=" + folder + "/nzbget.lock",
                                        "LogFile=" + folder + "/nzbget.log",
                                        "Server1.Host=127.0.0.1",
                                        "Server1.Port=" + std::to_string(port),
                                        "Server1.Username=reader",
                                        "Server1.Password=secret",
                                        "Server1.Connections=8",
                                        "Server1.Active=yes",
                                        "Unpack=no",
                                        "OutputMode=loggable",
                                        "WebDir=",
                                        "ConfigTemplate=",
                                        "DirectWrite=yes",
                                        "CrcCheck=yes"};
    options.insert(options.end(), ownOptions.begin(), ownOptions.end());
    for (const std::string& option : options) {
        args.push_back("-o");
        args.push_back(option);
    }
    args.push_back(nzb);
    const std::string log = folder + "/stdout.log";
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr))
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

} // namespace benchsupport
