// SPDX-License-Identifier: MIT
// A TransactionScope with implicit animations disabled, opened only when
// asked: layout and scrolling code that animates on request. Main thread only.
#pragma once

#include "TransactionScope.h"

#include <optional>

class QuietTransactionScope {
public:
    explicit QuietTransactionScope(bool quiet) {
        if (quiet)
            m_scope.emplace(true);
    }

private:
    std::optional<TransactionScope> m_scope;
};
