// SPDX-License-Identifier: MIT
#include "Formatting.h"
#include "NBFormatter.h"

#include <unicode/uloc.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks the text that the util functions give for sizes, times, file extensions and grouped
// numbers, mostly by running tables of inputs and expected strings. The size tests depend on the
// process-wide gBytesPerKilobyte: one sets it from the system, and the other overrides it through
// a KilobyteScope, whose destructor asks for the system value again instead of restoring what was
// there before. The locale test changes process state too, the ICU default and LC_ALL, and puts
// both back at its end.
struct KilobyteScope {
    explicit KilobyteScope(int k) { util::gBytesPerKilobyte.store(k); }
    ~KilobyteScope() { util::setSystemKilobytes(); }
};

} // namespace

TEST(Formatting, SizesInDecimalUnits) {
    util::setSystemKilobytes();
    // The table holds only for 1000 bytes per kilobyte, so the test stops here on a system with
    // another setting.
    ASSERT_EQ(util::gBytesPerKilobyte.load(), 1000);
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 KB"},
        {999999, "1000 KB"},
        {1000000, "1.00 MB"},
        {12345678, "12.3 MB"},
        {5000000000, "5.00 GB"},
        {2000000000000000, "2000000.0 GB"},
    };
    // The unit is chosen from the unrounded size: 999999 is still below a million, so it reads
    // 1000 KB and not 1.00 MB.
    for (const auto& c : cases)
        EXPECT_EQ(util::approximateFileSizeWithDouble(c.bytes), c.text) << c.bytes;
}

TEST(Formatting, SizesInBinaryUnits) {
    KilobyteScope scope(1024);
    // 1536 / 1024 is 1.5, which rounds to 2 because kilobytes have no decimals.
    EXPECT_EQ(util::approximateFileSizeWithDouble(1536), "2 KB");
    EXPECT_EQ(util::approximateFileSizeWithDouble(1048576), "1.00 MB");
}

TEST(Formatting, ApproximateTimes) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 seconds"},           {1, "1 second"},
        {7, "7 seconds"},           {10, "10 seconds"},
        {11, "about 10 seconds"},   {30, "about 25 seconds"},
        {45, "about 30 seconds"},   {60, "about 45 seconds"},
        {90, "about 1 minute"},     {119, "about 1 minute"},
        {120, "about 2 minutes"},   {600, "about 10 minutes"},
        {660, "about 10 minutes"},  {1800, "about 25 minutes"},
        {3600, "about 45 minutes"}, {3660, "about 1 hour"},
        {7200, "about 2 hours"},    {UINT64_MAX, "about 5124095576030431 hours"},
    };
    // Several values that sit exactly on a step read as the step below, such as 60 as 45 seconds
    // and 3600 as 45 minutes. The last row shows that the largest input divides by 3600 without
    // overflowing.
    for (const auto& c : cases)
        EXPECT_EQ(util::approximateTimeForSeconds(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(util::hmsForSeconds(59), "0:59");
    EXPECT_EQ(util::hmsForSeconds(3599), "59:59");
    // 3661 is 3600 + 60 + 1; minutes get a leading zero only once there are hours.
    EXPECT_EQ(util::hmsForSeconds(3661), "1:01:01");
}

TEST(Formatting, FileTypes) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
    } cases[] = {
        {"movie.part1.rar", "rar"}, {"photo.JPG)", "jpg"}, {"readme.", std::nullopt},
        {"README", std::nullopt},   {"a.b/c", "b"},        {"x.t\xc3\x89st", "t\xc3\xa9st"},
        {".hidden", "hidden"},      {"file.tar.gz", "gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::fileType(c.name), c.type) << c.name;
}

TEST(Formatting, TheDefaultLocaleIsTheEnvironmentsWhateverICUChoseBefore) {
    // ICU fixed its default before the program read the environment, as
    // when something used ICU before the locale was set at start-up.
    const std::string icuDefault = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US_POSIX", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const char* saved = std::getenv("LC_ALL");
    // A later setenv may invalidate the pointer from getenv, so the text is copied before the
    // loop.
    const std::string before = saved ? saved : "";
    const struct {
        const char* environment;
        int64_t number;
        const char* expected;
    } cases[] = {{"en_US.UTF-8", 2040, "2,040"}, {"de_DE.UTF-8", 2040, "2.040"}, {"en_GB", 12345, "12,345"}};
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.environment, 1);
        EXPECT_EQ(util::NBFormatter().format(c.number), c.expected) << c.environment;
    }
    // An unset variable and an empty one both leave the copy empty, so the pointer decides which
    // state comes back.
    if (saved)
        ::setenv("LC_ALL", before.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    // ICU calls do nothing when handed a failed status, so it is cleared first.
    status = U_ZERO_ERROR;
    uloc_setDefault(icuDefault.c_str(), &status);
}

TEST(Formatting, GroupedNumbers) {
    util::NBFormatter english("en_US");
    EXPECT_EQ(english.format(1234567), "1,234,567");
    EXPECT_EQ(english.format(-1000), "-1,000");
    EXPECT_EQ(english.format(12), "12");
    util::NBFormatter german("de_DE");
    EXPECT_EQ(german.format(1234567), "1.234.567");
    // The shared formatter serialises concurrent callers.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                EXPECT_FALSE(util::NBFormatter::formattedNumber(i * 1001).empty());
        });
    for (auto& t : threads)
        t.join();
}
