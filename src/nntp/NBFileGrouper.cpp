// SPDX-License-Identifier: MIT
#include "NBFileGrouper.h"

#include "FileNameCommon.h"
#include "Formatting.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Builds groups by walking a sorted list and comparing each name only with its neighbour or with
// the part the current run already shares, so the sort order decides what can meet. The public
// groupFiles sorts and then calls the pass of the same name several times: strictly first, again
// on sets that came out too big, then with halved limits, then by name endings. Each pass sends
// single files to a leftovers list that feeds the next one. Types are derived from the grouped
// names, so those are set first.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Two files without a poster match, one with and one without do not. Distinct objects match by row
// id, but 0 proves nothing and is ruled out.
bool samePoster(const NBFile& a, const NBFile& b) {
    const auto pa = a.posterid();
    const auto pb = b.posterid();
    if (pa == pb)
        return true;
    return pa && pb && pa->rowid() != 0 && pa->rowid() == pb->rowid();
}

// The type held by the most files, "par2" not counted; an earlier type stays
// on a tie.
std::string majorityType(const std::vector<NBRef<NBFile>>& files) {
    // A vector keeps the types in the order they were first met, which the strict comparison below
    // needs to settle ties.
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& file : files) {
        const std::string type = file->type();
        if (type.empty() || type == "par2")
            continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == type; });
        if (it == counts.end())
            counts.emplace_back(type, 1);
        else
            ++it->second;
    }
    std::string best;
    int bestCount = 0;
    for (const auto& [type, count] : counts)
        if (count > bestCount) {
            best = type;
            bestCount = count;
        }
    return best;
}

// Whether the pattern is the candidate followed only by a ".part" counter
// ("part", digits, an optional "."). Recovery files named after the volumes'
// common prefix ("X.part0.par2") sort before the volumes ("X.part01.rar")
// and share the stem the ".part" trimming leaves them ("X."); such a drop in
// score is the same set, not a looser match, however far the budget shrank.
bool dropsOnlyPartCounter(const std::string& pattern, const std::string& candidate) {
    // The candidate must end in the dot that the trimming leaves and be a true prefix of the
    // pattern. "X.part01." against "X." leaves "part01.", then "01.", then ".", and passes;
    // "X.part01.rar" leaves ".rar" and fails.
    if (candidate.empty() || candidate.back() != '.' || pattern.size() <= candidate.size() ||
        pattern.compare(0, candidate.size(), candidate) != 0)
        return false;
    std::string_view rest(pattern);
    rest.remove_prefix(candidate.size());
    if (rest.substr(0, 4) != "part")
        return false;
    rest.remove_prefix(4);
    while (!rest.empty() && ((rest.front() >= '0' && rest.front() <= '9') || rest.front() == '~'))
        rest.remove_prefix(1);
    return rest.empty() || rest == ".";
}

} // namespace

// Prefers the grouped name and falls back to the full one, so a grouped name has to be set before
// the call. The type is empty when neither gives one.
void NBFileGrouper::findFileType(NBFile& file) {
    std::optional<std::string> type = util::fileType(file.groupedName());
    if (!type)
        type = util::fileType(file.name());
    file.setType(type.value_or(std::string()));
}

void NBFileGrouper::groupFiles(const std::vector<NBRef<NBFile>>& files,
                               std::vector<NBRef<NBFileGroup>>& groups, int32_t minimum, int32_t level,
                               bool byPrefix, std::vector<NBRef<NBFile>>& leftovers,
                               std::vector<NBRef<NBFileGroup>>* oversize) const {
    std::vector<NBRef<NBFile>> members;
    int32_t prevScore = 0;
    std::optional<std::string> pattern;
    int32_t budget = level;
    for (size_t index = 0; index < files.size(); ++index) {
        const NBRef<NBFile>& cur = files[index];
        const NBRef<NBFile> next = index + 1 < files.size() ? files[index + 1] : NBRef<NBFile>();
        const std::string curName = cur->name();
        std::optional<std::string> candidate;
        bool sameName = false;
        if (next) {
            const std::string nextName = next->name();
            // Equal names stay together without a score or poster test, and pattern, prevScore and
            // budget keep their values.
            if (nextName == curName) {
                sameName = true;
            } else if (pattern) {
                // Once the run has a pattern, the next name is held against it and not against the
                // current name, so it must fit what the whole run shares.
                candidate = byPrefix ? nbnntp::commonFilePrefix(*pattern, nextName)
                                     : nbnntp::commonFileSuffix(*pattern, nextName);
            } else if (byPrefix) {
                candidate = nbnntp::commonFilePrefix(curName, nextName);
                while (!candidate->empty() && isSpace(candidate->back()))
                    candidate->pop_back();
            } else {
                std::string c = nbnntp::commonFileSuffix(curName, nextName);
                // A shared total says nothing about the name, so it is cut before scoring: " of 25
                // abc.rar" becomes " abc.rar" and then "abc.rar".
                if (c.rfind(" of ", 0) == 0) {
                    c.erase(0, 4);
                    size_t digits = 0;
                    while (digits < c.size() && c[digits] >= '0' && c[digits] <= '9')
                        ++digits;
                    c.erase(0, digits);
                }
                size_t lead = 0;
                while (lead < c.size() && isSpace(c[lead]))
                    ++lead;
                candidate = c.substr(lead);
            }
        }
        int32_t score = 0;
        if (candidate) {
            std::string& c = *candidate;
            // A shared ending that only begins a counter or extension is cut back to its dot
            // before scoring, so its letters earn nothing: "X.part" becomes "X.". The shortened
            // text also becomes the pattern.
            if (endsWith(c, ".part"))
                c.resize(c.size() - 4);
            else if (endsWith(c, ".vol"))
                c.resize(c.size() - 3);
            else if (endsWith(c, ".toast"))
                c.resize(c.size() - 5);
            else if (endsWith(c, ".r") || endsWith(c, ".p"))
                c.resize(c.size() - 1);
            score = nbnntp::numberOfAlphanumerics(c);
            if (c.size() > 6 && c.back() == '"')
                score += 6;
            if (!byPrefix && c.find("yEnc") != std::string::npos)
                score -= 3;
        }
        // The current file joins the run before the link to the next one is judged, so a failed
        // link closes the run with this file in it.
        members.push_back(cur);
        if (sameName)
            continue;
        if (next && candidate && samePoster(*next, *cur) && score >= minimum &&
            (score > prevScore - budget ||
             (byPrefix && pattern && dropsOnlyPartCounter(*pattern, *candidate)))) {
            // Each accepted link shrinks the drop in score the next may show. From level 14 the
            // budget goes 10, 7, 5, 4, 3, 2 and stays at 2, since 2 / 3 is 0; after a score of 20
            // with budget 10, the next link needs more than 10.
            budget -= budget / 3;
            pattern = candidate;
            prevScore = score;
            continue;
        }
        const std::string groupName = pattern ? *pattern : curName;
        // A set above the limit leaves under its bare pattern, because the caller derives the next
        // minimum from that name. With a null oversize list, as in the later passes, size does not
        // matter.
        if (oversize && members.size() > kOversizeGroup) {
            NBRef<NBFileGroup> group = NBFileGroup::fileGroup();
            group->setName(groupName);
            for (auto& f : members)
                group->addFile(f);
            oversize->push_back(group);
        } else if (members.size() == 1) {
            leftovers.push_back(members.front());
        } else {
            // The ending common to all members is narrowed name by name. Grouped names lose it
            // along with the prefix, which leaves the part that tells the files apart.
            std::string suffix;
            if (byPrefix) {
                suffix = members.front()->name();
                for (size_t k = 1; k < members.size(); ++k)
                    suffix = nbnntp::commonFileSuffix(members[k]->name(), suffix);
            }
            NBRef<NBFileGroup> group = NBFileGroup::fileGroup();
            for (auto& f : members) {
                const std::string name = f->name();
                f->setGroupedName(
                    byPrefix ? nbnntp::deletingFileSuffix(nbnntp::deletingFilePrefix(name, groupName), suffix)
                             : nbnntp::deletingFileSuffix(name, groupName));
                findFileType(*f);
                group->addFile(f);
            }
            // The closing quote belongs to the prefix, so it goes before the suffix is added. The
            // grouped names above needed the pattern uncut to match it.
            std::string name = groupName;
            if (!name.empty() && name.back() == '"')
                name.pop_back();
            size_t dots = 0;
            while (dots < name.size() && name[dots] == '.')
                ++dots;
            name.erase(0, dots);
            if (byPrefix)
                name += suffix;
            group->setName(name);
            group->setFileType(majorityType(members));
            groups.push_back(group);
        }
        // The failed link's score carries over: after a 30 at level 14, the next run's first link
        // needs more than 16 as well as the minimum.
        prevScore = score;
        members.clear();
        pattern.reset();
        budget = level;
    }
}

std::vector<NBRef<NBFileGroup>> NBFileGrouper::groupFiles(std::vector<NBRef<NBFile>> files) const {
    std::stable_sort(files.begin(), files.end(), [](const NBRef<NBFile>& a, const NBRef<NBFile>& b) {
        return compareFiles(*a, *b, nullptr) < 0;
    });
    std::vector<NBRef<NBFileGroup>> groups;
    std::vector<NBRef<NBFile>> leftovers;
    std::vector<NBRef<NBFileGroup>> oversize;
    int32_t level = m_groupLevel;
    groupFiles(files, groups, m_minimumNameLength, level, true, leftovers, &oversize);

    // Each big set must now share three more alphanumerics than its name has, so 12 becomes 15.
    // The list is moved out first because the passes append to oversize while the old sets are
    // being walked.
    while (!oversize.empty()) {
        std::vector<NBRef<NBFileGroup>> taken = std::move(oversize);
        oversize.clear();
        const size_t before = groups.size();
        for (auto& big : taken)
            groupFiles(big->files(), groups, nbnntp::numberOfAlphanumerics(big->name()) + 3, level, true,
                       leftovers, &oversize);
        if (groups.size() == before) {
            // Regrouping found nothing finer: keep the big groups as they are.
            groups.insert(groups.end(), oversize.begin(), oversize.end());
            break;
        }
    }
    // With the default settings this pass asks for 3 alphanumerics at level 7. It fills a second
    // vector because it reads leftovers while adding to its own output.
    if (!leftovers.empty()) {
        std::vector<NBRef<NBFile>> again;
        groupFiles(leftovers, groups, m_minimumNameLength / 2, level / 2, true, again, nullptr);
        leftovers = std::move(again);
        level /= 2;
    }
    if (!leftovers.empty()) {
        // The suffix pass also compares neighbours only, so the files are first reordered by their
        // endings. Its minimum is a fixed 16, while level is already halved.
        std::stable_sort(
            leftovers.begin(), leftovers.end(),
            [](const NBRef<NBFile>& a, const NBRef<NBFile>& b) { return a->tailCompare(*b) < 0; });
        std::vector<NBRef<NBFile>> again;
        groupFiles(leftovers, groups, 16, level, false, again, nullptr);
        leftovers = std::move(again);
    }
    for (auto& file : leftovers) {
        findFileType(*file);
        NBRef<NBFileGroup> group = NBFileGroup::fileGroup();
        group->setName(file->name());
        group->addFile(file);
        // A lone "par2" file gives its group no type, in line with majorityType.
        group->setFileType(file->type() == "par2" ? std::string() : file->type());
        groups.push_back(group);
    }
    return groups;
}
