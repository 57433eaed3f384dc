// SPDX-License-Identifier: MIT
#include "Formatting.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "UnicodeText.h"

namespace util {

// Turns sizes and durations into short localized texts and cuts the type word off a file name. A
// size text reads gBytesPerKilobyte on each call, so a change shows from the next call on. The
// time texts choose a band by the length of the wait, round down to a step that suits it and leave
// it to withNumber to put the figure into the translated format. hmsForSeconds and fileType use no
// string table.
std::atomic<std::int32_t> gBytesPerKilobyte{1000};

void setSystemKilobytes() {
    // Linux desktops count sizes in decimal units, like current macOS.
    gBytesPerKilobyte.store(1000);
}

std::string approximateFileSizeWithDouble(double x) {
    const double k = gBytesPerKilobyte.load();
    if (x < k)
        return platform::formatString("%.0f %s", x, platform::localizedString("B").c_str());
    if (x / k < k)
        return platform::formatString("%.0f %s", x / k, platform::localizedString("KB").c_str());
    double v = x / k / k;
    const char* unit = "MB";
    // With k at 1000 and untranslated units, 12,345,678 gives v = 12.345678 and "12.3 MB", while
    // 5,000,000,000 arrives here as 5000 and becomes "5.00 GB".
    if (v >= k) {
        v /= k;
        unit = "GB";
    }
    return platform::formatString(v >= 10 ? "%.1f %s" : "%.2f %s", v,
                                  platform::localizedString(unit).c_str());
}

namespace {

std::string withNumber(const char* key, std::uint64_t number) {
    const std::string format = platform::localizedString(key);
    // The table's text carries one "%i"; put the number in by hand so that a
    // localisation cannot inject other conversions.
    std::string out;
    const size_t pos = format.find("%i");
    if (pos == std::string::npos)
        return format;
    out = format.substr(0, pos) + std::to_string(number) + format.substr(pos + 2);
    return out;
}

std::uint64_t roundedDown(std::uint64_t value, std::uint64_t step) {
    return value / step * step;
}

} // namespace

std::string approximateTimeForSeconds(std::uint64_t s) {
    if (s == 1)
        return platform::localizedString("1 second");
    if (s <= 10)
        return withNumber("%i seconds", s);
    // Taking 1 off first puts an exact multiple into the step below: 30 gives 29 / 5 * 5 = 25, and
    // 26 gives 25 as well.
    if (s <= 30)
        return withNumber("about %i seconds", roundedDown(s - 1, 5));
    if (s <= 60)
        return withNumber("about %i seconds", roundedDown(s - 1, 15));
    if (s < 120)
        return platform::localizedString("about 1 minute");
    // At least 2 here, since shorter times have returned already, so the plural text fits.
    const std::uint64_t m = s / 60;
    if (m <= 10)
        return withNumber("about %i minutes", m);
    if (m <= 30)
        return withNumber("about %i minutes", roundedDown(m - 1, 5));
    if (m <= 60)
        return withNumber("about %i minutes", roundedDown(m - 1, 15));
    if (m < 120)
        return platform::localizedString("about 1 hour");
    return withNumber("about %i hours", m / 60);
}

std::string hmsForSeconds(std::uint64_t seconds) {
    const auto h = static_cast<unsigned long long>(seconds / 3600);
    // 3725 seconds give 3725 / 60 % 60 = 2, hence "1:02:05".
    const auto m = static_cast<unsigned>(seconds / 60 % 60);
    const auto s = static_cast<unsigned>(seconds % 60);
    if (seconds >= 3600)
        return platform::formatString("%llu:%02u:%02u", h, m, s);
    return platform::formatString("%u:%02u", m, s);
}

std::optional<std::string> fileType(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    size_t i = dot + 1;
    size_t end = i;
    while (end < fileName.size()) {
        size_t next = end;
        // Works on a copy of the position, so that `end` moves only past whole characters that
        // belong to the word: "x.jpg (1)" gives "jpg".
        if (!isAlphanumeric(nextCodePoint(fileName, next)))
            break;
        end = next;
    }
    if (end == i)
        return std::nullopt;
    return lowercaseText(fileName.substr(i, end - i));
}

} // namespace util
