// SPDX-License-Identifier: MIT
// Helpers shared by the row-control tests: a responder that records the
// actions it performs, a layer that records the clicks that reach it, and a
// host whose manual clock also drives the main run loop (spinner timers).
#pragma once

#include "Action.h"
#include "Animator.h"
#include "LayerHostDriver.h"
#include "LayerHostWidget.h"
#include "Responder.h"
#include "RunLoop.h"
#include "ZCResponderLayer.h"

#include <set>
#include <string>
#include <vector>

class RecordingResponder : public Responder {
public:
    explicit RecordingResponder(std::set<std::string> actions) : m_actions(std::move(actions)) {}
    bool implements(Action action) const override { return m_actions.count(action.name()) > 0; }
    void perform(Action action, void* sender) override { performed.push_back({action.name(), sender}); }

    struct Call {
        std::string action;
        void* sender;
    };
    std::vector<Call> performed;

private:
    std::set<std::string> m_actions;
};

// A row-like layer that takes every click that reaches it.
class ClickCountingLayer : public Layer, public ZCResponderLayer {
public:
    bool layerMouseDown(const LayerMouseEvent&, QPointF) override {
        ++downs;
        return true;
    }
    bool layerMouseUp(const LayerMouseEvent&, QPointF) override {
        ++ups;
        return true;
    }
    int downs = 0;
    int ups = 0;
};

// Installs a main run loop on the driver's manual clock for its lifetime.
class ClockedHost {
public:
    explicit ClockedHost(LayerHostWidget& host) : m_host(host), m_driver(host), m_loop(m_driver.clock()) {
        m_previous = platform::RunLoop::setMain(&m_loop);
    }
    ~ClockedHost() { platform::RunLoop::setMain(m_previous); }
    ClockedHost(const ClockedHost&) = delete;
    ClockedHost& operator=(const ClockedHost&) = delete;

    LayerHostDriver& driver() { return m_driver; }
    platform::RunLoop& loop() { return m_loop; }
    double now() const { return m_loop.now(); }
    // Runs timers and animations up to now + seconds in frames of frame seconds.
    void step(double seconds, double frame = 0.01) {
        double end = now() + seconds;
        while (now() < end - 1e-9) {
            double next = std::min(end, now() + frame);
            m_loop.runUntilTime(next, platform::RunLoopMode::Default);
            m_driver.clock().advanceTo(next);
            Animator::tick();
            m_host.flush();
        }
    }

private:
    LayerHostWidget& m_host;
    LayerHostDriver m_driver;
    platform::RunLoop m_loop;
    platform::RunLoop* m_previous = nullptr;
};
