// SPDX-License-Identifier: MIT
#include "NBDatabaseObjectID.h"
#include "NBFileGrouper.h"
#include "SubjectAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <gtest/gtest.h>

namespace {

NBRef<NBFile> fileNamed(const std::string& name, uint32_t poster) {
    NBRef<NBFile> file = NBFile::file();
    file->setName(name);
    file->setPosterid(NBDatabaseObjectID::posterID(poster, nullptr));
    return file;
}

struct Grouped {
    std::string name;
    std::vector<std::string> groupedNames;
};

std::vector<Grouped> run(const std::vector<NBRef<NBFile>>& files) {
    NBFileGrouper grouper(NBFileGrouper::kDefaultMinimumNameLength, NBFileGrouper::kDefaultGroupLevel);
    std::vector<Grouped> out;
    for (const auto& group : grouper.groupFiles(files)) {
        Grouped g{group->name(), {}};
        for (const auto& f : group->files())
            g.groupedNames.push_back(f->groupedName());
        std::sort(g.groupedNames.begin(), g.groupedNames.end());
        out.push_back(g);
    }
    return out;
}

TEST(FileGrouper, NeighboursWithASharedStem) {
    auto groups =
        run({fileNamed("Holiday 2010 - Beach 002.jpg", 1), fileNamed("Holiday 2010 - Beach 001.jpg", 1)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Holiday 2010 - Beach");
    EXPECT_EQ(groups[0].groupedNames, (std::vector<std::string>{"001.jpg", "002.jpg"}));

    groups = run({fileNamed("album (01 of 12) track.mp3", 1), fileNamed("album (02 of 12) other.mp3", 1)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "album (~ of 12)");
    EXPECT_EQ(groups[0].groupedNames, (std::vector<std::string>{"other.mp3", "track.mp3"}));
}

TEST(FileGrouper, PairsByBracketCounterPartCounterOrNothing) {
    const struct {
        std::string a, b;
        std::vector<std::string> groupNames;
        std::vector<std::string> groupedNames; // of the first group
    } cases[] = {
        {"[01/10] name", "[02/10] name", {"[~/10] name"}, {"name", "name"}},
        // The ".part" ending is cut: "my.movie." scores 7, no break to cut after.
        {"my.movie.part01.rar",
         "my.movie.part02.rar",
         {"my.movie."},
         {"my.movie.part01.rar", "my.movie.part02.rar"}},
        {"abc", "abcd", {"abc", "abcd"}, {""}},
    };
    for (const auto& c : cases) {
        auto groups = run({fileNamed(c.b, 4), fileNamed(c.a, 4)});
        std::vector<std::string> names;
        for (const auto& g : groups)
            names.push_back(g.name);
        EXPECT_EQ(names, c.groupNames) << c.a;
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(groups[0].groupedNames, c.groupedNames) << c.a;
    }
}

TEST(FileGrouper, PostersSameNamesAndLoneFiles) {
    // Different posters never join by a shared stem.
    auto groups =
        run({fileNamed("Holiday 2010 - Beach 001.jpg", 1), fileNamed("Holiday 2010 - Beach 002.jpg", 2)});
    EXPECT_EQ(groups.size(), 2u);
    // The same name always joins, whatever the posters.
    groups = run({fileNamed("same.bin", 1), fileNamed("same.bin", 2)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].groupedNames.size(), 2u);
    // A file without a partner is a group named after it.
    groups = run({fileNamed("abc", 1), fileNamed("zzzz.txt", 1)});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "abc");
}

TEST(FileGrouper, RarSetWithParityVolumesTakesTheArchiveType) {
    std::vector<NBRef<NBFile>> files;
    for (int i = 1; i <= 5; ++i)
        files.push_back(fileNamed("my.movie.part0" + std::to_string(i) + ".rar", 7));
    files.push_back(fileNamed("my.movie.vol00+01.par2", 7));
    files.push_back(fileNamed("my.movie.vol01+02.par2", 7));
    files.push_back(fileNamed("my.movie.par2", 7));
    NBFileGrouper grouper(NBFileGrouper::kDefaultMinimumNameLength, NBFileGrouper::kDefaultGroupLevel);
    auto groups = grouper.groupFiles(files);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->files().size(), 8u);
    EXPECT_EQ(groups[0]->fileType(), "rar");
}

TEST(FileGrouper, OversizedReleaseStaysOneGroup) {
    std::vector<NBRef<NBFile>> files;
    for (int i = 0; i < 1200; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "big release %04d.jpg", i);
        files.push_back(fileNamed(name, 3));
    }
    NBFileGrouper grouper(NBFileGrouper::kDefaultMinimumNameLength, NBFileGrouper::kDefaultGroupLevel);
    auto groups = grouper.groupFiles(files);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->files().size(), 1200u);
}

// A RAR set and the PAR 2.0 set made for it, posted together by one poster
// under one subject pattern. The recovery files are named after the common
// prefix of the volumes ("X.part0", "show.part"), which is longer than the
// volumes' own shared stem ("X."), and the walk meets them first.
TEST(FileGrouper, RarVolumesAndTheirRecoveryFilesPostedTogetherStayOneGroup) {
    const struct {
        std::string label;    // the subjects' text before the counter
        std::string volume;   // a volume's name before its number
        int width;            // digits of a volume number
        int volumes;          // volumes posted
        std::string recovery; // the recovery files' base name
        int recoveryVolumes;  // PAR 2.0 volume files besides the index
        std::string groupName;
    } sets[] = {
        {"RAR walk set", "test_read_format_rar5_multiarchive.part", 2, 8,
         "test_read_format_rar5_multiarchive.part0", 3,
         "RAR walk set [~ of 12] \"test_read_format_rar5_multiarchive.\" yEnc"},
        {"show", "show.part", 1, 9, "show.part", 4, "show [~ of 14] \"show.\" yEnc"},
    };
    std::mt19937 random(12);
    for (const auto& set : sets) {
        const int total = set.volumes + 1 + set.recoveryVolumes;
        std::vector<std::string> subjects;
        auto post = [&](const std::string& name, int parts) {
            subjects.push_back(set.label + " [" + std::to_string(subjects.size() + 1) + " of " +
                               std::to_string(total) + "] \"" + name + "\" yEnc (1/" + std::to_string(parts) +
                               ")");
        };
        for (int i = 1; i <= set.volumes; ++i) {
            std::string number = std::to_string(i);
            number.insert(0, static_cast<size_t>(set.width) - number.size(), '0');
            post(set.volume + number + ".rar", 1);
        }
        post(set.recovery + ".par2", 1);
        for (int v = 0; v < set.recoveryVolumes; ++v)
            post(set.recovery + ".vol" + std::to_string(v) + "+1.par2", 2);
        // All of them, and the set with its third volume missing on the server;
        // each in posting order and shuffled.
        std::vector<std::string> missing = subjects;
        missing.erase(missing.begin() + 2);
        for (const auto& posted : {subjects, missing}) {
            std::vector<std::string> shuffled = posted;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            for (const auto& order : {posted, shuffled}) {
                std::vector<NBRef<NBFile>> files;
                for (const auto& subject : order) {
                    auto info = nbnntp::analyzeSubject(subject, 400000);
                    ASSERT_TRUE(info) << subject;
                    files.push_back(fileNamed(info->name, 5));
                }
                auto groups = run(files);
                std::string seen;
                for (const auto& g : groups)
                    seen += g.name + " (" + std::to_string(g.groupedNames.size()) + " files)\n";
                EXPECT_EQ(groups.size(), 1u) << seen;
                if (groups.size() != 1)
                    continue;
                EXPECT_EQ(groups[0].name, set.groupName);
                EXPECT_EQ(groups[0].groupedNames.size(), posted.size());
            }
        }
    }
}

// Only a ".part" counter may be dropped past the level: another dropped word
// still splits, and another poster never joins.
TEST(FileGrouper, RecoveryFilesJoinVolumesOnlyAcrossAPartCounter) {
    const struct {
        std::string recovery, volume;
        uint32_t volumePoster;
        size_t groups;
    } cases[] = {
        {"Holiday.part0", "Holiday.part0", 5, 1},
        {"Holiday.extra", "Holiday.other", 5, 2},
        {"Holiday.part0", "Holiday.part0", 6, 2},
    };
    for (const auto& c : cases) {
        std::vector<NBRef<NBFile>> files;
        files.push_back(fileNamed(c.recovery + ".par2", 5));
        for (int v = 0; v < 3; ++v)
            files.push_back(fileNamed(c.recovery + ".vol" + std::to_string(v) + "+1.par2", 5));
        for (int i = 1; i <= 4; ++i)
            files.push_back(fileNamed(c.volume + std::to_string(i) + ".rar", c.volumePoster));
        EXPECT_EQ(run(files).size(), c.groups) << c.recovery << " | " << c.volume << " | " << c.volumePoster;
    }
}

} // namespace
