// SPDX-License-Identifier: MIT
// Opens a Transaction for the lifetime of a scope, optionally with implicit
// animations disabled or a given duration. Main thread only.
#pragma once

#include "Transaction.h"

#include <optional>

class TransactionScope {
public:
    explicit TransactionScope(bool disableActions = false, std::optional<double> duration = std::nullopt) {
        Transaction::begin();
        if (disableActions)
            Transaction::setDisableActions(true);
        if (duration)
            Transaction::setAnimationDuration(*duration);
    }
    ~TransactionScope() { Transaction::commit(); }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
};
