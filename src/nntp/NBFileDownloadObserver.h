// SPDX-License-Identifier: MIT
// Observer of a file download: the output file's name, each decoded chunk and
// the end of the run. Every call is made on the download's worker thread; an
// observer that touches the user interface moves to the main thread itself.
#pragma once

#include "NNTPErr.h"

#include <cstdint>
#include <string>

class NBFileDownloadOperation;

class NBFileDownloadObserver {
public:
    virtual ~NBFileDownloadObserver() = default;
    virtual void fileDownloadOperationDidReceiveFilename(NBFileDownloadOperation& op,
                                                         const std::string& filename) {
        (void)op;
        (void)filename;
    }
    virtual void fileDownloadOperationDidReceiveMessageData(NBFileDownloadOperation& op, const uint8_t* bytes,
                                                            int32_t length) {
        (void)op;
        (void)bytes;
        (void)length;
    }
    virtual void fileDownloadOperationDidFinish(NBFileDownloadOperation& op, NNTPErr result) {
        (void)op;
        (void)result;
    }
};
