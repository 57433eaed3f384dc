// SPDX-License-Identifier: MIT
#include "NBDatabaseObjectID.h"
#include "NBFileGrouper.h"

#include <algorithm>
#include <cstdio>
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

} // namespace
