// SPDX-License-Identifier: MIT
#include "Transaction.h"

#include "Log.h"

#include <optional>

namespace {

// Keeps the stack of open transactions and the queue of completions waiting to run. begin() pushes
// a Level whose empty fields mean unset, and commit() pops it; getters search from the innermost
// level outwards and fall back to a default. A completion lives in a CompletionGroup whose
// destructor moves it to g_pending, from where runPendingCompletions() calls it.
struct Level {
    std::optional<bool> disableActions;
    std::optional<double> duration;
    std::optional<TimingCurve> curve;
    std::shared_ptr<Transaction::CompletionGroup> group;
};

std::vector<Level> g_stack;
std::vector<std::function<void()>> g_pending;

} // namespace

Transaction::CompletionGroup::~CompletionGroup() {
    // Deferred: the last token usually goes while a layer edits its list of
    // animations, and completions tend to change layers.
    if (m_fn)
        g_pending.push_back(std::move(m_fn));
}

void Transaction::begin() {
    g_stack.emplace_back();
}

void Transaction::commit() {
    if (g_stack.empty()) {
        platform::conditionFailed("Transaction::commit without begin");
        return;
    }
    // Must come before the check below: dropping the level releases its group, and if no animation
    // holds it the completion is queued here, in time to be run.
    g_stack.pop_back();
    if (g_stack.empty())
        runPendingCompletions();
}

int Transaction::depth() {
    return static_cast<int>(g_stack.size());
}

void Transaction::setDisableActions(bool disable) {
    if (!g_stack.empty())
        g_stack.back().disableActions = disable;
}

bool Transaction::disableActions() {
    // Unset differs from false: an inner false overrides an outer true, while an unset level lets
    // the outer value through.
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        if (it->disableActions)
            return *it->disableActions;
    }
    return false;
}

void Transaction::setAnimationDuration(double seconds) {
    if (!g_stack.empty())
        g_stack.back().duration = seconds;
}

double Transaction::animationDuration() {
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        if (it->duration)
            return *it->duration;
    }
    return 0.25;
}

void Transaction::setAnimationTimingCurve(TimingCurve curve) {
    if (!g_stack.empty())
        g_stack.back().curve = curve;
}

TimingCurve Transaction::animationTimingCurve() {
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        if (it->curve)
            return *it->curve;
    }
    return TimingCurve::defaultCurve();
}

void Transaction::setCompletion(std::function<void()> completion) {
    if (g_stack.empty()) {
        platform::conditionFailed("Transaction::setCompletion outside a transaction");
        return;
    }
    // A second call in the same transaction releases the first group, whose completion then waits
    // only for animations already holding it.
    g_stack.back().group = std::make_shared<CompletionGroup>(std::move(completion));
}

std::vector<std::shared_ptr<Transaction::CompletionGroup>> Transaction::completionGroups() {
    std::vector<std::shared_ptr<CompletionGroup>> groups;
    // Takes outer groups too, so an animation started in a nested transaction also holds back the
    // outer completion.
    for (const Level& level : g_stack) {
        if (level.group)
            groups.push_back(level.group);
    }
    return groups;
}

void Transaction::runPendingCompletions() {
    while (!g_pending.empty()) {
        // Completions may queue further ones; these go into the emptied g_pending, not the vector
        // being walked, and the loop picks them up.
        auto batch = std::move(g_pending);
        g_pending.clear();
        for (auto& fn : batch)
            fn();
    }
}
