// SPDX-License-Identifier: MIT
// PAR2File: which recovery volumes to download when blocks are missing.
#include "PAR2File.h"

#include "Log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace {

// Picks recovery volumes that together bring at least the needed number of blocks, with little
// excess. volFilesForBlockCount() reads each usable volume's block range from its name, counts the
// blocks that earlier volumes in the list don't already cover, and sorts by that count. pick()
// then searches the sorted list recursively. Names are lowered first so that the case of the
// markers doesn't matter.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseCount(std::string_view text, long long& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

std::optional<NBDownloadFile::VolumeList> PAR2File::volFilesForBlockCount(int need,
                                                                          const VolumeList& volumes) {
    std::vector<std::pair<int, std::shared_ptr<NBDownloadFile>>> pairs;
    std::set<long long> claimed;
    long long total = 0;
    for (const auto& volume : volumes) {
        if (!volume || volume->isFinished() || volume->error())
            continue;
        const std::string name = lower(volume->name());
        const auto vol = name.rfind(".vol");
        if (vol == std::string::npos) {
            platform::conditionFailed("this should be impossible");
            continue;
        }
        const auto par2 = name.find(".par2", vol);
        if (par2 == std::string::npos) {
            platform::conditionFailed("so should this");
            continue;
        }
        // For "x.vol003+04.par2" this is "003+04": first is 3, count is 4, and the blocks are 3 to
        // 6.
        const std::string_view middle = std::string_view(name).substr(vol + 4, par2 - vol - 4);
        const auto plus = middle.find('+');
        long long first = 0;
        long long count = 0;
        if (plus == std::string_view::npos || !parseCount(middle.substr(0, plus), first) ||
            !parseCount(middle.substr(plus + 1), count) || count > 65535 || first > 65535)
            continue;
        // Blocks claimed by an earlier volume don't count again: after 000+05 has claimed 0 to 4,
        // 003+04 adds just 5 and 6, so net is 2.
        int net = 0;
        for (long long e = first; e < first + count; ++e) {
            if (claimed.insert(e).second)
                ++net;
        }
        pairs.emplace_back(net, volume);
        total += net;
    }
    // pick() relies on this descending order; volumes with equal counts stay in list order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (total < need)
        return std::nullopt;
    int n = need;
    return pick(n, pairs);
}

std::optional<NBDownloadFile::VolumeList>
PAR2File::pick(int& need, const std::vector<std::pair<int, std::shared_ptr<NBDownloadFile>>>& pairs) {
    if (pairs.empty())
        return std::nullopt;
    size_t i = 0;
    // An exact match wins at once. Otherwise i stops at the first volume smaller than need, and i
    // - 1, if there is one, is the smallest that covers need alone.
    for (; i < pairs.size(); ++i) {
        if (pairs[i].first == need)
            return VolumeList{pairs[i].second};
        if (pairs[i].first < need)
            break;
    }
    auto previousAlone = [&]() -> std::optional<VolumeList> {
        if (i == 0)
            return std::nullopt;
        need = pairs[i - 1].first;
        return VolumeList{pairs[i - 1].second};
    };
    if (i + 1 >= pairs.size() || i >= pairs.size())
        return previousAlone();
    int rest = need - pairs[i].first;
    const std::vector<std::pair<int, std::shared_ptr<NBDownloadFile>>> tail(
        pairs.begin() + static_cast<long>(i) + 1, pairs.end());
    // On success rest comes back as the blocks the selection really brings, which can be more than
    // was asked.
    if (auto selection = pick(rest, tail)) {
        const int candidate = pairs[i].first + rest;
        // A combination must beat the single larger volume. With 8, 4, 2, 1 and need 5, 4 + 1
        // gives 5 and is taken; with 6, 4, 2 it gives 4 + 2 = 6, no better than the 6 alone, which
        // is returned.
        if (i == 0 || candidate < pairs[i - 1].first) {
            need = candidate;
            selection->insert(selection->begin(), pairs[i].second);
            return selection;
        }
    }
    return previousAlone();
}
