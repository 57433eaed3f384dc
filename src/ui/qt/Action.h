// SPDX-License-Identifier: MIT
// The identity of a menu, toolbar or control action: one id per selector
// name ("markRead:"), interned so that equal names give equal ids. A small
// value; names are registered from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Action {
public:
    Action() = default;
    static Action named(std::string_view selector);
    // The action with a known id (as stored in an item); null for an unknown id.
    static Action fromId(uint32_t id);

    uint32_t id() const { return m_id; }
    bool isNull() const { return m_id == 0; }
    // The selector name; empty for the null action.
    const std::string& name() const;

    bool operator==(const Action& other) const { return m_id == other.m_id; }

private:
    explicit Action(uint32_t id) : m_id(id) {}
    uint32_t m_id = 0;
};

template <> struct std::hash<Action> {
    size_t operator()(const Action& a) const noexcept { return a.id(); }
};
