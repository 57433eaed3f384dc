// SPDX-License-Identifier: MIT
#include "Animator.h"

#include "AnimationClock.h"
#include "Layer.h"
#include "Transaction.h"

#include <algorithm>
#include <vector>

namespace {
// Raw pointers to the layers that have running animations. A layer enters through
// layerStartedAnimating and leaves when tick finds it finished, or through layerGone from its
// destructor.
std::vector<Layer*> g_layers;
}

bool Animator::tick() {
    double now = AnimationClock::now();
    // Completions may start new animations; they join the list for the next tick.
    auto layers = g_layers;
    std::vector<Layer*> still;
    for (Layer* layer : layers) {
        // Work done for an earlier layer may have destroyed this one; layerGone then took it out
        // of g_layers, but the copy still holds the dangling pointer.
        if (std::find(g_layers.begin(), g_layers.end(), layer) == g_layers.end())
            continue;
        // Comes before pruning, so the frame in which an animation ends is repainted too.
        layer->noteAnimationFrame();
        if (layer->pruneAnimations(now))
            still.push_back(layer);
    }
    // Keep layers added during this tick.
    for (Layer* layer : g_layers) {
        if (layer->hasAnimations() && std::find(still.begin(), still.end(), layer) == still.end())
            still.push_back(layer);
    }
    g_layers = std::move(still);
    if (Transaction::depth() == 0)
        Transaction::runPendingCompletions();
    return !g_layers.empty();
}

bool Animator::isRunning() {
    return !g_layers.empty();
}

int Animator::runningLayerCount() {
    return static_cast<int>(g_layers.size());
}

void Animator::layerStartedAnimating(Layer* layer) {
    if (std::find(g_layers.begin(), g_layers.end(), layer) == g_layers.end())
        g_layers.push_back(layer);
}

void Animator::layerGone(Layer* layer) {
    g_layers.erase(std::remove(g_layers.begin(), g_layers.end(), layer), g_layers.end());
}
