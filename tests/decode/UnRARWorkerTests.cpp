// SPDX-License-Identifier: MIT
#include "RAR4TestArchive.h"
#include "RARVolumeScan.h"
#include "UnRARWorker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs UnRARWorker, and once the volume scan alone, on archives built on the spot or copied from
// fixtures, and checks the status text, the reported files and what is really on disk. Tests that
// need files make their own temporary folder, put the archives in work(), extract there and
// compare through tree() and readText(). Because work() lies one level below root(), an entry that
// climbs out of it shows up in a listing of root(). The fixture tests at the end are skipped when
// the fixture folder is absent.
class RARTestFolder {
public:
    RARTestFolder() {
        // mkdtemp() needs a name ending in six X characters and writes the real name over them,
        // hence a string of our own rather than a constant.
        std::string pattern = (fs::temp_directory_path() / "nb-unrar-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_root = pattern;
        fs::create_directory(m_root / "work");
    }
    ~RARTestFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    // A copy would remove the same folder a second time, and the first destructor to run would
    // take it from under the other object.
    RARTestFolder(const RARTestFolder&) = delete;
    RARTestFolder& operator=(const RARTestFolder&) = delete;

    // The folder archives are extracted in; root() is the one above it.
    fs::path work() const { return m_root / "work"; }
    const fs::path& root() const { return m_root; }
    std::string file(const std::string& name) const { return (work() / name).string(); }

private:
    fs::path m_root;
};

std::string readText(const fs::path& path) {
    // A file that can't be opened reads as an empty string, so a check for empty contents doesn't
    // prove that the file exists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void touch(const std::string& path) {
    // One byte is no archive, so a test that finds these files as volumes shows that the names
    // alone were enough.
    std::ofstream(path, std::ios::binary) << "x";
}

// Everything below `folder`, relative, with "/" after folders and "@" after links.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> names;
    // The iterator does not follow links to folders by default, so such a link is listed once and
    // nothing behind it appears.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(folder).string();
        // The link test has to come first: is_directory() follows links and would list a link to a
        // folder as a folder.
        if (it->is_symlink())
            name += "@";
        else if (it->is_directory())
            name += "/";
        names.insert(name);
    }
    return names;
}

TEST(UnRARWorkerTest, ErrorTextsForLibraryCodes) {
    // Codes 10 to 22 have texts of their own. 9 and 99 lie on either side of that range and show
    // the fallback, which carries the number; code 21 reads "Unknown error" without one.
    const std::map<int, std::string> texts = {
        {10, "End of archive"},       {11, "Out of memory"},    {12, "Bad data"},
        {13, "Bad archive"},          {14, "Unknown format"},   {15, "Couldn't open archive"},
        {16, "Couldn't create file"}, {17, "Close error"},      {18, "Read error"},
        {19, "Write error"},          {20, "Buffer too small"}, {21, "Unknown error"},
        {22, "Missing password"},     {9, "Unknown error (9)"}, {99, "Unknown error (99)"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_EQ(UnRARWorker::stringForErrorCode(code), text) << code;
    // The prefix added here is what later tests look for at the start of a status.
    EXPECT_EQ(UnRARWorker::errorForCode(12), "UnRAR failed: Bad data");
}

TEST(UnRARWorkerTest, FindsVolumesByEitherNaming) {
    // `present` is what lies in the folder, `first` the volume asked for, `volumes` the expected
    // run in order, and `missing` the first gap, or empty when there is none.
    struct Case {
        std::vector<std::string> present;
        std::string first;
        std::vector<std::string> volumes;
        std::string missing;
    };
    std::vector<std::string> oldNames = {"big.rar"};
    // Builds the old naming past its first hundred: i = 37 gives big.r37. With big.rar in front
    // and big.s00 behind, the list has 102 names and crosses the step from .r99 to .s00.
    for (int i = 0; i < 100; ++i)
        oldNames.push_back(std::string("big.r") + char('0' + i / 10) + char('0' + i % 10));
    oldNames.push_back("big.s00");
    // A gap is reported only when a later volume is there: 01, 02, 04 name 03, while 1, 2, 3 name
    // nothing. The other cases check that another stem is left out, that part9 leads to part10,
    // that upper case is kept, and that a name ending in .part1.rar may still be followed by
    // old-style .r00.
    const std::vector<Case> cases = {
        {{"a.part1.rar", "a.part2.rar", "a.part3.rar", "b.part4.rar"},
         "a.part1.rar",
         {"a.part1.rar", "a.part2.rar", "a.part3.rar"},
         ""},
        {{"a.part01.rar", "a.part02.rar", "a.part04.rar"},
         "a.part01.rar",
         {"a.part01.rar", "a.part02.rar"},
         "a.part03.rar"},
        {{"a.part9.rar", "a.part10.rar"}, "a.part9.rar", {"a.part9.rar", "a.part10.rar"}, ""},
        {{"a.PART1.RAR", "a.PART2.RAR"}, "a.PART1.RAR", {"a.PART1.RAR", "a.PART2.RAR"}, ""},
        {{"a.rar", "a.r00", "a.r01"}, "a.rar", {"a.rar", "a.r00", "a.r01"}, ""},
        {{"a.rar", "a.r00", "a.r02"}, "a.rar", {"a.rar", "a.r00"}, "a.r01"},
        {{"a.RAR", "a.R00"}, "a.RAR", {"a.RAR", "a.R00"}, ""},
        {{"a.part1.rar", "a.part1.r00"}, "a.part1.rar", {"a.part1.rar", "a.part1.r00"}, ""},
        {{"single.rar", "other.r00"}, "single.rar", {"single.rar"}, ""},
        {oldNames, "big.rar", oldNames, ""},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        for (const std::string& name : c.present)
            touch(folder.file(name));
        UnRARWorker::VolumeSet set = UnRARWorker::volumesForArchiveAtPath(folder.file(c.first));
        std::vector<std::string> expected;
        for (const std::string& name : c.volumes)
            expected.push_back(folder.file(name));
        EXPECT_EQ(set.paths, expected) << c.first;
        // The missing volume is a full path like the others, so the folder is put in front only
        // when a name is expected; for no gap the result must be empty.
        EXPECT_EQ(set.missingVolume, c.missing.empty() ? "" : folder.file(c.missing)) << c.first;
    }
    // These paths need not exist, as only the text is worked on. The number keeps its width (09 to
    // 10), the letter moves on after 99 (.r99 to .s00) and keeps its case, and .rar leads to .r00.
    // An empty result means no next name: past .z99, for a part that is not a number, or for
    // another extension.
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.part09.rar"), "/d/x.part10.rar");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.r99"), "/d/x.s00");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.R07"), "/d/x.R08");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.z99"), "");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.r0a"), "");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.rar"), "/d/x.r00");
    EXPECT_EQ(UnRARWorker::nextVolumeName("/d/x.zip"), "");
}

TEST(UnRARWorkerTest, ExtractsFolderAndFilesWithProgress) {
    RARTestFolder folder;
    RAR4TestArchive archive;
    archive.addFolder("docs");
    archive.addFile("docs/a.txt", "first file\n");
    archive.addFile("docs/b.bin", std::string(70000, 'b'));
    archive.addFile("top.txt", "");
    archive.writeTo(folder.file("set.rar"));

    UnRARWorker worker;
    std::vector<std::string> statuses;
    std::vector<float> progress;
    // The observer gets only the key of what changed and reads the value from the worker. Every
    // key other than "status" is taken as progress here.
    worker.setObserver([&](UnRARWorker& w, std::string_view key) {
        if (key == "status")
            statuses.push_back(w.status());
        else
            progress.push_back(w.progress());
    });
    ASSERT_TRUE(worker.extractFileAtPath(folder.file("set.rar"))) << worker.status();
    // Files are reported in archive order with full paths; the folder entry "docs" is created but
    // not reported.
    EXPECT_EQ(worker.extractedFiles(),
              (std::vector<std::string>{folder.file("docs/a.txt"), folder.file("docs/b.bin"),
                                        folder.file("top.txt")}));
    EXPECT_EQ(worker.openedFiles(), std::set<std::string>{folder.file("set.rar")});
    EXPECT_EQ(readText(folder.work() / "docs/a.txt"), "first file\n");
    EXPECT_EQ(readText(folder.work() / "docs/b.bin"), std::string(70000, 'b'));
    // "first file\n" is 11 bytes; the folder and the empty top.txt add nothing to the total.
    EXPECT_EQ(worker.bytesTotal(), 11 + 70000);
    EXPECT_EQ(worker.bytesDecoded(), 11 + 70000);
    // The status shows the last part of the name only, so docs/a.txt appears as a.txt. The empty
    // file is announced too.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Extracting file a.txt", "Extracting file b.bin",
                                                  "Extracting file top.txt"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // Equal neighbours pass this check, so progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// A release as posters cut it: one file over many volumes with new numbering.
TEST(UnRARWorkerTest, ExtractsAFileSplitOverTwelveVolumes) {
    RARTestFolder folder;
    std::string data(600000, '\0');
    uint32_t seed = 7;
    // Noise from a fixed seed is the same on each run, and unsigned arithmetic wraps without
    // trouble. Unlike a run of one letter, it shows when volumes are joined in the wrong order or
    // a piece is read twice. 600000 bytes over 12 volumes make 50000 in each.
    for (char& c : data)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    const auto names =
        RAR4TestArchive::writeSplitFile(folder.work().string(), "movie", "movie.mkv", data, 12);
    // Has to stop the test on failure, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "movie.part01.rar");
    EXPECT_EQ(names.back(), "movie.part12.rar");

    // The volumes are what the reference tool reads too, when it is here.
    // system() returns a wait status, so ask the shell whether the tool exists.
    if (std::system("command -v unrar >/dev/null 2>&1") == 0) {
        // The "t" command only tests the archive and writes no movie.mkv. A file of that name left
        // here would push the worker's own output to another name and fail the checks below.
        const std::string check = "cd '" + folder.work().string() + "' && unrar t -idq movie.part01.rar";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }

    UnRARWorker worker;
    ASSERT_TRUE(worker.extractFileAtPath(folder.file("movie.part01.rar"))) << worker.status();
    EXPECT_EQ(worker.extractedFiles(), std::vector<std::string>{folder.file("movie.mkv")});
    EXPECT_EQ(worker.openedFiles().size(), 12u);
    // A plain comparison keeps a failure from printing 600000 bytes of binary data twice, as
    // EXPECT_EQ would try to.
    EXPECT_TRUE(readText(folder.work() / "movie.mkv") == data);
}

// A stored file whose bytes were damaged in a middle volume fails on its
// CRC and leaves no file behind, whichever volume holds the damage.
TEST(UnRARWorkerTest, DamageInAnyVolumeOfASplitFileFailsTheExtraction) {
    for (const char* damaged : {"movie.part01.rar", "movie.part02.rar", "movie.part03.rar"}) {
        RARTestFolder folder;
        const std::string data(30000, 'x');
        RAR4TestArchive::writeSplitFile(folder.work().string(), "movie", "movie.mkv", data, 3);
        {
            // Opening for both reading and writing keeps the existing contents. The stream sits in
            // a block of its own so that it is closed, and the change is on disk, before the
            // worker reads the volume.
            std::fstream file(folder.file(damaged), std::ios::in | std::ios::out | std::ios::binary);
            // Only the 7-byte end block follows the data, so 200 bytes before the end is 193 bytes
            // before the end of this volume's 10000 stored bytes. One 'x' becomes 'y': sizes and
            // headers stay right and only a checksum over the data can tell.
            file.seekp(-200, std::ios::end);
            file.put('y');
        }
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file("movie.part01.rar"))) << damaged;
        EXPECT_FALSE(fs::exists(folder.file("movie.mkv"))) << damaged;
    }
}

TEST(UnRARWorkerTest, RefusesEntriesThatLeaveTheFolder) {
    struct Case {
        const char* name;
        const char* linkTarget; // nullptr: a file
    };
    // "a/../x" would end up inside the folder and is refused all the same, so ".." in an entry's
    // name is enough. A link's target is judged from where the link lies: "../../x" leaves the
    // folder from d/, while another test allows "../tool" from sub/. The last case would put an
    // entry over the archive being read.
    const Case cases[] = {
        {"../x", nullptr},       {"/abs", nullptr},     {"a/../../x", nullptr},
        {"a/../x", nullptr},     {"..", nullptr},       {"link", "../x"},
        {"link", "/etc/passwd"}, {"d/link", "../../x"}, {"set.rar", nullptr},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        RAR4TestArchive archive;
        // Harmless entries stand before and after the bad one, so that the check of the tree shows
        // the whole archive being refused and not just one entry.
        archive.addFile("ok.txt", "fine");
        if (c.linkTarget)
            archive.addSymlink(c.name, c.linkTarget);
        else
            archive.addFile(c.name, "hostile");
        archive.addFile("after.txt", "later");
        archive.writeTo(folder.file("set.rar"));
        // Kept for the case in which the entry has the archive's own name: the listing would look
        // the same even if the archive had been overwritten.
        std::string before = readText(folder.file("set.rar"));

        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.rar"))) << c.name;
        // rfind() with position 0 can match only at the very start, so a result of 0 means that
        // the status begins with this text.
        EXPECT_EQ(worker.status().rfind("UnRAR failed: unsafe file name ", 0), 0u) << worker.status();
        // Refused while listing: nothing written at all, inside or outside.
        EXPECT_EQ(tree(folder.root()), (std::set<std::string>{"work/", "work/set.rar"})) << c.name;
        EXPECT_EQ(readText(folder.file("set.rar")), before);
        EXPECT_TRUE(worker.extractedFiles().empty());
    }
}

TEST(UnRARWorkerTest, LinksInsideAreMadeSpecialFilesSkippedSetIdBitsDropped) {
    RARTestFolder folder;
    RAR4TestArchive archive;
    // The leading 010 marks a regular file. 04755 adds set-user-ID to the usual program bits, and
    // 02775 below adds set-group-ID.
    archive.addFile("tool", "#!/bin/sh\n", 0104755);
    archive.addFile("shared", "group", 0102775);
    // 020000 is a character device and 010000 a named pipe. Neither may appear in the tree below,
    // yet they must not make the extraction fail.
    archive.addEntry({"device", "", 020644, 0, -1});
    archive.addEntry({"fifo", "", 010644, 0, -1});
    // From sub/ this target leads to "tool" in the extraction folder, so it is allowed. The
    // archive has no entry for sub/ itself, which must be made on the way.
    archive.addSymlink("sub/link", "../tool");
    archive.writeTo(folder.file("set.rar"));

    UnRARWorker worker;
    ASSERT_TRUE(worker.extractFileAtPath(folder.file("set.rar"))) << worker.status();
    EXPECT_EQ(tree(folder.work()), (std::set<std::string>{"set.rar", "tool", "shared", "sub/", "sub/link@"}));
    EXPECT_EQ(fs::read_symlink(folder.work() / "sub/link"), "../tool");
    // The link is on disk but not in this list, which holds regular files only.
    EXPECT_EQ(worker.extractedFiles(),
              (std::vector<std::string>{folder.file("tool"), folder.file("shared")}));
    struct stat info {};
    ASSERT_EQ(stat(folder.file("tool").c_str(), &info), 0);
    // 07000 covers set-user-ID, set-group-ID and the sticky bit. The check after it makes sure
    // that the ordinary execute bit was not lost along with them.
    EXPECT_EQ(info.st_mode & 07000, 0u);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    ASSERT_EQ(stat(folder.file("shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07000, 0u);
}

TEST(UnRARWorkerTest, NeverWritesThroughLinksAlreadyInTheFolder) {
    RARTestFolder folder;
    fs::create_directory(folder.root() / "elsewhere");
    // Lies next to work(), not in it, so it changes only if something is written through the link
    // made below.
    std::ofstream(folder.root() / "outside.txt") << "keep";
    // The target is read relative to the link's own folder, so it leads from work/ to outside.txt
    // in root().
    fs::create_symlink("../outside.txt", folder.work() / "a.txt");
    RAR4TestArchive first;
    first.addFile("a.txt", "new");
    first.writeTo(folder.file("one.rar"));
    UnRARWorker worker;
    ASSERT_TRUE(worker.extractFileAtPath(folder.file("one.rar"))) << worker.status();
    EXPECT_EQ(readText(folder.root() / "outside.txt"), "keep");
    // The link is the folder's own: it stays, and the archive's file goes beside it.
    EXPECT_EQ(fs::read_symlink(folder.work() / "a.txt"), fs::path("../outside.txt"));
    EXPECT_EQ(readText(folder.work() / "a.1.txt"), "new");
    EXPECT_EQ(worker.extractedFiles(), std::vector<std::string>{folder.file("a.1.txt")});

    // Here the link stands in the middle of an entry's path. A plain file in the place of a folder
    // makes the worker choose another folder name, as another test shows, but a link there ends
    // the extraction with an error.
    fs::create_directory_symlink("../elsewhere", folder.work() / "d");
    RAR4TestArchive second;
    second.addFile("d/f.txt", "through a link");
    second.writeTo(folder.file("two.rar"));
    UnRARWorker other;
    EXPECT_FALSE(other.extractFileAtPath(folder.file("two.rar")));
    EXPECT_EQ(other.status(), "UnRAR failed: Couldn't create file");
    // The folder behind the link has to stay empty, which shows that the failure came before
    // anything was written through it.
    EXPECT_TRUE(fs::is_empty(folder.root() / "elsewhere"));
    EXPECT_TRUE(other.extractedFiles().empty());
}

// What is already in the folder stays as it is: an entry whose name is taken
// goes to a free variant of it, and a failed extraction removes only what it
// wrote itself.
TEST(UnRARWorkerTest, EntriesWhoseNamesAreTakenGoBesideWhatIsThere) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> before;                // name -> contents; "/" ends a folder
        std::vector<std::pair<std::string, std::string>> entries; // name -> data; "/" ends a folder
        std::map<std::string, std::string> after; // every file below the folder, with its contents
        std::vector<std::string> extracted;
    };
    // The number goes before the extension, a.txt to a.1.txt, or at the end when there is none,
    // name to name.1. Existing folders are shared instead of renamed. When a plain file blocks a
    // folder, the folder becomes docs.1 and the entries below it move along, so docs/a.txt arrives
    // as docs.1/a.txt.
    const Case cases[] = {
        {"a file of the same name",
         {{"a.txt", "mine"}},
         {{"a.txt", "theirs"}},
         {{"a.txt", "mine"}, {"a.1.txt", "theirs"}},
         {"a.1.txt"}},
        {"the first free number",
         {{"a.txt", "mine"}, {"a.1.txt", "older"}},
         {{"a.txt", "theirs"}},
         {{"a.txt", "mine"}, {"a.1.txt", "older"}, {"a.2.txt", "theirs"}},
         {"a.2.txt"}},
        {"a folder merges, its files do not",
         {{"docs/", ""}, {"docs/keep.txt", "mine"}},
         {{"docs/", ""}, {"docs/keep.txt", "theirs"}, {"docs/new.txt", "new"}},
         {{"docs/keep.txt", "mine"}, {"docs/keep.1.txt", "theirs"}, {"docs/new.txt", "new"}},
         {"docs/keep.1.txt", "docs/new.txt"}},
        {"a file where a folder is wanted",
         {{"docs", "mine"}},
         {{"docs/", ""}, {"docs/a.txt", "theirs"}},
         {{"docs", "mine"}, {"docs.1/a.txt", "theirs"}},
         {"docs.1/a.txt"}},
        {"a file where an unlisted folder is wanted",
         {{"sub", "mine"}},
         {{"sub/x.txt", "theirs"}},
         {{"sub", "mine"}, {"sub.1/x.txt", "theirs"}},
         {"sub.1/x.txt"}},
        {"a folder where a file is wanted",
         {{"name/", ""}},
         {{"name", "theirs"}},
         {{"name.1", "theirs"}},
         {"name.1"}},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        // The map is sorted, so "docs/" comes before "docs/keep.txt" and the folder exists by the
        // time its file is written.
        for (const auto& [name, contents] : c.before) {
            if (name.back() == '/')
                fs::create_directories(folder.work() / name);
            else
                std::ofstream(folder.work() / name, std::ios::binary) << contents;
        }
        RAR4TestArchive archive;
        for (const auto& [name, data] : c.entries) {
            // The slash is only this table's mark for a folder; in the archive the mode and flags
            // say so, and the name goes in without it.
            if (name.back() == '/')
                archive.addFolder(name.substr(0, name.size() - 1));
            else
                archive.addFile(name, data);
        }
        archive.writeTo(folder.file("set.rar"));
        UnRARWorker worker;
        ASSERT_TRUE(worker.extractFileAtPath(folder.file("set.rar"))) << c.what << ": " << worker.status();
        std::map<std::string, std::string> after;
        // Folders and the archive itself are left out, so `after` lists plain files only and the
        // empty folder name/ of the last case does not appear in it.
        for (const std::string& name : tree(folder.work()))
            if (name.back() != '/' && name != "set.rar")
                after[name] = readText(folder.work() / name);
        EXPECT_EQ(after, c.after) << c.what;
        std::vector<std::string> extracted;
        for (const std::string& name : c.extracted)
            extracted.push_back(folder.file(name));
        EXPECT_EQ(worker.extractedFiles(), extracted) << c.what;
    }

    // A damaged archive fails without taking the file whose name it carries.
    RARTestFolder folder;
    RAR4TestArchive::writeSplitFile(folder.work().string(), "movie", "movie.mkv", std::string(30000, 'x'), 3);
    {
        std::fstream file(folder.file("movie.part02.rar"), std::ios::in | std::ios::out | std::ios::binary);
        // Each volume holds 10000 bytes of the file, so this offset falls in the stored data of
        // the middle one and not in a header.
        file.seekp(-200, std::ios::end);
        file.put('y');
    }
    // Written before the extraction, so the archive's file has to go to movie.1.mkv. The failure
    // must remove that one and leave this one as it was.
    std::ofstream(folder.file("movie.mkv"), std::ios::binary) << "mine";
    UnRARWorker damaged;
    EXPECT_FALSE(damaged.extractFileAtPath(folder.file("movie.part01.rar")));
    EXPECT_EQ(readText(folder.file("movie.mkv")), "mine");
    EXPECT_FALSE(fs::exists(folder.file("movie.1.mkv")));
}

// A download folder reached through a link is still fine to extract into.
TEST(UnRARWorkerTest, ExtractsIntoAFolderReachedThroughALink) {
    RARTestFolder folder;
    RAR4TestArchive archive;
    archive.addFile("sub/inside.txt", "through the link");
    archive.writeTo(folder.file("set.rar"));
    // The link lies in root() so that it doesn't appear among the extracted files, and it leads to
    // work(), where the archive is.
    fs::create_directory_symlink(folder.work(), folder.root() / "linked");
    const std::string linked = (folder.root() / "linked").string();
    UnRARWorker worker;
    ASSERT_TRUE(worker.extractFileAtPath(linked + "/set.rar")) << worker.status();
    // Paths are reported the way the caller gave them, through "linked", and not resolved to the
    // real folder. The last check reads the same file by its real path.
    EXPECT_EQ(worker.extractedFiles(), std::vector<std::string>{linked + "/sub/inside.txt"});
    EXPECT_EQ(worker.openedFiles(), std::set<std::string>{linked + "/set.rar"});
    EXPECT_EQ(readText(folder.work() / "sub/inside.txt"), "through the link");
}

TEST(UnRARWorkerTest, FailuresLeaveTheirTextAndNoPartialFile) {
    RARTestFolder folder;
    UnRARWorker missing;
    EXPECT_FALSE(missing.extractFileAtPath(folder.file("none.rar")));
    // This text and "Password needed" below stand alone, without the "UnRAR failed: " prefix that
    // library errors get.
    EXPECT_EQ(missing.status(), "File not found");

    RAR4TestArchive encrypted;
    encrypted.addFile("plain.txt", "plain");
    // The flag 0x04 marks the entry as encrypted; the data itself is plain text. The readable
    // plain.txt before it must not be written either, so the need for a password has to be noticed
    // before extraction begins.
    encrypted.addEntry({"secret.txt", "ciphertext", 0100644, 0x04, -1});
    encrypted.writeTo(folder.file("enc.rar"));
    UnRARWorker password;
    EXPECT_FALSE(password.extractFileAtPath(folder.file("enc.rar")));
    EXPECT_EQ(password.status(), "Password needed");
    EXPECT_FALSE(fs::exists(folder.work() / "plain.txt"));

    // A file whose stored data ends early: no file is left for it.
    RAR4TestArchive truncated;
    truncated.addFile("whole.txt", "complete");
    // The header claims 9000 stored bytes, but only 5000 follow.
    truncated.addEntry({"cut.bin", std::string(5000, 'c'), 0100644, 0, 9000});
    std::vector<uint8_t> bytes = truncated.bytes();
    // Cutting 7 bytes removes the end block, which has no fields, so the file stops right after
    // the 5000 bytes. Left in place, the block would be read as part of the claimed data.
    std::ofstream(folder.file("cut.rar"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 7));
    UnRARWorker shortData;
    EXPECT_FALSE(shortData.extractFileAtPath(folder.file("cut.rar")));
    EXPECT_EQ(shortData.status().rfind("UnRAR failed: ", 0), 0u) << shortData.status();
    EXPECT_FALSE(fs::exists(folder.work() / "cut.bin"));

    std::ofstream(folder.file("junk.rar")) << "this is not an archive at all";
    UnRARWorker junk;
    EXPECT_FALSE(junk.extractFileAtPath(folder.file("junk.rar")));
    EXPECT_EQ(junk.status(), "UnRAR failed: Couldn't open archive");
}

TEST(UnRARWorkerTest, NamesAMissingLastVolumeBeforeWriting) {
    struct Case {
        // These volumes all get the same two entries with the last one marked as split. No volume
        // after the gap exists, so the names alone can't show that one is missing; the flags
        // inside the last volume have to.
        std::vector<std::string> volumes; // each one says the set goes on
        std::string missing;
    };
    const Case cases[] = {
        {{"set.part1.rar"}, "set.part2.rar"},
        {{"old.rar"}, "old.r00"},
        {{"old.rar", "old.r00"}, "old.r01"},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        RAR4TestArchive archive;
        archive.addFile("first.txt", "complete");
        archive.addFile("split.bin", std::string(3000, 's'));
        for (const std::string& volume : c.volumes)
            archive.writeTo(folder.file(volume), true);
        // Taken after the volumes are written, so an equal tree afterwards means that not even
        // first.txt, complete in the first volume, was extracted.
        std::set<std::string> before = tree(folder.work());
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file(c.volumes[0])));
        // The status gives the bare file name, whereas volumesForArchiveAtPath() reports a missing
        // volume with its folder.
        EXPECT_EQ(worker.status(), "UnRAR failed: missing file " + c.missing);
        EXPECT_EQ(tree(folder.work()), before);
    }
}

// Volumes the scan cannot read as RAR never reach libarchive, whose volume
// switching reads freed memory on some of them.
TEST(UnRARWorkerTest, RefusesVolumesThatAreNotRAR) {
    struct Case {
        const char* what;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
    };
    RAR4TestArchive archive;
    archive.addFile("first.txt", "complete");
    archive.addFile("split.bin", std::string(3000, 's'));
    // In the first case the signature is cut in two: the first file holds "Rar!" and the second
    // begins with the three bytes that would complete it. Neither is a RAR volume by itself. The
    // other two pair a good first volume, whose last entry goes on, with a second that has no
    // signature or no bytes.
    const std::vector<Case> cases{
        {"both cut", {'R', 'a', 'r', '!'}, {0x1a, 0x07, 0x00, 0xb2, 0x00}},
        {"second not RAR", archive.bytes(true), {0x1a, 0x07, 0x00, 0xb2, 0x00}},
        {"second empty", archive.bytes(true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RARTestFolder folder;
        // The pairs hold pointers, so the byte vectors are not copied. Spelling out the type of
        // the first pair lets the second be written in plain braces.
        for (const auto& [name, bytes] : {std::pair{"set.part1.rar", &c.first}, {"set.part2.rar", &c.second}})
            std::ofstream(folder.file(name), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size()));
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.part1.rar")));
        EXPECT_EQ(worker.status(), "UnRAR failed: Couldn't open archive");
        // An empty set shows that the refusal came before any volume counted as opened, even in
        // the cases where the first one is good.
        EXPECT_TRUE(worker.openedFiles().empty());
        EXPECT_EQ(tree(folder.work()), (std::set<std::string>{"set.part1.rar", "set.part2.rar"}));
    }
}

// Links made earlier in the archive change where a later target leads: a
// target through any link of the archive is refused, whatever the order.
TEST(UnRARWorkerTest, RefusesLinksWhoseTargetGoesThroughAnotherLink) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> links;
    };
    // By its text "a/.." is the folder itself, but with "a" leading to "." it is the parent; the
    // second case turns the order round, so all links must be known before one is judged. In the
    // third, the text goes six names down and four up and seems to stay inside, yet each d/up
    // leads back to the folder, so the four steps up leave it. The last target stays inside and is
    // refused too.
    const Case cases[] = {
        {{{"a", "."}, {"b", "a/.."}}},
        {{{"b", "a/.."}, {"a", "."}}},
        {{{"d/up", ".."}, {"far", "d/up/d/up/d/up/../../../.."}}},
        {{{"d/up", ".."}, {"near", "d/up/x"}}},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        RAR4TestArchive archive;
        archive.addFile("ok.txt", "fine");
        for (const auto& [name, target] : c.links)
            archive.addSymlink(name, target);
        archive.writeTo(folder.file("set.rar"));
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.rar"))) << c.links.back().second;
        EXPECT_EQ(worker.status().rfind("UnRAR failed: unsafe file name ", 0), 0u) << worker.status();
        EXPECT_EQ(tree(folder.root()), (std::set<std::string>{"work/", "work/set.rar"}));
    }
    // A link through one already in the folder is refused too.
    RARTestFolder folder;
    // This link is on disk and not in the archive, so looking at the archive's entries alone would
    // not find it. "here/.." reads as the folder itself but leads to its parent.
    fs::create_directory_symlink(".", folder.work() / "here");
    RAR4TestArchive archive;
    archive.addSymlink("out", "here/..");
    archive.writeTo(folder.file("set.rar"));
    UnRARWorker worker;
    EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.rar")));
    // is_symlink() looks at the link itself. exists() would follow it and say nothing about the
    // link if its target were absent.
    EXPECT_FALSE(fs::is_symlink(folder.work() / "out"));
}

TEST(UnRARWorkerTest, AFailedExtractionRemovesTheLinksItMade) {
    RARTestFolder folder;
    RAR4TestArchive archive;
    archive.addFile("done.txt", "small");
    archive.addSymlink("link", "done.txt");
    archive.addSymlink("sub/link", "../done.txt");
    // 3 MiB makes the other file's 5 bytes count for almost nothing: progress can pass 0.1 only
    // after some 314000 bytes of this entry.
    archive.addFile("large.bin", std::string(3 << 20, 'L'));
    archive.writeTo(folder.file("set.rar"));
    UnRARWorker worker;
    // Cancelling from the progress notification ties the moment to the bytes handled and not to
    // the speed of the machine, so no timer is needed.
    worker.setObserver([](UnRARWorker& w, std::string_view key) {
        if (key == "progress" && w.progress() > 0.1f)
            w.cancel();
    });
    EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.rar")));
    EXPECT_EQ(worker.status(), "Cancelled");
    // Both links and the unfinished large.bin are gone, while the finished done.txt and the folder
    // sub/ stay.
    EXPECT_EQ(tree(folder.work()), (std::set<std::string>{"set.rar", "done.txt", "sub/"}));
}

// A packed size that would carry the scan's offset past 2^64 ends the scan
// instead of wrapping back to a header already read.
TEST(RARVolumeScanTest, AWrappingDataSizeEndsTheScan) {
    RARTestFolder folder;
    std::vector<uint8_t> bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // A file header of 40 bytes with 64-bit sizes: 2^64 - 40 packed bytes.
    std::vector<uint8_t> head(40, 0);
    // Offsets 0 and 1 are the CRC, left at zero; the type is at 2, the flags at 3 and 4, the
    // header size at 5 and 6, low byte first.
    head[2] = 0x74;
    head[3] = 0x00;
    head[4] = 0x81; // long block, 64-bit sizes
    head[5] = 40;
    // With 64-bit sizes the packed size is in two places: its low half at 7 to 10 and its high
    // half at 32 to 35, after the 32 bytes of the usual fields.
    for (int i : {7, 8, 9, 10, 32, 33, 34, 35})
        head[static_cast<size_t>(i)] = 0xFF;
    // The lowest byte turns the value into 0xFFFFFFFFFFFFFFD8, which is 2^64 - 40. The header
    // begins at offset 7, so 7 + 40 + (2^64 - 40) wraps to 7, the start of the same header.
    head[7] = 0xD8;
    bytes.insert(bytes.end(), head.begin(), head.end());
    std::ofstream(folder.file("wrap.rar"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    decode::RARVolumeInfo info = decode::scanRARVolume(folder.file("wrap.rar"));
    EXPECT_TRUE(info.isRAR);
    // One header means that the scan stopped there. Had it followed the wrapped offset, it would
    // have met this header again and again.
    EXPECT_EQ(info.fileHeaders.size(), 1u);
}

TEST(UnRARWorkerTest, CancelRemovesTheFileBeingWritten) {
    RARTestFolder folder;
    RAR4TestArchive archive;
    archive.addFile("done.txt", "small");
    archive.addFile("large.bin", std::string(3 << 20, 'L'));
    archive.writeTo(folder.file("set.rar"));
    UnRARWorker worker;
    worker.setObserver([](UnRARWorker& w, std::string_view key) {
        if (key == "progress" && w.progress() > 0.1f)
            w.cancel();
    });
    EXPECT_FALSE(worker.extractFileAtPath(folder.file("set.rar")));
    EXPECT_EQ(worker.status(), "Cancelled");
    // A cancelled extraction still reports the files it had finished, and they stay on disk; only
    // the one being written is removed.
    EXPECT_EQ(worker.extractedFiles(), std::vector<std::string>{folder.file("done.txt")});
    EXPECT_FALSE(fs::exists(folder.work() / "large.bin"));
}

// Cut or damaged archives end with a failure text or a correct extraction,
// never a crash, a hang or a wrong file.
TEST(UnRARWorkerTest, DamagedArchivesFailCleanly) {
    RAR4TestArchive archive;
    archive.addFolder("d");
    archive.addFile("d/one.txt", "first entry");
    archive.addFile("two.bin", std::string(300, 't'));
    const std::vector<uint8_t> whole = archive.bytes();
    std::vector<std::vector<uint8_t>> damaged;
    // Takes the first 0, 5, 10 and so on bytes, beginning with an empty file and ending short of
    // the whole archive, so cuts fall in the signature, headers and data alike.
    for (size_t length = 0; length < whole.size(); length += 5)
        damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // The fixed seed gives the same 24 damaged archives on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int variant = 0; variant < 24; ++variant) {
        std::vector<uint8_t> bytes = whole;
        for (int flips = 0; flips < 3; ++flips) {
            seed = seed * 1103515245 + 12345;
            // The offset starts at 7, which leaves the signature whole and lets the damage reach
            // the block reader. The XOR value runs from 1 to 255 and is never 0, so each step
            // really changes its byte.
            bytes[7 + (seed >> 8) % (bytes.size() - 7)] ^= static_cast<uint8_t>(1 + (seed >> 24) % 255);
        }
        damaged.push_back(bytes);
    }
    // RAR 5 signature followed by noise.
    std::vector<uint8_t> noise{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    // A fixed pattern serves as noise; the cast keeps the low byte, so i = 7 gives 270 and is
    // stored as 14.
    for (int i = 0; i < 200; ++i)
        noise.push_back(static_cast<uint8_t>(i * 37 + 11));
    damaged.push_back(noise);
    for (const std::vector<uint8_t>& bytes : damaged) {
        RARTestFolder folder;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the worker opens it.
        std::ofstream(folder.file("set.rar"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        UnRARWorker worker;
        // Success is allowed, since a change may hit something that does not matter to the data.
        // Only contents are compared and not names, because a changed byte may lie in a name.
        if (worker.extractFileAtPath(folder.file("set.rar"))) {
            for (const std::string& path : worker.extractedFiles()) {
                std::string text = readText(path);
                EXPECT_TRUE(text == "first entry" || text == std::string(300, 't')) << path;
            }
        } else {
            EXPECT_FALSE(worker.status().empty());
            // After a failure two.bin may be absent or complete, but not partly written or wrong.
            // An earlier file such as d/one.txt may remain and is not looked at.
            EXPECT_FALSE(fs::exists(folder.work() / "two.bin") &&
                         readText(folder.work() / "two.bin") != std::string(300, 't'));
        }
    }
}

// Archives made by the real program, kept beside the checkout.
fs::path fixtureFolder() {
    // The environment wins over the path set at build time. With neither, the result is an empty
    // path, which REQUIRE_FIXTURES() tests for.
    const char* source = std::getenv("NB_SOURCE_DIR");
#ifdef NB_TEST_SOURCE_DIR
    if (!source)
        source = NB_TEST_SOURCE_DIR;
#endif
    return source ? fs::path(source) / ".." / "shared" / "fixtures" / "rar" : fs::path();
}

// Copies the named fixture volumes into `folder`; false when they are absent.
bool copyFixtures(const RARTestFolder& folder, const std::string& stem,
                  const std::vector<std::string>& suffixes) {
    fs::path source = fixtureFolder();
    for (const std::string& suffix : suffixes) {
        // With an error code a missing fixture gives false instead of an exception. Copies made
        // before it stay in the temporary folder and go when that folder does.
        std::error_code error;
        fs::copy_file(source / (stem + suffix), folder.work() / (stem + suffix), error);
        if (error)
            return false;
        // copy_file() takes the permissions along, so a fixture from a read-only checkout would
        // give a read-only copy. Write permission is added for the owner without touching the
        // other bits.
        fs::permissions(folder.work() / (stem + suffix), fs::perms::owner_write, fs::perm_options::add);
    }
    return true;
}

// A macro because GTEST_SKIP() returns from the function it stands in; inside a helper it would
// end only the helper and the test would run on. The caller's semicolon completes the statement.
#define REQUIRE_FIXTURES()                                                                                   \
    if (fixtureFolder().empty() || !fs::is_directory(fixtureFolder()))                                       \
    GTEST_SKIP() << "RAR fixtures not found at $NB_SOURCE_DIR/../shared/fixtures/rar"

std::vector<std::string> partSuffixes(int count, int digits) {
    std::vector<std::string> suffixes;
    for (int i = 1; i <= count; ++i) {
        std::string number = std::to_string(i);
        // Pads with zeros to `digits`: 3 with two digits gives "03", and 10 is left as it is.
        // `digits` must be at least the length of the largest number, as the unsigned difference
        // would otherwise wrap to a huge count.
        number.insert(0, digits - number.size(), '0');
        suffixes.push_back(".part" + number + ".rar");
    }
    return suffixes;
}

TEST(UnRARWorkerFixtureTest, ExtractsEveryArchiveAsListed) {
    REQUIRE_FIXTURES();
    struct Case {
        std::string stem;
        std::vector<std::string> suffixes;
        std::map<std::string, uintmax_t> files; // path -> size
        std::set<std::string> others;           // folders "x/" and links "x@"
    };
    const std::string html = "LibarchiveAddingTest.html", html2 = "LibarchiveAddingTest2.html";
    const std::vector<Case> cases = {
        {"test_read_format_rar",
         {".rar"},
         {{"test.txt", 20}, {"testdir/test.txt", 20}},
         {"testlink@", "testdir/", "testemptydir/"}},
        {"test_read_format_rar_unicode",
         {".rar"},
         {{"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0},
          {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5},
          {"abcdefghijklmnopqrsテスト.txt", 16}},
         {"表だよ/", "表だよ/新しいフォルダ/", "表だよ/ファイル@"}},
        {"test_read_format_rar5_compressed", {".rar"}, {{"test.bin", 1200}}, {}},
        {"test_read_format_rar5_multiple_files",
         {".rar"},
         {{"test1.bin", 4096}, {"test2.bin", 4096}, {"test3.bin", 4096}, {"test4.bin", 4096}},
         {}},
        {"test_rar_multivolume_single_file", partSuffixes(3, 1), {{html, 20111}}, {}},
        {"test_rar_multivolume_uncompressed_files",
         partSuffixes(10, 2),
         {{"testdir/" + html2, 20111},
          {"testdir/testsubdir/" + html2, 20111},
          {html2, 20111},
          {"testdir/" + html, 20111},
          {"testdir/testsubdir/" + html, 20111},
          {html, 20111}},
         {"testdir/testsymlink5@", "testdir/testsymlink6@", "testsymlink@", "testsymlink2@", "testsymlink3@",
          "testsymlink4@", "testdir/", "testdir/testsubdir/", "testdir/testemptysubdir/", "testemptydir/"}},
        {"test_read_format_rar5_multiarchive",
         partSuffixes(8, 2),
         {{"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test", 144608},
          {"home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test", 365672}},
         {"home/", "home/antek/", "home/antek/temp/", "home/antek/temp/build/",
          "home/antek/temp/build/unrar5/", "home/antek/temp/build/unrar5/libarchive/",
          "home/antek/temp/build/unrar5/libarchive/bin/"}},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        ASSERT_TRUE(copyFixtures(folder, c.stem, c.suffixes)) << c.stem;
        UnRARWorker worker;
        ASSERT_TRUE(worker.extractFileAtPath(folder.file(c.stem + c.suffixes[0])))
            << c.stem << ": " << worker.status();

        // Starts with the folders and links and then gains the volumes and the files. The
        // comparison below is therefore exact: a leftover or an extra entry fails it just as a
        // missing one does.
        std::set<std::string> expectedTree = c.others;
        std::set<std::string> volumes;
        for (const std::string& suffix : c.suffixes) {
            expectedTree.insert(c.stem + suffix);
            volumes.insert(folder.file(c.stem + suffix));
        }
        // Compared as a set because the table's map is sorted by name and says nothing about the
        // order in the archive.
        std::set<std::string> extracted(worker.extractedFiles().begin(), worker.extractedFiles().end());
        std::set<std::string> expectedFiles;
        uintmax_t total = 0;
        for (const auto& [name, size] : c.files) {
            expectedTree.insert(name);
            expectedFiles.insert(folder.file(name));
            EXPECT_EQ(fs::file_size(folder.work() / name), size) << name;
            total += size;
        }
        EXPECT_EQ(tree(folder.work()), expectedTree) << c.stem;
        EXPECT_EQ(extracted, expectedFiles) << c.stem;
        EXPECT_EQ(worker.openedFiles(), volumes) << c.stem;
        // Only regular files count towards the total: the first archive has two files of 20 bytes,
        // so 40, whatever links and folders it holds.
        EXPECT_EQ(worker.bytesTotal(), static_cast<int64_t>(total)) << c.stem;
        EXPECT_FLOAT_EQ(worker.progress(), 1.0f);
    }
}

TEST(UnRARWorkerFixtureTest, EncryptedArchivesNeedAPassword) {
    REQUIRE_FIXTURES();
    // One archive of each format, as the need for a password has to be recognised in both and
    // reported with the same text.
    for (const char* stem : {"test_read_format_rar4_encrypted", "test_read_format_rar5_encrypted"}) {
        RARTestFolder folder;
        ASSERT_TRUE(copyFixtures(folder, stem, {".rar"}));
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file(std::string(stem) + ".rar")));
        EXPECT_EQ(worker.status(), "Password needed") << stem;
        // The archive is still alone in the folder, so nothing was created before the password was
        // found to be needed.
        EXPECT_EQ(tree(folder.work()), std::set<std::string>{std::string(stem) + ".rar"});
    }
}

TEST(UnRARWorkerFixtureTest, MissingVolumeIsNamedAndNothingWritten) {
    REQUIRE_FIXTURES();
    struct Case {
        std::string stem;
        std::vector<std::string> suffixes;
        // An index from 0, so 1 drops .part02.rar and 7 the last of eight. With the last one gone
        // no later name shows a gap, and the volumes themselves must tell. Index 0 is not used,
        // because the test opens the first volume that is left.
        size_t dropped;
    };
    const std::vector<Case> cases = {
        {"test_read_format_rar5_multiarchive", partSuffixes(8, 2), 1},
        {"test_read_format_rar5_multiarchive", partSuffixes(8, 2), 7},
        {"test_rar_multivolume_uncompressed_files", partSuffixes(10, 2), 4},
        {"test_rar_multivolume_uncompressed_files", partSuffixes(10, 2), 9},
        {"test_rar_multivolume_single_file", partSuffixes(3, 1), 1},
        {"test_rar_multivolume_single_file", partSuffixes(3, 1), 2},
    };
    for (const Case& c : cases) {
        RARTestFolder folder;
        std::vector<std::string> kept = c.suffixes;
        // The name is taken before the erase, which moves the later suffixes down by one.
        std::string droppedName = c.stem + kept[c.dropped];
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(c.dropped));
        ASSERT_TRUE(copyFixtures(folder, c.stem, kept));
        std::set<std::string> before = tree(folder.work());
        UnRARWorker worker;
        EXPECT_FALSE(worker.extractFileAtPath(folder.file(c.stem + kept[0])));
        EXPECT_EQ(worker.status(), "UnRAR failed: missing file " + droppedName);
        EXPECT_EQ(tree(folder.work()), before) << droppedName;
    }
}

// With a middle volume gone and the rest renamed into an unbroken run, no name
// gives the gap away and libarchive reads the split entry as a short success:
// the entry is still refused and no file is left for it.
TEST(UnRARWorkerFixtureTest, ShortEntryIsNeverWritten) {
    REQUIRE_FIXTURES();
    const std::string stem = "test_read_format_rar5_multiarchive";
    std::vector<std::string> suffixes = partSuffixes(8, 2);
    RARTestFolder folder;
    std::vector<std::string> kept = suffixes;
    // Removes .part02.rar and leaves seven volumes.
    kept.erase(kept.begin() + 1);
    ASSERT_TRUE(copyFixtures(folder, stem, kept));
    // Gives the remaining volumes the numbers 1 to 7, so that the old .part03.rar becomes
    // renamed.part02.rar. The new stem differs from the old one, so no rename can land on a volume
    // still waiting for its turn.
    for (size_t i = 0; i < kept.size(); ++i)
        fs::rename(folder.work() / (stem + kept[i]), folder.work() / ("renamed" + suffixes[i]));
    UnRARWorker worker;
    EXPECT_FALSE(worker.extractFileAtPath(folder.file("renamed.part01.rar")));
    EXPECT_EQ(worker.status().rfind("UnRAR failed: ", 0), 0u) << worker.status();
    // Folders may have been made before the failure and are let through. Anything else must be one
    // of the renamed volumes, so a short file or a link would fail here.
    for (const std::string& name : tree(folder.work()))
        EXPECT_TRUE(name.back() == '/' || name.rfind("renamed.part", 0) == 0) << name;
    EXPECT_TRUE(worker.extractedFiles().empty());
}

} // namespace
