// SPDX-License-Identifier: MIT
#include "Value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// Reads a Value as a bool, integer or double even when it holds another type, and looks up
// dictionary entries. Each reader switches on type() first, so the strict accessor it then
// dereferences cannot be null. Strings go through parseInteger() and parseDouble(), doubles on
// their way to an integer through clampToInt64(), and types without a conversion give the caller's
// fallback.
bool parseInteger(const std::string& s, std::int64_t& out) {
    if (s.empty())
        return false;
    // strtoll() sets errno on overflow but does not clear it on success, so an old error would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str())
        return false;
    out = v;
    return true;
}

bool parseDouble(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str())
        return false;
    out = v;
    return true;
}

// Casting a double outside the int64 range is undefined, so the limits are tested first. The bound
// is 2^63, one above INT64_MAX, hence >=. Inside the range the cast drops the fraction: -2.9 gives
// -2.
std::int64_t clampToInt64(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

bool Value::toBool(bool fallback) const {
    switch (type()) {
    case Type::Bool:
        return *boolValue();
    case Type::Int:
        return *intValue() != 0;
    case Type::Double:
        return *doubleValue() != 0.0;
    case Type::String: {
        const std::string& s = *string();
        if (s == "YES" || s == "yes" || s == "Y" || s == "y" || s == "true" || s == "TRUE")
            return true;
        if (s == "NO" || s == "no" || s == "N" || s == "n" || s == "false" || s == "FALSE")
            return false;
        std::int64_t i = 0;
        if (parseInteger(s, i))
            return i != 0;
        return fallback;
    }
    default:
        return fallback;
    }
}

std::int64_t Value::toInt64(std::int64_t fallback) const {
    switch (type()) {
    case Type::Bool:
        return *boolValue() ? 1 : 0;
    case Type::Int:
        return *intValue();
    case Type::Double:
        return clampToInt64(*doubleValue());
    case Type::String: {
        std::int64_t i = 0;
        if (parseInteger(*string(), i))
            return i;
        // Reached for text such as "99999999999999999999", which overflows parseInteger() and ends
        // up clamped to INT64_MAX.
        double d = 0;
        if (parseDouble(*string(), d))
            return clampToInt64(d);
        return fallback;
    }
    default:
        return fallback;
    }
}

double Value::toDouble(double fallback) const {
    switch (type()) {
    case Type::Bool:
        return *boolValue() ? 1.0 : 0.0;
    case Type::Int:
        return static_cast<double>(*intValue());
    case Type::Double:
        return *doubleValue();
    case Type::String: {
        double d = 0;
        if (parseDouble(*string(), d))
            return d;
        return fallback;
    }
    default:
        return fallback;
    }
}

// The pointer refers into this value's own map, so it lasts only as long as that entry does.
const Value* Value::find(std::string_view key) const {
    const Dictionary* d = dictionary();
    if (!d)
        return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

} // namespace platform
