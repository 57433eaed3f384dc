// SPDX-License-Identifier: MIT
// Delivers notifications to the observers registered for their name and
// object. post() may be called from any thread; observers run on the posting
// thread, synchronously, in registration order; an observer that must touch
// main-thread objects moves there itself (MainThreadProxy). Registrations are
// ObserverTokens: dropping one waits for a delivery running on another
// thread, so no callback runs after its token is gone.
#pragma once

#include "Notification.h"
#include "ObserverToken.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // An empty name matches every name, a null object every object.
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, Callback callback);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, ValueDictionary userInfo = {});

private:
    class Registry;
    std::shared_ptr<Registry> m_registry;
};

} // namespace platform
