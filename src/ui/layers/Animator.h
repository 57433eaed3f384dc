// SPDX-License-Identifier: MIT
// Keeps the list of layers with running animations. tick() reads the
// AnimationClock, drops the animations that ended, asks hosts to repaint the
// layers that moved and runs transaction completions that became due. Hosts
// call it once a frame; tests call it after moving their manual clock.
// Main thread only.
#pragma once

class Layer;

class Animator {
public:
    // Returns true while animations are still running.
    static bool tick();
    static bool isRunning();
    static int runningLayerCount();

    static void layerStartedAnimating(Layer* layer);
    static void layerGone(Layer* layer);
};
