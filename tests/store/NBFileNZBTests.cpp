// SPDX-License-Identifier: MIT
// NZB export and import: the written form (checked by xmllint against the
// NZB 1.0 document type), reading back into the same files and parts, names
// from subjects, grouping, and hostile documents.
#include "NBDatabaseObjectID.h"
#include "NBDownloadFileGroup.h"
#include "NBFileNZB.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "TestFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Handed to xmllint from a local file, so validation needs no network. It requires groups before
// segments and at least one group per file, while a segments element may be empty.
constexpr const char kDTD[] = R"(<!ELEMENT nzb (head?, file*)>
<!ATTLIST nzb xmlns CDATA #FIXED "http://www.newzbin.com/DTD/2003/nzb">
<!ELEMENT head (meta*)>
<!ELEMENT meta (#PCDATA)>
<!ATTLIST meta type CDATA #REQUIRED>
<!ELEMENT file (groups, segments)>
<!ATTLIST file poster CDATA #REQUIRED date CDATA #REQUIRED subject CDATA #REQUIRED>
<!ELEMENT groups (group+)>
<!ELEMENT group (#PCDATA)>
<!ELEMENT segments (segment*)>
<!ELEMENT segment (#PCDATA)>
<!ATTLIST segment bytes CDATA #REQUIRED number CDATA #REQUIRED>
)";

// Holds the posters made by storedFile until the program ends. Without it they would be destroyed
// when storedFile returns, and a file could no longer reach its poster's name through the
// identifier.
std::vector<NBRef<NBPoster>> s_posters;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is complete on disk
// before another program reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::shared_ptr<NBNewsgroup> group(const std::string& name) {
    auto g = NBNewsgroup::newsgroup();
    g->setName(name);
    return g;
}

// Builds a file as if it came from the database, with row id 7 and a linked poster. An empty slot
// in parts stands for a part that has not been found.
NBRef<NBFile> storedFile(const std::string& name, const std::shared_ptr<NBNewsgroup>& newsgroup,
                         std::vector<NBFile::Slot> parts, const std::string& poster = "Poster") {
    NBRef<NBFile> file = NBFile::file();
    file->setName(name);
    file->setObjectid(NBDatabaseObjectID::fileID(7, newsgroup));
    // The fraction shows that the exported date is written in whole seconds: 1700000000.4 becomes
    // "1700000000".
    file->setPostDate(1700000000.4);
    NBRef<NBPoster> p = NBPoster::poster();
    p->setName(poster);
    NBRef<NBDatabaseObjectID> posterID = NBDatabaseObjectID::posterID(3, newsgroup);
    p->setObjectid(posterID);
    file->setPosterid(posterID);
    file->setParts(std::move(parts));
    s_posters.push_back(p); // the identifier does not own its object
    return file;
}

// The declared encoding decides how raw bytes are read: a single byte E9 in a subject means é
// here, while in a UTF-8 document it would be an error.
std::string nzbDocument(const std::string& files) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<nzb "
           "xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" +
           files + "</nzb>\n";
}

// The arguments are inserted without escaping. Callers therefore write entities such as &quot;
// themselves, and can also place malformed values in the document.
std::string fileElement(const std::string& subject, const std::string& segments,
                        const std::string& groups = "<group>alt.binaries.test</group>") {
    return "<file poster=\"p\" date=\"1\" subject=\"" + subject + "\"><groups>" + groups +
           "</groups><segments>" + segments + "</segments></file>\n";
}

} // namespace

TEST(NBFileNZB, WritesTheDocumentAndValidates) {
    nbtest::TestFolder folder;
    auto ng = group("alt.binaries.a&b");
    // Covers three things at once: characters that need escaping, a gap at part 2, and a
    // Message-ID stored with angle brackets, which the written segment leaves out. The subject
    // ends in (1/3) because the empty slot still counts towards the total.
    auto file = storedFile("caf\xc3\xa9 & co.bin", ng,
                           {NBFilePart("one@example.test", 1, 1, 100), std::nullopt,
                            NBFilePart("<three@example.test>", 3, 3, 50)});
    std::string path = folder.file("out.nzb");
    ASSERT_TRUE(NBFileNZB::createNZBAtPath(path, {file}));
    std::string text = readFile(path);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<!DOCTYPE nzb PUBLIC", 0), 0u);
    EXPECT_NE(
        text.find(
            "  <file poster=\"Poster\" date=\"1700000000\" subject=\"caf&#xe9; &amp; co.bin (1/3)\">\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("      <group>alt.binaries.a&amp;b</group>\n"), std::string::npos);
    EXPECT_NE(text.find("      <segment bytes=\"100\" number=\"1\">one@example.test</segment>\n"),
              std::string::npos);
    EXPECT_NE(text.find("      <segment bytes=\"50\" number=\"3\">three@example.test</segment>\n"),
              std::string::npos);
    // The missing part gets no segment, and part 3 keeps its number instead of moving up to 2.
    EXPECT_EQ(text.find("number=\"2\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "</nzb>\n");
    // Anything beyond ASCII must be written as a character reference, such as &#xe9;, so the bytes
    // read the same whatever encoding a reader assumes.
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80);

    // xmllint is optional. The text checks above have already run by now, so a machine without it
    // skips the validation alone.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint not installed";
    writeFile(folder.file("nzb.dtd"), kDTD);
    std::string command = "xmllint --noout --nonet --dtdvalid '" + folder.file("nzb.dtd") + "' '" + path +
                          "' 2>'" + folder.file("lint.txt") + "'";
    // A non-zero exit status fails the test, and the saved xmllint messages are printed as the
    // reason.
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(folder.file("lint.txt"));
}

// Writes three files and reads them back in the same order. Names, Message-IDs, part numbers and
// sizes must survive; the second value of each part is not in the document and comes back as 0.
TEST(NBFileNZB, ExportImportKeepsFilesAndParts) {
    nbtest::TestFolder folder;
    auto ng = group("alt.binaries.test");
    std::vector<NBRef<NBFile>> files;
    files.push_back(
        storedFile("pics.part01.rar", ng, {NBFilePart("a1@x", 1, 1, 1000), NBFilePart("a2@x", 2, 2, 999)}));
    files.push_back(storedFile("pics.part02.rar", ng, {NBFilePart("b1@x", 5, 1, 10)}));
    files.push_back(storedFile("caf\xc3\xa9 & co.rar", ng, {NBFilePart("c1@x", 9, 1, 7)}));
    std::string path = folder.file("My Set.nzb");
    ASSERT_TRUE(NBFileNZB::createNZBAtPath(path, files));

    std::string error;
    NBRef<NBFileGroup> back = NBFileNZB::fileGroupWithNZBAtPath(path, nullptr, error);
    ASSERT_TRUE(back) << error;
    auto read = back->files();
    ASSERT_EQ(read.size(), files.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]->name(), files[i]->name());
        std::vector<NBFilePart> want;
        // Each slot is dereferenced unchecked, which holds because these files were built without
        // empty slots.
        for (const auto& slot : files[i]->parts())
            want.emplace_back(slot->messageid(), 0, slot->partNumber(), slot->sizeBytes());
        std::vector<NBFilePart> got;
        for (const auto& slot : read[i]->parts())
            got.push_back(*slot);
        EXPECT_EQ(got, want);
        EXPECT_EQ(read[i]->newsgroup()->name(), "alt.binaries.test");
        // An imported file has no database row yet, so its row id is 0, not the 7 that storedFile
        // gave the original.
        EXPECT_EQ(read[i]->rowid(), 0u);
    }
    EXPECT_EQ(read[0]->sizeBytes(), 1999);
    EXPECT_EQ(back->fileType(), "rar");
}

// The names share "pics.part0", but the prefix stops before the number so that its digits stay
// together. The group is therefore named after "pics.part", and the files keep "01.rar" and
// "02.rar" rather than "1.rar" and "2.rar". The name passed in, "set", goes in front.
TEST(NBFileNZB, GroupNameAndGroupedNamesFromTheCommonPrefix) {
    std::string error;
    auto g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("pics.part01.rar", "<segment bytes=\"1\" number=\"1\">a@b</segment>") +
                    fileElement("pics.part02.rar", "<segment bytes=\"1\" number=\"1\">c@d</segment>")),
        "set", nullptr, error);
    ASSERT_TRUE(g) << error;
    EXPECT_EQ(g->name(), "set - pics.part");
    EXPECT_EQ(g->files()[0]->groupedName(), "01.rar");
    EXPECT_EQ(g->files()[1]->groupedName(), "02.rar");
}

namespace {

// Stands in for the PAR 2.0 index item, which lives in the decoder library.
class NZBIndexFile : public NBDownloadFile {
public:
    // Answering true marks this item as the one that holds the recovery volumes, which the
    // download group then lists apart from its ordinary files.
    bool isRecoveryIndex() const override { return true; }
    VolumeList volumeFiles() const override { return m_volumes; }
    void setVolumeFiles(VolumeList volumes) override { m_volumes = std::move(volumes); }

private:
    VolumeList m_volumes;
};

std::vector<std::string> namesOf(const NBTransferGroup::FileList& files) {
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f->name());
    return names;
}

} // namespace

// A release read from an NZB downloads as its files are named: the index
// file holds the set's recovery volumes, which wait until a repair needs
// them, and only the archives and the index file are fetched.
TEST(NBFileNZB, ADownloadItemKeepsTheWholeNamesAndTheVolumesUnderTheirIndexFile) {
    std::string error;
    std::string files;
    for (const char* name : {"movie.par2", "movie.part01.rar", "movie.part02.rar", "movie.vol000+064.par2",
                             "movie.vol064+128.par2"})
        files += fileElement(std::string("release - &quot;") + name + "&quot; yEnc (1/1)",
                             "<segment bytes=\"1\" number=\"1\">" + std::string(name) + "@x</segment>");
    auto g = NBFileNZB::fileGroupWithNZBData(nzbDocument(files), "movie", nullptr, error);
    ASSERT_TRUE(g) << error;
    // The caller supplies a function that makes the index item, so the NZB code needs no knowledge
    // of its concrete type. Several files give a download group, which the cast confirms; the
    // one-file document below gives a plain download file.
    auto item = std::dynamic_pointer_cast<NBDownloadFileGroup>(NBFileNZB::downloadItem(
        *g, [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<NZBIndexFile>()); }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "movie - movie");
    EXPECT_EQ(namesOf(item->files()), (std::vector<std::string>{"movie.part01.rar", "movie.part02.rar"}));
    // The volumes and the index file must stay out of the listed files as well, not just out of
    // those to be fetched.
    EXPECT_EQ(namesOf(item->listFiles()), namesOf(item->files()));
    auto index = item->par2Files();
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 1u);
    EXPECT_EQ(index->front()->name(), "movie.par2");
    std::vector<std::string> volumes;
    for (const auto& v : index->front()->volumeFiles())
        volumes.push_back(v->name());
    EXPECT_EQ(volumes, (std::vector<std::string>{"movie.vol000+064.par2", "movie.vol064+128.par2"}));

    // A document of one file downloads that file under its whole name.
    auto one = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("x - &quot;holiday.part01.rar&quot; yEnc (1/1)",
                                "<segment bytes=\"1\" number=\"1\">a@b</segment>")),
        "holiday", nullptr, error);
    ASSERT_TRUE(one) << error;
    // The document has no index file, so an empty function is enough here.
    auto single = std::dynamic_pointer_cast<NBDownloadFile>(NBFileNZB::downloadItem(*one, {}));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->name(), "holiday.part01.rar");
}

TEST(NBFileNZB, NamesFromSubjects) {
    // A numeric part counter such as (1/12) is cut off, while (x/12) stays because it is not a
    // number. Quoted text replaces the whole subject for "longer name.rar" but not for "short".
    // Slashes become colons, and a bare ".." gets an underscore in front, so a subject cannot name
    // another folder.
    struct Case {
        const char* subject;
        const char* name;
    } cases[] = {
        {"[1/2] - &quot;short&quot; yEnc", "[1:2] - \"short\" yEnc"},
        {"plain name.bin (1/12)", "plain name.bin"},
        {"plain name.bin (x/12)", "plain name.bin (x:12)"},
        {"[1/2] - &quot;longer name.rar&quot; yEnc (1/5)", "longer name.rar"},
        {"&quot;../../etc/passwd&quot; yEnc", "..:..:etc:passwd"},
        {"..", "_.."},
    };
    for (const Case& c : cases) {
        std::string error;
        auto g = NBFileNZB::fileGroupWithNZBData(
            nzbDocument(fileElement(c.subject, "<segment bytes=\"1\" number=\"1\">a@b</segment>")), "n",
            nullptr, error);
        ASSERT_TRUE(g) << error;
        ASSERT_EQ(g->files().size(), 1u);
        EXPECT_EQ(g->files()[0]->name(), c.name) << c.subject;
        EXPECT_EQ(g->files()[0]->name().find('/'), std::string::npos);
    }
}

// The single byte E9 must come back as the two UTF-8 bytes C3 A9, since names are held as UTF-8
// once read.
TEST(NBFileNZB, Latin1DocumentsAreRead) {
    std::string error;
    auto g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("caf\xe9.bin", "<segment bytes=\"1\" number=\"1\">a@b</segment>")), "n",
        nullptr, error);
    ASSERT_TRUE(g) << error;
    EXPECT_EQ(g->files()[0]->name(), "caf\xc3\xa9.bin");
}

// The segments arrive as 3, 1, 3, 2 and come out as 1, 2, 3. The second number 3 is ignored, so
// the size is 10 + 20 + 30 = 60; had the later one won, it would be 129.
TEST(NBFileNZB, SegmentsSortedFirstNumberWins) {
    std::string error;
    auto g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("f.bin", "<segment bytes=\"30\" number=\"3\">c@x</segment>"
                                         "<segment bytes=\"10\" number=\"1\">a@x</segment>"
                                         "<segment bytes=\"99\" number=\"3\">dup@x</segment>"
                                         "<segment bytes=\"20\" number=\"2\">b@x</segment>")),
        "n", nullptr, error);
    ASSERT_TRUE(g) << error;
    auto parts = g->files()[0]->parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->messageid(), "a@x");
    EXPECT_EQ(parts[1]->messageid(), "b@x");
    EXPECT_EQ(parts[2]->messageid(), "c@x");
    EXPECT_EQ(g->files()[0]->sizeBytes(), 60);
}

// A document without an nzb root gets a fixed message, and malformed XML gets one that starts with
// the line number. A file that cannot be read returns null and leaves the caller's error text as
// it was.
TEST(NBFileNZB, DocumentErrors) {
    std::string error;
    EXPECT_FALSE(NBFileNZB::fileGroupWithNZBData("<?xml version=\"1.0\"?><other/>", "n", nullptr, error));
    EXPECT_EQ(error, "file has no nzb data");
    error.clear();
    EXPECT_FALSE(NBFileNZB::fileGroupWithNZBData("<nzb><file></nzb>", "n", nullptr, error));
    EXPECT_EQ(error.rfind("Line 1: ", 0), 0u) << error;
    // A known text is set first, so the check can tell an untouched string from one that was
    // cleared or overwritten.
    error = "untouched";
    EXPECT_FALSE(NBFileNZB::fileGroupWithNZBAtPath("/nonexistent/x.nzb", nullptr, error));
    EXPECT_EQ(error, "untouched");
}

TEST(NBFileNZB, HostileDocumentsAreRefusedOrNeutralised) {
    std::string error;
    // An external entity is never resolved: the document is refused.
    std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE nzb [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
        "<nzb>" +
        fileElement("&x;", "<segment bytes=\"1\" number=\"1\">a@b</segment>") + "</nzb>";
    // The subject refers to the external entity, so reading the document would need its contents.
    // The whole document is refused, with an error, instead of being read with an empty subject.
    EXPECT_FALSE(NBFileNZB::fileGroupWithNZBData(external, "n", nullptr, error));
    EXPECT_FALSE(error.empty());

    // Message-IDs with line breaks, spaces or brackets, and unusable numbers, are dropped.
    auto g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("f.bin", "<segment bytes=\"1\" number=\"1\">a@b&#13;&#10;QUIT</segment>"
                                         "<segment bytes=\"1\" number=\"2\">a b@c</segment>"
                                         "<segment bytes=\"1\" number=\"3\">x&lt;y@c</segment>"
                                         "<segment bytes=\"1\" number=\"0\">zero@c</segment>"
                                         "<segment bytes=\"-5\" number=\"4\">neg@c</segment>"
                                         "<segment bytes=\"7\" number=\"5\"> &lt;good@c&gt; </segment>")),
        "n", nullptr, error);
    ASSERT_TRUE(g) << error;
    // Of six segments just number 5 remains. Its surrounding spaces and angle brackets are trimmed
    // rather than counted as faults, and the dropped numbers before it leave no empty slots, so it
    // sits at index 0.
    auto parts = g->files()[0]->parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->messageid(), "good@c");

    // A file whose only newsgroup cannot be used is left out; a good second name is used.
    g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("bad.bin", "<segment bytes=\"1\" number=\"1\">a@b</segment>",
                                "<group>alt.a&#10;GROUP x</group>") +
                    fileElement("good.bin", "<segment bytes=\"1\" number=\"1\">a@b</segment>",
                                "<group>a b</group><group>alt.good</group>")),
        "n", nullptr, error);
    ASSERT_TRUE(g) << error;
    // Both files have a valid segment, so the newsgroup alone decides. "alt.a" followed by a line
    // break is unusable and leaves bad.bin with no group, while good.bin skips "a b" and takes its
    // second name.
    ASSERT_EQ(g->files().size(), 1u);
    EXPECT_EQ(g->files()[0]->name(), "good.bin");
    EXPECT_EQ(g->files()[0]->newsgroup()->name(), "alt.good");
}

TEST(NBFileNZB, KnownNewsgroupsAreLookedUp) {
    auto known = group("alt.known");
    std::string error;
    // The lookup returns null for alt.unknown, so the known group is chosen although it is listed
    // second.
    auto g = NBFileNZB::fileGroupWithNZBData(
        nzbDocument(fileElement("f.bin", "<segment bytes=\"1\" number=\"1\">a@b</segment>",
                                "<group>alt.unknown</group><group>alt.known</group>")),
        "n", nullptr, error, [&](const std::string& name) { return name == "alt.known" ? known : nullptr; });
    ASSERT_TRUE(g);
    // Compares the pointers: the file must refer to the very object the lookup returned, not to a
    // new newsgroup with the same name.
    EXPECT_EQ(g->files()[0]->newsgroup(), known);
}
