// SPDX-License-Identifier: MIT
#include "NBDownloadFileGroup.h"
#include "NBFileGroup.h"
#include "StringEncoding.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"

#include "Log.h"

#include <gtest/gtest.h>

namespace {

// Checks transfer items and their groups: how a group derives status, progress, totals and errors
// from its files, and how it sorts them into data files, PAR 2.0 indexes with their volumes, and
// archive kinds. Fake operations supply a fixed status and rate, so nothing is transferred. Files
// are handed over with setFiles, which does the sorting and sets each file's link to its group.
// Later tests build the same items from stored files and file groups.
class FakeOperation : public NBTransferOperation {
public:
    explicit FakeOperation(NBOperationStatus status, double rate = 0) : m_status(status), m_rate(rate) {}
    int32_t status() const override { return static_cast<int32_t>(m_status); }
    double downloadRate() const override { return m_rate; }
    double uploadRate() const override { return m_rate; }

private:
    NBOperationStatus m_status;
    double m_rate;
};

// Stands in for the PAR 2.0 index item, which lives in the decoder library.
class FakeIndexFile : public NBDownloadFile {
public:
    // This answer, not the file type, makes a group treat the item as an index; a plain download
    // of type "par2" is a volume or a data file.
    bool isRecoveryIndex() const override { return true; }
    VolumeList volumeFiles() const override { return m_volumes; }
    void setVolumeFiles(VolumeList volumes) override { m_volumes = std::move(volumes); }

private:
    VolumeList m_volumes;
};

std::shared_ptr<NBDownloadFile> download(const std::string& name, const std::string& type = "bin") {
    auto f = std::make_shared<NBDownloadFile>();
    f->setName(name);
    f->setFileType(type);
    return f;
}

// Returned as the base type, as a group would hold it, so calls on it reach the fake's overrides.
std::shared_ptr<NBDownloadFile> index(const std::string& name) {
    auto f = std::make_shared<FakeIndexFile>();
    f->setName(name);
    f->setFileType("par2");
    return f;
}

// A template because the group's lists hold pointers to different item types; anything with name()
// will do.
template <typename List> std::vector<std::string> names(const List& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f->name());
    return out;
}

class TransferItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is process-wide, so TearDown has to put an empty one back for the tests that
        // follow.
        platform::setLogSink([](std::string_view) {});
    }
    void TearDown() override { platform::setLogSink({}); }
};

TEST_F(TransferItemsTest, GroupStatusRanking) {
    using S = NBOperationStatus;
    struct Case {
        std::vector<S> statuses;
        S expected;
    };
    // Read as a ranking: running beats finished, paused beats errored, errored beats finished,
    // finished beats connecting, and queued beats cancelling. Yielded on its own counts as no
    // status. In the last row the winner stands in the middle, so position in the list does not
    // decide.
    const std::vector<Case> cases = {
        {{S::Running, S::Finished}, S::Running},
        {{S::Errored, S::Paused}, S::Paused},
        {{S::Connecting, S::Finished}, S::Finished},
        {{S::Queued, S::Cancelling}, S::Queued},
        {{S::Yielded}, S::None},
        {{S::Finished, S::Errored, S::Connecting}, S::Errored},
    };
    for (const auto& c : cases) {
        NBDownloadFileGroup group;
        NBTransferGroup::FileList files;
        for (auto status : c.statuses) {
            auto f = download("f");
            f->setOperation(std::make_shared<FakeOperation>(status));
            files.push_back(f);
        }
        group.setFiles(files);
        // A file with an operation that is "par2" stays a data file; these are plain ones.
        EXPECT_EQ(group.operationStatus(), static_cast<int32_t>(c.expected));
        // The list holds a more general type, so the cast is needed to reach setOperation.
        for (auto& f : files)
            std::static_pointer_cast<NBTransferFile>(f)->setOperation(nullptr);
        group.setFiles({});
    }
}

TEST_F(TransferItemsTest, FileStatusAndDetach) {
    auto f = download("a");
    auto finished = download("b");
    finished->setIsFinished(true);
    // Finished without any operation attached; the flag alone gives this status.
    EXPECT_EQ(finished->status(), 11);
    f->setOperation(std::make_shared<FakeOperation>(NBOperationStatus::Errored));
    f->setOperation(nullptr);
    // The outcome of the last operation outlives it: after an errored one is detached, the file
    // reports 10 by itself.
    EXPECT_EQ(f->status(), 10);
    NBDownloadFileGroup group;
    finished->setIsFinished(true);
    group.setFiles({finished});
    // A group's status comes from operations, so a finished file without one adds nothing,
    // although its own status is 11.
    EXPECT_EQ(group.operationStatus(), 0);
    group.setFiles({});
}

TEST_F(TransferItemsTest, DownloadGroupSortsIndexFilesAndVolumes) {
    NBDownloadFileGroup group;
    auto data = download("movie.part1.rar");
    auto a = index("a.par2");
    auto v1 = download("a.vol00+01.par2", "par2");
    auto v2 = download("a.vol01+02.par2", "par2");
    // The volumes a.vol00+01 and a.vol01+02 share the base name "a" with the index, so they move
    // under it and leave files() and listFiles(). allFiles() still has all four, data first, then
    // the index, then its volumes.
    group.setFiles({data, a, v1, v2});
    EXPECT_EQ(names(group.files()), std::vector<std::string>{"movie.part1.rar"});
    EXPECT_EQ(names(group.listFiles()), std::vector<std::string>{"movie.part1.rar"});
    EXPECT_EQ(names(group.allFiles()),
              (std::vector<std::string>{"movie.part1.rar", "a.par2", "a.vol00+01.par2", "a.vol01+02.par2"}));
    // A volume belongs to the group even while it is listed only through its index.
    EXPECT_EQ(v1->group(), &group);

    NBDownloadFileGroup two;
    auto b = index("b.par2");
    auto aIndex = index("A.par2");
    auto av = download("a.vol0+1.par2", "par2");
    auto cv = download("c.vol0+1.par2", "par2");
    // Base names are compared without regard to case, so "A.par2" takes "a.vol0+1.par2". Nothing
    // matches "b", and the volume of "c" has no index, so it stays among the data files.
    two.setFiles({aIndex, b, av, cv});
    EXPECT_EQ(names(aIndex->volumeFiles()), std::vector<std::string>{"a.vol0+1.par2"});
    EXPECT_TRUE(b->volumeFiles().empty());
    EXPECT_EQ(names(two.files()), std::vector<std::string>{"c.vol0+1.par2"});

    NBDownloadFileGroup none;
    // Without an index in the group, a volume is kept as an ordinary data file and is not lost
    // from the list.
    none.setFiles({download("x.vol0+1.par2", "par2")});
    EXPECT_FALSE(none.par2Files());
    EXPECT_EQ(none.files().size(), 1u);

    NBDownloadFileGroup fetching;
    auto busy = download("z.par2", "par2");
    busy->setOperation(std::make_shared<FakeOperation>(NBOperationStatus::Running));
    fetching.setFiles({busy});
    EXPECT_EQ(fetching.files().size(), 1u);
    busy->setOperation(nullptr);
}

TEST_F(TransferItemsTest, RarFirstVolumes) {
    // A number only counts after ".part": "cd2.rar" and "part2.rar" are single archives and so
    // count as first. Leading zeros are accepted.
    for (const char* yes :
         {"x.rar", "x.part1.rar", "x.part01.rar", "cd2.rar", "part2.rar", "movie.part01.rar"})
        EXPECT_TRUE(NBDownloadFileGroup::isFirstRarVolume(yes)) << yes;
    // "x.part10.rar" starts like part 1, so the whole number has to be compared.
    for (const char* no : {"x.part2.rar", "x.part10.rar", "movie.rar.001", "x.zip"})
        EXPECT_FALSE(NBDownloadFileGroup::isFirstRarVolume(no)) << no;
    NBDownloadFileGroup group;
    auto rar = download("m");
    // The file kind is taken from the path, in any letter case; the name "m" has no extension to
    // go by.
    rar->setPath("/tmp/Movie.Part01.RAR");
    auto split = download("s");
    split->setPath("/tmp/movie.rar.001");
    group.setFiles({rar, split});
    ASSERT_TRUE(group.rarFiles());
    EXPECT_EQ(group.rarFiles()->size(), 1u);
    ASSERT_TRUE(group.splitFiles());
    EXPECT_EQ(group.splitFiles()->front(), split);
    EXPECT_FALSE(group.zipFiles());
}

TEST_F(TransferItemsTest, TheFileARepairWroteIsFoundByPathNameOrANameTail) {
    // Its name differs from its path, so the file called written can be found by path alone, while
    // queued has just a name. The remaining two are for matching by the end of a name.
    NBDownloadFileGroup group;
    auto written = download("a.bin");
    written->setPath("/d/show_a.bin");
    written->setIsFinished(true);
    auto queued = download("show_b.bin");
    auto tail = download("c.bin");
    auto other = download("part1.rar");
    auto twin1 = download("x.rar");
    auto twin2 = download("x.rar");
    group.setFiles({written, queued, tail, other});
    struct Case {
        const char* path;
        std::shared_ptr<NBDownloadFile> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"/d/show_a.bin", written}, // where it was written
             {"/d/show_b.bin", queued},  // the name it was queued under
             {"/d/show_c.bin", tail},    // its name in the group after a separator
             {"/d/show c.bin", tail},
             {"/d/showc.bin", nullptr},     // no separator before the tail
             {"/d/big.part1.rar", nullptr}, // "." is part of a name
             {"/d/xpart1.rar", nullptr},
             {"/d/c.bin.tmp", nullptr},
         })
        EXPECT_EQ(group.listFileRepairedBy(c.path), c.expected) << c.path;
    // A tail is only taken from a file not fetched, and only when it is the only fit.
    tail->setIsFinished(true);
    EXPECT_EQ(group.listFileRepairedBy("/d/show_c.bin"), nullptr);
    NBDownloadFileGroup twins;
    // "a_x.rar" ends in "_x.rar" and fits both twins equally, so neither is returned.
    twins.setFiles({twin1, twin2});
    EXPECT_EQ(twins.listFileRepairedBy("/d/a_x.rar"), nullptr);
}

TEST_F(TransferItemsTest, GroupFlagsAndTotals) {
    NBDownloadFileGroup group;
    // An empty group must not count as paused, although no file in it contradicts that.
    EXPECT_FALSE(group.isPaused());
    auto cancelled = download("a");
    cancelled->setIsCancelled(true);
    auto errored = download("b");
    errored->setError(std::string("failed"));
    errored->setBytesTotal(100);
    // More bytes than announced raise the total from 100 to 150, so progress cannot pass 1.
    errored->setBytesTransferred(150);
    EXPECT_EQ(errored->bytesTotal(), 150);
    group.setFiles({cancelled, errored});
    group.setClearedBytes(10);
    // Cancelled and errored files are done as far as the group is concerned.
    EXPECT_TRUE(group.isFinished());
    EXPECT_EQ(group.progress(), 1.0f);
    // 150 from the errored file, nothing from the cancelled one, plus the 10 cleared bytes.
    EXPECT_EQ(group.bytesTotal(), 160);
    EXPECT_EQ(group.error(), std::optional<std::string>("failed"));
    // Until now the group passed on its file's error; one of its own takes precedence.
    group.setError(std::string("own"));
    EXPECT_EQ(group.error(), std::optional<std::string>("own"));
}

TEST_F(TransferItemsTest, MoveListFilesNotifies) {
    NBDownloadFileGroup group;
    auto a = download("a"), b = download("b"), c = download("c");
    group.setFiles({a, b, c});
    int notes = 0;
    group.setChangeObserver([&](NBTransferObject&, std::string_view key, bool) {
        EXPECT_EQ(key, "listFiles");
        ++notes;
    });
    group.moveListFilesToTop({a});
    EXPECT_EQ(names(group.listFiles()), (std::vector<std::string>{"a", "b", "c"}));
    // One move gives two notices, and does so even here, where "a" was already on top and the
    // order did not change.
    EXPECT_EQ(notes, 2);
    // Moved files keep their order among themselves: a, b, c becomes c, a, b.
    group.moveListFilesToBottom({a, b});
    EXPECT_EQ(names(group.listFiles()), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(TransferItemsTest, UploadItems) {
    NBUploadFile file;
    file.setBytesTransferred(10);
    // With no total known, progress is 0 and nothing is divided by zero.
    EXPECT_EQ(file.progress(), 0.0f);
    file.setBytesTotal(40);
    file.setBytesTransferred(10);
    EXPECT_FLOAT_EQ(file.progress(), 0.25f);

    NBUploadFileGroup empty;
    // An upload group without files counts as complete, not as waiting.
    EXPECT_TRUE(empty.isFinished());
    EXPECT_EQ(empty.progress(), 1.0f);
    empty.setError(std::string("own"));
    // Unlike a download group, an upload group does not report an error set on itself.
    EXPECT_FALSE(empty.error());
}

NBRef<NBFile> storedFile(const std::string& name, const std::string& type, int64_t size) {
    auto file = NBFile::file();
    file->setName(name);
    file->setType(type);
    file->setSizeBytes(size);
    // The second slot has no article, which lets the tests check that gaps survive.
    file->setParts({NBFilePart("a@b", 10, 1, 100), std::nullopt});
    return file;
}

TEST_F(TransferItemsTest, ItemsFromStoredFilesAndGroups) {
    // "caf\xe9" in Latin-1 storage is "café" in UTF-8 when the group's encoding is UTF-8.
    auto file = storedFile("caf\xc3\x83\xc2\xa9.bin", "bin", 1234);
    // The stored characters U+00C3 and U+00A9 turn back into the bytes C3 A9, which read as UTF-8
    // are the single letter é.
    auto item = NBDownloadFile::downloadFileWithFile(*file, platform::UTF8StringEncoding);
    EXPECT_EQ(item->name(), "caf\xc3\xa9.bin");
    EXPECT_EQ(item->bytesTotal(), 1234);
    ASSERT_EQ(item->parts().size(), 2u);
    EXPECT_TRUE(item->parts()[0]);
    // The gap keeps its place, so the position of later parts does not shift.
    EXPECT_FALSE(item->parts()[1]);
    // Encoding 0 leaves the name as stored.
    EXPECT_EQ(NBDownloadFile::downloadFileWithFile(*file, 0)->name(), "caf\xc3\x83\xc2\xa9.bin");

    auto group = NBFileGroup::fileGroup();
    group->setName("post");
    group->setFiles(std::vector<NBRef<NBFile>>{storedFile("a.rar", "rar", 10),
                                               storedFile("a.par2", "par2", 1),
                                               storedFile("a.vol0+1.par2", "par2", 5)});
    // The caller supplies the function that makes index items, so this code can build a group
    // without knowing the decoder's class. Here it serves "a.par2", which then takes the volume.
    auto made = NBDownloadFileGroup::downloadFileGroupWithFileGroup(
        *group, std::nullopt, 0, [] { return std::make_shared<FakeIndexFile>(); });
    EXPECT_EQ(names(made->files()), std::vector<std::string>{"a.rar"});
    ASSERT_TRUE(made->par2Files());
    ASSERT_EQ(made->par2Files()->size(), 1u);
    EXPECT_EQ(names(made->par2Files()->front()->volumeFiles()), std::vector<std::string>{"a.vol0+1.par2"});
    EXPECT_EQ(made->allFiles().size(), 3u);
    made->setFiles({});
}

} // namespace
