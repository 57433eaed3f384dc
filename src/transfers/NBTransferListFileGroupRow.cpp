// SPDX-License-Identifier: MIT
#include "NBTransferListFileGroupRow.h"

#include "LayerResponder.h"
#include "NBDownloadFileGroup.h"
#include "NBNetworkOperation.h"
#include "NBTransferImages.h"
#include "TransactionScope.h"
#include "TransferRowTexts.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCLayerAction.h"
#include "ZCMainThreadCheck.h"

#include <cmath>

namespace {

// What the server said when it turned away the connection a queued file of the group waits for.
std::string refusalOf(const NBTransferGroup& group) {
    for (const auto& file : group.allFiles()) {
        auto op = file ? std::dynamic_pointer_cast<NBNetworkOperation>(file->operation()) : nullptr;
        if (op && op->operationStatus() == NBNetworkOperationStatus::Queued)
            if (std::string refusal = op->connectionFailure(); !refusal.empty())
                return refusal;
    }
    return {};
}

} // namespace

const Action& NBTransferListFileGroupRow::disclosureAction() {
    static const Action action = Action::named("disclosureButtonPressed:");
    return action;
}

const Action& NBTransferListFileGroupRow::doubleClickAction() {
    static const Action action = Action::named("groupRowDoubleClicked:");
    return action;
}

NBTransferListFileGroupRow::NBTransferListFileGroupRow() {
    TransactionScope scope(true);
    setBackgroundColor(Qt::white);
    m_disclosureTriangle = ZCDisclosureButtonLayer::create();
    m_disclosureTriangle->setPosition(QPointF(8, std::floor(kRowHeight / 2)));
    m_disclosureTriangle->setAction(disclosureAction());
    addSublayer(m_disclosureTriangle);
}

void NBTransferListFileGroupRow::setGroupActionTarget(Responder* target) {
    m_doubleClickTarget = target;
    m_disclosureTriangle->setTarget(target);
}

void NBTransferListFileGroupRow::setGroup(std::shared_ptr<NBTransferGroup> group) {
    listview::checkMainThread(__func__);
    m_group = std::move(group);
    if (!m_group)
        return;
    setIcon(NBTransferImages::iconForFileType(m_group->fileType().value_or(std::string()), 32));
    setTitle(QString::fromStdString(m_group->name()));
    if (m_group->error())
        setErrored();
    else if (m_group->isFinished())
        setFinished();
    updateStatus();
}

void NBTransferListFileGroupRow::setErrored() {
    if (m_group) {
        for (const auto& file : m_group->listFiles()) {
            if (file && file->status() == 10 && file->operation()) {
                setRetryable();
                break;
            }
        }
    }
    NBTransferListRow::setErrored();
}

void NBTransferListFileGroupRow::setError(const std::optional<std::string>& error) {
    if (!m_group)
        return;
    m_group->setError(error);
    if (m_group->isFinished() && error) {
        setErrored();
        setStatusText(QString::fromStdString(transfers::fill("Error: %@", {*error})));
    }
    updateStatus();
}

void NBTransferListFileGroupRow::retry() {
    setError(std::nullopt);
    NBTransferListRow::retry();
}

void NBTransferListFileGroupRow::keyOrSelectionChanged() {
    NBTransferListRow::keyOrSelectionChanged();
    TransactionScope scope(true);
    m_disclosureTriangle->setIsSelected(isSelected());
}

bool NBTransferListFileGroupRow::layerMouseDown(const LayerMouseEvent& event, QPointF point) {
    (void)point;
    if (event.clickCount == 2)
        return listview::sendLayerAction(nullptr, doubleClickAction(), m_doubleClickTarget, this);
    return false;
}

void NBTransferListFileGroupRow::updateStatus() {
    if (!m_group)
        return;
    if (auto download = std::dynamic_pointer_cast<NBDownloadFileGroup>(m_group);
        download && download->isPostprocessing())
        return;
    int32_t st = m_group->operationStatus();
    // Every file has ended though the last operation has not reported it yet:
    // the group is done, and running again would show its bar for good.
    const bool finished = m_group->isFinished() && !m_group->error();
    if (st == 3 && finished)
        st = 11;
    const double total = static_cast<double>(m_group->bytesTotal());
    const double done = static_cast<double>(m_group->bytesTransferred());
    if (finished) {
        // Ended whole (its failed files fetched again, or repaired): no failure badge.
        if (iconBadgeLayer())
            clearError();
        setProgress(1);
    } else if (total > 0)
        setProgress(static_cast<float>(done / total));
    if (st == 0 && m_group->error() && m_group->isFinished()) {
        // Its files have ended and let go of their operations; post-processing
        // failed after them (a repair, an archive). Nothing runs that a stop
        // could end: the button shows the files, as for any ended group.
        if (state() != NBTransferRowState::Finished)
            setFinished();
        setErrored();
        setStatusText(QString::fromStdString(transfers::fill("Error: %@", {*m_group->error()})));
        return;
    }
    if (st == 0) {
        // Files without operations (extracted files, a set not started yet)
        // still say what the group holds.
        setStatusText(QString::fromStdString(finished ? transfers::finishedText(done > 0 ? done : total)
                                                      : transfers::sizeText(total)));
        return;
    }
    std::optional<std::string> text;
    if (st == 3) {
        clearError();
        text = transfers::runningStatusText(3, done, total, m_group->transferRate());
    } else if (auto error = m_group->error()) {
        text = transfers::fill("Error: %@", {*error});
        setErrored();
    } else if (st == 1) {
        text = transfers::queuedText(total, refusalOf(*m_group));
    } else if (st == 2) {
        text = platform::localizedString("Connecting...");
    } else if (st >= 4 && st <= 7) {
        text = transfers::runningStatusText(st, done, total, 0);
    } else if (st == 10 && m_group->isFinished()) {
        // Without an error of the group or of a file, the failure its status
        // still reports was made good by a repair.
        clearError();
        setFinished();
        text = transfers::finishedText(done > 0 ? done : total);
    } else if (st == 10) {
        text = transfers::fill("Error: %@", {m_group->error().value_or(std::string())});
        setErrored();
    } else if (st == 11) {
        text = transfers::finishedText(done > 0 ? done : total);
    } else {
        text = transfers::sizeText(total);
    }
    if (text)
        setStatusText(QString::fromStdString(*text));
}
