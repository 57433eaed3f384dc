// SPDX-License-Identifier: MIT
// Personalities (posting identities) and signatures as the settings hold
// them: "NBPersonalities" and "NBSignatures", arrays of dictionaries in the
// order the user sees them. Every writer replaces the whole array and
// synchronizes at once; a personality names its signature by position (-1
// none, -2 a random one, absent 0), so editing the signatures can leave a
// personality naming another signature or none.
//
// Plain C++ over the user defaults; any thread the defaults allow.
#pragma once

#include "Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

struct NBPersonality {
    std::string fullName;
    std::string emailAddress;
    std::optional<std::string> organization;
    std::optional<int64_t> signature; // absent reads as 0
    std::vector<std::string> headers;
    std::optional<std::string> uuid;
};

struct NBSignature {
    std::optional<std::string> description;
    std::optional<std::string> text;
};

class NBPersonalitySettings {
public:
    static constexpr int64_t kNoSignature = -1;
    static constexpr int64_t kRandomSignature = -2;

    explicit NBPersonalitySettings(platform::UserDefaults& defaults) : m_defaults(defaults) {}

    std::vector<NBPersonality> personalities() const;
    std::vector<NBSignature> signatures() const;
    void setPersonalities(const std::vector<NBPersonality>& personalities);
    void setSignatures(const std::vector<NBSignature>& signatures);
    // Sets one key of the personality at a position, keeping its other keys
    // (also ones this program does not know).
    void setPersonalityValue(size_t index, const std::string& key, const std::string& value);
    void setPersonalitySignature(size_t index, int64_t signature);
    void setPersonalityHeaders(size_t index, const std::vector<std::string>& headers);

    // The first personality whose name and address both equal these.
    std::optional<NBPersonality> personalityFor(const std::string& fullName,
                                                const std::string& emailAddress) const;
    // The first personality of that name (the sidebar's choice).
    std::optional<size_t> indexOfPersonalityNamed(const std::string& fullName) const;
    // The signature a personality gets: -2 picks one with `random` (a number
    // below the count), a position past the end or -1 gives none.
    std::optional<NBSignature> signatureFor(const NBPersonality& personality,
                                            const std::function<size_t(size_t count)>& random) const;

    // The custom header lines that go into a posted article: those with ": "
    // or ":\t", and never one that spans lines.
    static std::vector<std::string> postableHeaders(const std::vector<std::string>& headers);
    // Whether a custom header line may be sent (one line, name, colon, blank).
    static bool isPostableHeader(const std::string& line);

private:
    void updatePersonality(size_t index, const std::function<void(platform::Value::Dictionary&)>& change);
    platform::UserDefaults& m_defaults;
};
