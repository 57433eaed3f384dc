// SPDX-License-Identifier: MIT
#include "NotificationCenter.h"

#include "ObserverRegistry.h"

namespace platform {

namespace {
// Matches posted notifications against registered filters and calls the observers that fit.
// addObserver() stores a filter with its callback in the registry and hands back the token; post()
// selects the matching entries, then delivers to them one by one on the calling thread.
struct Filter {
    std::string name;
    const void* object;
};
} // namespace

class NotificationCenter::Registry : public ObserverRegistry<Filter, NotificationCenter::Callback> {};

NotificationCenter::NotificationCenter() : m_registry(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: tokens and posts may come from static destructors.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Callback callback) {
    return m_registry->add(Filter{std::move(name), object}, std::move(callback));
}

void NotificationCenter::post(const Notification& notification) {
    // Matches are collected before the first delivery, so an observer added by one of these
    // callbacks does not get this notification. The object is compared by address only.
    auto entries = m_registry->matching([&](const Filter& filter) {
        return (filter.name.empty() || filter.name == notification.name()) &&
               (filter.object == nullptr || filter.object == notification.object());
    });
    for (auto& entry : entries)
        entry->deliver([&](const Callback& callback) { callback(notification); });
}

void NotificationCenter::post(std::string name, const void* object, ValueDictionary userInfo) {
    post(Notification(std::move(name), object, std::move(userInfo)));
}

} // namespace platform
