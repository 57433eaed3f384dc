// SPDX-License-Identifier: MIT
#include "NBTransferListMessagesRow.h"

#include "NBTransferImages.h"
#include "NNTPErr.h"
#include "TransferRowTexts.h"
#include "ZCMainThreadCheck.h"

// Shows how a message load is getting on. The constructor sets the fixed title and icon; each
// updateStatus() call then reads the operation's counts and status and picks one status line from
// them. Until setOperation() has supplied an operation, updateStatus() changes nothing.
NBTransferListMessagesRow::NBTransferListMessagesRow() {
    setTitle(QString::fromStdString(platform::localizedString("Saving Messages...")));
    setIcon(NBTransferImages::iconForFileType("txt", 32));
}

void NBTransferListMessagesRow::updateStatus() {
    listview::checkMainThread(__func__);
    if (!m_operation)
        return;
    const double total = static_cast<double>(m_operation->bytesTotal());
    const double loaded = static_cast<double>(m_operation->bytesLoaded());
    setProgress(m_operation->progress());
    const std::string sizes = transfers::sizesText(loaded, total);
    const int32_t st = m_operation->status();
    std::optional<std::string> text;
    switch (st) {
    case 1:
        text = transfers::fill("Queued, %@", {transfers::sizeText(total)});
        break;
    case 2:
        text = platform::localizedString("Connecting...");
        break;
    case 3:
        // Before the first byte arrives the line gives just the total and says that data is being
        // looked for.
        text = loaded > 0 ? sizes + " - " + m_operation->statusText()
                          : transfers::fill("0B of %@ - Looking for data...", {transfers::sizeText(total)});
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        text = transfers::runningStatusText(st, loaded, total, 0);
        break;
    case 10:
        // Repeated refreshes in this status still leave one badge, because the base class makes it
        // only when there is none.
        setErrored();
        text = transfers::fill("Error: %@",
                               {NNTPErrSummary(m_operation->socketError()).value_or(std::string())});
        break;
    case 11:
        text = transfers::finishedText(total);
        break;
    // Other statuses leave text unset, so the row keeps the line it already shows.
    default:
        break;
    }
    if (text)
        setStatusText(QString::fromStdString(*text));
}
