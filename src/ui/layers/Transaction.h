// SPDX-License-Identifier: MIT
// Groups layer changes, in the manner of Core Animation transactions: nested
// begin/commit pairs, each able to disable implicit animations, set their
// duration and timing, and run a completion once every animation started
// inside it has finished (at once on commit when it started none). Settings of
// an outer transaction apply inside unless an inner one overrides them.
// Main thread only.
#pragma once

#include "TimingCurve.h"

#include <functional>
#include <memory>
#include <vector>

class Transaction {
public:
    static void begin();
    static void commit();
    // Depth of the open transactions; 0 outside any.
    static int depth();

    static void setDisableActions(bool disable);
    static bool disableActions();
    // Seconds; 0.25 unless a transaction sets it.
    static void setAnimationDuration(double seconds);
    static double animationDuration();
    static void setAnimationTimingCurve(TimingCurve curve);
    static TimingCurve animationTimingCurve();
    // Runs after the animations started from now on in this transaction end.
    static void setCompletion(std::function<void()> completion);

    // A token an animation holds: the completion runs when the last token and
    // the transaction itself are gone.
    class CompletionGroup;
    static std::vector<std::shared_ptr<CompletionGroup>> completionGroups();

    // Runs completions whose animations have ended (called by Animator).
    static void runPendingCompletions();
};

class Transaction::CompletionGroup {
public:
    explicit CompletionGroup(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ~CompletionGroup();
    CompletionGroup(const CompletionGroup&) = delete;
    CompletionGroup& operator=(const CompletionGroup&) = delete;

private:
    std::function<void()> m_fn;
};
