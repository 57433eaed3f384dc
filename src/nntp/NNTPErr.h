// SPDX-License-Identifier: MIT
// The error vocabulary of the network layer: plain integers (0 success) that
// travel through return values, operation properties and error objects, with
// their display texts and whether a failure may clear by itself. The functions
// may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

using NNTPErr = int32_t;

enum : NNTPErr {
    NNTPErrNone = 0,
    NNTPErrGeneric = 1,
    NNTPErrCancelled = 2,
    NNTPErrInvalidAddress = 4,
    NNTPErrConnectionFailed = 5,
    NNTPErrSSLFailed = 6,
    NNTPErrAuthenticationFailed = 7,
    NNTPErrDownloadCapReached = 8,
    NNTPErrTooManyConnections = 9,
    NNTPErrConnectionRefused = 10,
    NNTPErrConnectionClosed = 11,
    NNTPErrWriteFailed = 12,
    NNTPErrWriteTimedOut = 13,
    NNTPErrReadFailed = 14,
    NNTPErrReadTimedOut = 15,
    NNTPErrNoSuchGroup = 16,
    NNTPErrNoGroupSelected = 17,
    NNTPErrGroupCommandFailed = 18,
    NNTPErrListCommandFailed = 19,
    NNTPErrPostCommandFailed = 20,
    NNTPErrGetMessageFailed = 21,
    NNTPErrNoSuchArticle = 22,
    NNTPErrAuthenticationRequired = 23,
    NNTPErrDecodingFailed = 24,
    NNTPErrFileNotFound = 25,
};

// The short text shown as a failed operation's status; no text for success.
std::optional<std::string> NNTPErrSummary(NNTPErr code);
// The longer explanation for an error sheet; no text where a code has none.
std::optional<std::string> NNTPErrExplanation(NNTPErr code);
// Whether the queue should try the operation again later.
bool NNTPErrIsRetryable(NNTPErr code);
