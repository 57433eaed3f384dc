// SPDX-License-Identifier: MIT
#include "NBUploadFileGroup.h"

#include <algorithm>

// Totals, error and state are worked out from files() on each call, with nothing cached, so they
// follow the files as they change. A null entry adds 0 to a sum and is passed over in the search
// for an error.
double NBUploadFileGroup::transferRate() const {
    double sum = 0;
    for (const auto& file : files())
        sum += file ? file->transferRate() : 0;
    return sum;
}

int64_t NBUploadFileGroup::bytesTotal() const {
    int64_t sum = 0;
    for (const auto& file : files())
        sum += file ? file->bytesTotal() : 0;
    return sum;
}

int64_t NBUploadFileGroup::bytesTransferred() const {
    int64_t sum = 0;
    for (const auto& file : files())
        sum += file ? file->bytesTransferred() : 0;
    return sum;
}

std::optional<std::string> NBUploadFileGroup::error() const {
    for (const auto& file : files()) {
        if (file) {
            if (auto e = file->error())
                return e;
        }
    }
    return std::nullopt;
}

bool NBUploadFileGroup::isFinished() const {
    const auto list = files();
    // Unlike in the sums, a null entry counts here: it keeps the group unfinished.
    if (!std::all_of(list.begin(), list.end(), [](const auto& f) { return f && f->isFinished(); }))
        return false;
    // The cast is needed because this const query also writes the progress.
    const_cast<NBUploadFileGroup*>(this)->setProgress(1);
    return true;
}

bool NBUploadFileGroup::isRunning() const {
    const auto list = files();
    return std::any_of(list.begin(), list.end(), [](const auto& f) { return f && f->isRunning(); });
}
