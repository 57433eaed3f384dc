// SPDX-License-Identifier: MIT
// Keeps an observer registration alive: destroying or reset()-ing the token
// unregisters the observer, and once that returns its callback is neither
// running on another thread nor called again (a callback that drops its own
// token goes on to its end). So never drop a token while holding a lock that
// its callback takes. Move-only; a token may outlive what it observed.
#pragma once

#include <functional>

namespace platform {

class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> release) : m_release(std::move(release)) {}
    ObserverToken(ObserverToken&& other) noexcept : m_release(std::move(other.m_release)) {
        other.m_release = nullptr;
    }
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            m_release = std::move(other.m_release);
            other.m_release = nullptr;
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    void reset() {
        if (auto release = std::move(m_release)) {
            m_release = nullptr;
            release();
        }
    }
    bool isActive() const { return static_cast<bool>(m_release); }

private:
    std::function<void()> m_release;
};

} // namespace platform
