// SPDX-License-Identifier: MIT
#include "Action.h"

#include <map>
#include <vector>

namespace {

// Interns selector names for the life of the process: named() gives a new name the next free index
// of names as its id, and name() reads it back by that index.
struct Registry {
    std::map<std::string, uint32_t, std::less<>> ids;
    // Slot 0 is reserved for the null action's empty name.
    std::vector<std::string> names{std::string()};
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

Action Action::named(std::string_view selector) {
    Registry& r = registry();
    auto it = r.ids.find(selector);
    if (it != r.ids.end())
        return Action(it->second);
    auto id = static_cast<uint32_t>(r.names.size());
    r.names.emplace_back(selector);
    r.ids.emplace(std::string(selector), id);
    return Action(id);
}

Action Action::fromId(uint32_t id) {
    return id < registry().names.size() ? Action(id) : Action();
}

const std::string& Action::name() const {
    return registry().names[m_id];
}
