// SPDX-License-Identifier: MIT
// The text form of Values used by the user-defaults file: JSON with the
// types JSON lacks written so that every Value reads back as it was: a double
// always has a fraction or exponent ({"$double": "nan"} and "inf"/"-inf" for
// the values JSON cannot hold), bytes are {"$data": "<base64>"}, and a
// dictionary key that starts with "$" is written with one more "$" in front.
// Strings are written byte for byte (control characters escaped). Pure
// functions, callable from any thread.
#pragma once

#include "Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ValueJson {
public:
    static std::string write(const Value& value);
    // nullopt for malformed text (then `error`, when given, says why and where).
    static std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

    static std::string base64Encode(const Data& data);
    static std::optional<Data> base64Decode(std::string_view text);
};

} // namespace platform
