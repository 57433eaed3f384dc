// SPDX-License-Identifier: MIT
#include "Error.h"
#include "LocalizedStrings.h"

#include <gtest/gtest.h>

using platform::Error;
using platform::LocalizedStrings;

namespace {

// Checks the text look-up and the error object that carries texts to the user. This registration
// happens during static initialization, before the tests run, so the first test finds its key
// already there.
const LocalizedStrings::Registration testStrings{
    {"Test connection failed explanation", "The server could not be reached."},
};

TEST(LocalizedStrings, KeysAreTheirOwnTextUnlessRegistered) {
    EXPECT_EQ(platform::localizedString("Cancel"), "Cancel");
    EXPECT_FALSE(LocalizedStrings::hasEntry("Cancel"));
    EXPECT_EQ(platform::localizedString("Test connection failed explanation"),
              "The server could not be reached.");
    // Registering a known key again replaces its text; the first one does not stay.
    LocalizedStrings::registerStrings({{"Test connection failed explanation", "Replaced."}});
    EXPECT_EQ(platform::localizedString("Test connection failed explanation"), "Replaced.");
}

TEST(Error, NimbrelErrorCarriesTextsAndNNTPErr) {
    Error e = Error::nimbrelError(3, "Connection failed", "Check the address.", 7);
    EXPECT_EQ(e.domain(), "NimbrelErrorDomain");
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.localizedDescription(), "Connection failed");
    EXPECT_EQ(e.localizedRecoverySuggestion(), "Check the address.");
    EXPECT_EQ(e.nntpErr(), 7);
    EXPECT_EQ(e.userInfo().at("NBErrorNNTPErr").toInt64(), 7);

    // Empty texts count as not given: userInfo stays empty, the suggestion reads as an empty
    // string, and the description falls back to a sentence built from the domain and code 12.
    Error bare = Error::nimbrelError(12, "", "");
    EXPECT_FALSE(bare.nntpErr().has_value());
    EXPECT_TRUE(bare.userInfo().empty());
    EXPECT_EQ(bare.localizedRecoverySuggestion(), "");
    EXPECT_EQ(bare.localizedDescription(),
              "The operation couldn't be completed. (NimbrelErrorDomain error 12.)");
}

} // namespace
