// SPDX-License-Identifier: MIT
// Told about a file download as it runs, for playing music while it loads.
// Called on the download's worker thread; the observer hands work to its own
// thread. The operation is only borrowed for the call.
#pragma once

#include <cstddef>
#include <string>

class NBFileDownloadObserver {
public:
    virtual ~NBFileDownloadObserver() = default;
    // The operation is opaque here: the download layer passes itself.
    virtual void fileDownloadOperationDidReceiveFilename(void* operation, const std::string& name) = 0;
    virtual void fileDownloadOperationDidReceiveMessageData(void* operation, const char* bytes,
                                                            size_t length) = 0;
    virtual void fileDownloadOperationDidFinish(void* operation, int result) = 0;
};
