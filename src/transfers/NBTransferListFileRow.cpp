// SPDX-License-Identifier: MIT
#include "NBTransferListFileRow.h"

#include "NBNetworkOperation.h"
#include "NBTransferImages.h"
#include "NBUploadFile.h"
#include "NNTPErr.h"
#include "TransferRowTexts.h"
#include "ZCMainThreadCheck.h"

#include <cstdio>

void NBTransferListFileRow::setFile(std::shared_ptr<NBTransferFile> file) {
    listview::checkMainThread(__func__);
    m_file = std::move(file);
    if (!m_file)
        return;
    setIndented(m_file->group() != nullptr);
    setIcon(NBTransferImages::iconForFileType(m_file->fileType(), 32));
    setTitle(QString::fromStdString(m_file->name()));
    if (m_file->error())
        setErrored();
    else if (m_file->isFinished())
        setFinished();
    updateStatus();
}

void NBTransferListFileRow::setErrored() {
    NBTransferListRow::setErrored();
    if (m_file && m_file->operation())
        setRetryable();
}

void NBTransferListFileRow::updateStatus() {
    listview::checkMainThread(__func__);
    if (!m_file)
        return;
    const double total = static_cast<double>(m_file->bytesTotal());
    const double done = static_cast<double>(m_file->bytesTransferred());
    // A finished file is whole, whatever size was announced for it.
    if (m_file->isFinished() && !m_file->error())
        setProgress(1);
    else if (total > 0)
        setProgress(static_cast<float>(done / total));
    setTitle(QString::fromStdString(m_file->name()));
    int32_t st = m_file->status();
    auto op = m_file->operation();
    if (st == 10 && !m_file->error() && op) {
        NNTPErr error = NNTPErrNone;
        if (auto network = std::dynamic_pointer_cast<NBNetworkOperation>(op))
            error = network->socketError();
        m_file->setError(NNTPErrSummary(error).value_or(std::string()));
        setErrored();
    }
    if (m_file->error()) {
        st = 10;
        // A file that failed while its row showed it running: the bar and the
        // stop button give way to the failure badge and the retry button.
        setErrored();
    } else if (st >= 1 && st <= 5 && (iconBadgeLayer() || state() == NBTransferRowState::Retryable)) {
        // Queued or running again (a retry on the schedule): the badge and the
        // retry button give way to the bar and the stop button.
        retry();
    }
    std::optional<std::string> text;
    switch (st) {
    case 0:
        if (auto* upload = dynamic_cast<const NBUploadFile*>(m_file.get());
            upload && upload->parProgress() > 0) {
            char percent[16];
            std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(upload->parProgress()));
            std::string t = platform::localizedString("Building PAR files, %0.f%% done, %@");
            if (auto at = t.find("%0.f"); at != std::string::npos)
                t.replace(at, 4, percent);
            if (auto at = t.find("%%"); at != std::string::npos)
                t.replace(at, 2, "%");
            if (auto at = t.find("%@"); at != std::string::npos)
                t.replace(at, 2, transfers::sizeText(total));
            text = t;
        }
        break;
    case 1: {
        // A server that turns connections away keeps the file waiting: say why.
        auto network = std::dynamic_pointer_cast<NBNetworkOperation>(op);
        const std::string refusal = network ? network->connectionFailure() : std::string();
        text = transfers::queuedText(total, refusal);
        break;
    }
    case 2:
        text = platform::localizedString("Connecting...");
        break;
    case 10:
        text = transfers::fill("Error: %@", {m_file->error().value_or(std::string())});
        break;
    case 11:
        // The size written, not the size announced: equal data, equal sizes.
        text = transfers::finishedText(done > 0 ? done : total);
        break;
    default:
        text = transfers::runningStatusText(st, done, total, m_file->transferRate());
        break;
    }
    if (text)
        setStatusText(QString::fromStdString(*text));
}
