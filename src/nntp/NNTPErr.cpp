// SPDX-License-Identifier: MIT
#include "NNTPErr.h"

#include "LocalizedStrings.h"
#include "Log.h"

#include <array>

namespace {

// Both members are lookup keys handed to platform::localizedString, not finished text. A null
// summaryKey occurs in entry 0 alone. A null explanationKey occurs in entries 0, 2, 3, 13 and 25,
// and NNTPErrExplanation returns before reading the table for all of these. A new entry with a
// null key needs the same kind of early return.
struct ErrTexts {
    const char* summaryKey;
    const char* explanationKey;
};

// Serves both as a key and as a printf format: unknownText fills the %i with the code, so 42 gives
// "Unknown error (42)" in English. A translation has to keep one integer conversion.
constexpr const char* kUnknown = "Unknown error (%i)";

// Indexed by code, 0 to 25.
constexpr std::array<ErrTexts, 26> kTexts = {{
    {nullptr, nullptr},
    {"Error", "Please check the transcript log"},
    {"Cancelled", nullptr},
    {kUnknown, nullptr},
    {"Invalid address", "Invalid address explanation"},
    {"Connection failed error", "Connection failed explanation"},
    {"SSL failed error", "SSL failed explanation"},
    {"Authentication failed", "Authentication failed explanation"},
    {"Download cap reached", "Download cap reached explanation"},
    {"Too many connections error", "Too many connections explanation"},
    {"Connection refused", "Connection refused explanation"},
    {"Connection closed", "Connection closed explanation"},
    {"Write failed", "Write failed explanation"},
    {kUnknown, nullptr},
    {"Read failed", "Read failed explanation"},
    {"Read timedout", "Read timedout explanation"},
    {"No such group", "No such group explanation"},
    {"No group selected", "No group selected explanation"},
    {"GROUP command failed", "GROUP failed explanation"},
    {"LIST command failed", "LIST failed explanation"},
    {"POST command failed", "POST failed explanation"},
    {"Get message failed", "Get message failed explanation"},
    {"No such article", "No such article explanation"},
    {"Authentication required", "Authentication required explanation"},
    {"Message decoding failed", "Decoding failed explanation"},
    {"File not found", nullptr},
}};

// English texts of the keys that are names rather than texts; registered on
// first use so no static initialisation order is involved.
void registerTexts() {
    // The initialiser of a local static runs once, and other threads that arrive meanwhile wait
    // for it. Both text functions call registerTexts() first, so the texts are registered before
    // any lookup they make. The bool exists just to carry that single run.
    static const bool registered = [] {
        // Keys that already read as English, such as "Write failed", have no entry here. A new key
        // in kTexts whose wording is just a name, such as "Write failed explanation", needs one.
        platform::LocalizedStrings::registerStrings({
            {"Unknown error (%i)", "Unknown error (%i)"},
            {"Please check the transcript log", "Please check the transcript log for details."},
            {"Invalid address", "Invalid server address"},
            {"Invalid address explanation",
             "The server address could not be found. Check the address in the server settings."},
            {"Connection failed error", "Connection failed"},
            {"Connection failed explanation", "The server could not be reached. Check your network "
                                              "connection and the server address and port."},
            {"SSL failed error", "Secure connection failed"},
            {"SSL failed explanation",
             "A secure (TLS) connection to the server could not be established or its certificate was not "
             "accepted."},
            {"Authentication failed explanation", "The server did not accept your user name and password."},
            {"Download cap reached explanation", "Your account has reached its download limit."},
            {"Too many connections error", "Too many connections"},
            {"Too many connections explanation",
             "The server refused the connection because too many connections are open. Lower the number of "
             "connections in the server settings."},
            {"Connection refused explanation",
             "The server refused the connection. Check the server address and port."},
            {"Connection closed explanation", "The server closed the connection."},
            {"Write failed explanation", "Sending data to the server failed."},
            {"Read failed explanation", "Reading data from the server failed."},
            {"Read timedout", "The server did not answer in time"},
            {"Read timedout explanation",
             "The server did not send any data within the time-out. It may be busy; try again later."},
            {"No such group explanation", "The server does not carry this newsgroup."},
            {"No group selected explanation", "The server needed a newsgroup to be selected first."},
            {"GROUP failed explanation", "The server could not select the newsgroup."},
            {"LIST failed explanation", "The server could not send its list of newsgroups."},
            {"POST failed explanation", "The server did not accept the article."},
            {"Get message failed", "Getting the message failed"},
            {"Get message failed explanation", "The server could not send the article."},
            {"No such article explanation", "The server no longer has this article."},
            {"Authentication required explanation",
             "The server requires a user name and password. Enter them in the server settings."},
            {"Decoding failed explanation", "The article could not be decoded."},
        });
        return true;
    }();
    (void)registered;
}

// Guards the array index: NNTPErr is signed, so negative values are tested as well as the upper
// end, where 25 passes and 26 does not. Codes 3 and 13 lie inside the range but hold the kUnknown
// placeholder, so they are turned away too.
bool isKnown(NNTPErr code) {
    return code >= 0 && code < static_cast<NNTPErr>(kTexts.size()) && code != 3 &&
           code != NNTPErrWriteTimedOut;
}

// The format is localised first and the number put in afterwards, so the lookup key stays the same
// for every code.
std::string unknownText(NNTPErr code) {
    return platform::formatString(platform::localizedString(kUnknown).c_str(), code);
}

} // namespace

std::optional<std::string> NNTPErrSummary(NNTPErr code) {
    registerTexts();
    // Has to come before the table is read, because isKnown() accepts 0 and the keys of entry 0
    // are null.
    if (code == NNTPErrNone)
        return std::nullopt;
    // A code without a text of its own still gives the user something to quote: the number appears
    // in the status text and in the debug log.
    if (!isKnown(code)) {
        platform::debugLogf("Unknown NNTPErr: %d", code);
        return unknownText(code);
    }
    // isKnown() has ruled out negative codes, so the cast to size_t cannot wrap to a huge index.
    return platform::localizedString(kTexts[static_cast<size_t>(code)].summaryKey);
}

std::optional<std::string> NNTPErrExplanation(NNTPErr code) {
    registerTexts();
    // These three codes pass isKnown() but have a null explanationKey, so they must leave here.
    // They are expected cases and are not logged as unknown.
    if (code == NNTPErrNone || code == NNTPErrCancelled || code == NNTPErrFileNotFound)
        return std::nullopt;
    // Unlike the summary, an unknown code yields no text here; the number is already part of what
    // NNTPErrSummary returns.
    if (!isKnown(code)) {
        platform::debugLogf("Unknown NNTPErr: %d", code);
        return std::nullopt;
    }
    // The codes that get this far are 1, 4 to 12 and 14 to 24, and each has an explanationKey.
    return platform::localizedString(kTexts[static_cast<size_t>(code)].explanationKey);
}

// Works as a list of the codes worth another try, so a newly added code is not retried until it is
// named here. A refused connection is not in the list while a failed one is, which makes the
// choice between the two in NNTPSocket::connectStage matter to the queue.
bool NNTPErrIsRetryable(NNTPErr code) {
    switch (code) {
    case NNTPErrGeneric:
    case NNTPErrCancelled:
    case NNTPErrConnectionFailed:
    case NNTPErrSSLFailed:
    case NNTPErrTooManyConnections:
    case NNTPErrConnectionClosed:
    case NNTPErrWriteFailed:
    case NNTPErrWriteTimedOut:
    case NNTPErrReadFailed:
    case NNTPErrReadTimedOut:
        return true;
    // Covers success, lasting failures such as a missing article or a rejected password, and
    // numbers outside the enum.
    default:
        return false;
    }
}
