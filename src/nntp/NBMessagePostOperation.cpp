// SPDX-License-Identifier: MIT
#include "NBMessagePostOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NNTPErr.h"
#include "NNTPSocket.h"
#include "NNTPSocketPosting.h"

namespace {
// Equal to NBMessageLoadOperation::kLoadPriority, so posts and article loads share one band of the
// queue. Neither makes the other yield, because operationShouldYield() asks for a strictly higher
// priority.
constexpr uint64_t kPostPriority = 2;
}

std::shared_ptr<NBMessagePostOperation>
NBMessagePostOperation::postOperationWithMessage(std::shared_ptr<NBPostMessage> message,
                                                 util::NBMIMEBodyWriter::MIMETypeResolver resolver) {
    // The constructor dereferences the message at once, so a null one has to be turned away here.
    // The caller then gets a null operation and must check for it.
    if (!message)
        return nullptr;
    return std::make_shared<NBMessagePostOperation>(std::move(message), std::move(resolver));
}

NBMessagePostOperation::NBMessagePostOperation(std::shared_ptr<NBPostMessage> message,
                                               util::NBMIMEBodyWriter::MIMETypeResolver resolver)
    : NBNetworkOperation(platform::localizedString("Post message"), kPostPriority),
      m_message(std::move(message)) {
    // m_headers starts as the message's own lines and goes through the writer, which adds the MIME
    // lines that describe the body. m_article.headers is therefore copied after the writer has
    // run; copied earlier, the article would lack them.
    m_headers = m_message->headers().value_or(std::vector<std::string>());
    util::NBMIMEBodyWriter writer(*m_message->body(), std::move(resolver));
    m_body = writer.dataUsingEncoding(static_cast<platform::StringEncoding>(m_message->encoding()), m_headers,
                                      m_message->useHTML());
    m_article.from = m_message->from();
    m_article.email = m_message->email();
    m_article.organization = m_message->organization();
    m_article.newsgroups = m_message->newsgroups();
    m_article.references = m_message->referenceids().value_or(std::vector<std::string>());
    m_article.subject = m_message->subject();
    m_article.headers = m_headers;
    m_article.encoding = static_cast<platform::StringEncoding>(m_message->encoding());
}

NNTPErr NBMessagePostOperation::errorCode() const {
    {
        // The lock covers the stored result alone. m_ran tells a real NNTPErrNone from the initial
        // value of m_errorCode, which would otherwise read as a successful post.
        std::lock_guard lock(m_resultMutex);
        if (m_ran)
            return m_errorCode;
    }
    // Ended by the queue without running: nothing reached the server.
    const NNTPErr failure = socketError();
    if (failure != NNTPErrNone)
        return failure;
    return operationStatus() == NBNetworkOperationStatus::Cancelled ? NNTPErrCancelled : NNTPErrGeneric;
}

std::string NBMessagePostOperation::errorMessage() const {
    {
        // The block releases m_resultMutex before errorCode() takes it again, since a std::mutex
        // cannot be locked twice by one thread. A failure with an empty reply falls through to the
        // summary and, on a new line, the explanation.
        std::lock_guard lock(m_resultMutex);
        if (m_ran && (m_errorCode == NNTPErrNone || !m_errorMessage.empty()))
            return m_errorMessage;
    }
    const NNTPErr code = errorCode();
    std::string text = NNTPErrSummary(code).value_or(std::string());
    if (std::optional<std::string> explanation = NNTPErrExplanation(code))
        text += (text.empty() ? "" : "\n") + *explanation;
    return text;
}

void NBMessagePostOperation::run() {
    std::string format = platform::localizedString("Posting \"%@\"");
    if (std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, m_article.subject);
    setStatusText(format);

    std::shared_ptr<NNTPSocket> connection = socket();
    // Stands when the operation has no socket, so a run without a connection ends as a failure.
    NNTPErr result = NNTPErrConnectionClosed;
    std::string reply;
    if (connection) {
        NNTPSocketPosting posting(*connection);
        result = posting.postMessage(m_article, m_body);
        reply = posting.statusMessage();
    }
    {
        // The result is stored before the status changes, because status observers are called
        // inside setStatus() and may read errorCode() there. For the same reason socketError is
        // set ahead of Errored.
        std::lock_guard lock(m_resultMutex);
        m_ran = true;
        m_errorCode = result;
        m_errorMessage = reply;
    }
    // Callers judge the post by errorCode; the status still says how it ended.
    if (result == NNTPErrNone) {
        setStatus(NBNetworkOperationStatus::Finished);
    } else {
        setSocketError(result);
        setStatus(NBNetworkOperationStatus::Errored);
    }
}
