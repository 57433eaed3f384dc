// SPDX-License-Identifier: MIT
// Posts one composed article on a server. The body and its MIME header lines
// are written when the operation is made (main thread); run() posts them on
// the queue's worker thread and keeps the NNTPErr result and the server's
// reply text, which the caller reads after the finish notification. The
// operation always ends Finished (errorCode 0) or Errored (socketError and
// errorCode set). An operation that never ran (its connection could not be
// made, or it was cancelled first) posted nothing: its errorCode is that
// failure, never 0. Without a reply from the server, errorMessage names the
// failure in this program's words. Result fields are guarded: any thread may
// read them.
#pragma once

#include "NBMIMEBodyWriter.h"
#include "NBNetworkOperation.h"
#include "NBPostMessage.h"
#include "NNTPSocketPosting.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NBMessagePostOperation : public NBNetworkOperation {
public:
    static std::shared_ptr<NBMessagePostOperation>
    postOperationWithMessage(std::shared_ptr<NBPostMessage> message,
                             util::NBMIMEBodyWriter::MIMETypeResolver resolver = {});

    NBMessagePostOperation(std::shared_ptr<NBPostMessage> message,
                           util::NBMIMEBodyWriter::MIMETypeResolver resolver);

    void run() override;
    bool isDeterminate() const override { return false; }

    const std::shared_ptr<NBPostMessage>& message() const { return m_message; }
    // The article's own header lines plus the MIME lines of the body.
    const std::vector<std::string>& headers() const { return m_headers; }
    const std::string& body() const { return m_body; }
    NNTPErr errorCode() const;
    std::string errorMessage() const;

private:
    std::shared_ptr<NBPostMessage> m_message;
    std::vector<std::string> m_headers; // fixed once made
    std::string m_body;                 // fixed once made
    // What is posted, taken when made: the composer may go on editing its article.
    NNTPSocketPosting::Article m_article;
    mutable std::mutex m_resultMutex;
    bool m_ran = false;                // guarded by m_resultMutex
    NNTPErr m_errorCode = NNTPErrNone; // guarded by m_resultMutex
    std::string m_errorMessage;        // guarded by m_resultMutex
};
