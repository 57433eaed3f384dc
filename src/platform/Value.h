// SPDX-License-Identifier: MIT
// A small variant value shared by user defaults, notification user info and
// keyed archives: null, bool, 64-bit integer, double, string, bytes, arrays
// and string-keyed dictionaries of values. A plain value type: copy it freely,
// share it between threads only as const.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, Data, Array, Dictionary };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_value(b) {}
    // Integers are kept as int64 (unsigned values above INT64_MAX wrap).
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i) : m_value(static_cast<std::int64_t>(i)) {}
    Value(double d) : m_value(d) {}
    Value(float f) : m_value(static_cast<double>(f)) {}
    Value(const char* s) : m_value(std::string(s ? s : "")) {}
    Value(std::string s) : m_value(std::move(s)) {}
    Value(std::string_view s) : m_value(std::string(s)) {}
    Value(platform::Data d) : m_value(std::move(d)) {}
    Value(Array a) : m_value(std::move(a)) {}
    Value(Dictionary d) : m_value(std::move(d)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Lenient readers in the manner of user defaults: numbers convert into
    // each other and into bool, "YES"/"true"/digits in strings convert too;
    // anything else gives the fallback.
    bool toBool(bool fallback = false) const;
    std::int64_t toInt64(std::int64_t fallback = 0) const;
    double toDouble(double fallback = 0.0) const;

    // Strict readers: nullptr unless the value is of that type.
    const bool* boolValue() const { return std::get_if<bool>(&m_value); }
    const std::int64_t* intValue() const { return std::get_if<std::int64_t>(&m_value); }
    const double* doubleValue() const { return std::get_if<double>(&m_value); }
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    const platform::Data* data() const { return std::get_if<platform::Data>(&m_value); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&m_value); }
    Array* array() { return std::get_if<Array>(&m_value); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&m_value); }

    // The entry of a dictionary value, or nullptr.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b) { return a.m_value == b.m_value; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Data, Array, Dictionary>
        m_value;
};

using ValueDictionary = Value::Dictionary;
using ValueArray = Value::Array;

} // namespace platform
