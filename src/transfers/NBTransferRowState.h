// SPDX-License-Identifier: MIT
// What a transfer row's one button does: stop a transfer that can run, retry
// one that was cancelled or failed, reveal one that finished (stored values).
#pragma once

enum class NBTransferRowState : int {
    Running = 0,
    Retryable = 1,
    Finished = 2,
};
