// SPDX-License-Identifier: MIT
#include "PAR2File.h"
#include "PAR2TestSet.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The tests build PAR2 packets in memory with PAR2TestSet, write them to a scratch folder and let
// PAR2File decode them from there. They then compare the input files, blocks, recovery blocks and
// log lines with what the packets should give. The fixture holds the folder, the captured log and
// a two-file set. The tests at the end do without the fixture: they give
// PAR2File::volFilesForBlockCount lists of named volumes and check which ones it picks for a
// wanted number of blocks.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PAR2FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink holds a pointer to this fixture, so TearDown has to replace it before m_log is
        // destroyed; a later log line would otherwise write to a dead object.
        platform::setLogSink([this](std::string_view line) { m_log.emplace_back(line); });
    }
    void TearDown() override { platform::setLogSink({}); }

    // Decodes into a fresh PAR2File and expects success even when the contents yield nothing, as
    // with the 64-byte file or the refused Main packets. EXPECT_TRUE is used because an ASSERT
    // cannot stand in a function that returns a value.
    std::shared_ptr<PAR2File> read(const Bytes& contents, const std::string& name = "set.par2") {
        const std::string path = m_folder.file(name);
        writeFile(path, contents);
        auto file = std::make_shared<PAR2File>();
        EXPECT_TRUE(file->decodeFileAtPath(path));
        return file;
    }

    bool logged(std::string_view text) const {
        for (const auto& line : m_log) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    TestFolder m_folder;
    std::vector<std::string> m_log;
    // With slices of 1024 bytes, the 3000 bytes of a.bin make three slices, the last holding 952
    // bytes, and b.bin makes exactly one.
    PAR2TestSet m_set{1024, {{"a.bin", randomBytes(3000, 1)}, {"b.bin", randomBytes(1024, 2)}}};
};

TEST_F(PAR2FileTest, ReadsIndexFile) {
    auto file = read(m_set.indexFile());
    EXPECT_EQ(file->blockSize(), 1024u);
    ASSERT_EQ(file->inputFiles().size(), 2u);
    EXPECT_EQ(file->inputFiles()[0]->name, "a.bin");
    EXPECT_EQ(file->inputFiles()[0]->fileLength, 3000u);
    // These three slices take the base exponents 1, 2 and 4, which leaves 7 for the first slice of
    // b.bin.
    ASSERT_EQ(file->inputFiles()[0]->blocks.size(), 3u);
    EXPECT_EQ(file->inputFiles()[0]->blocks[2]->length, 3000u - 2048u);
    EXPECT_EQ(file->inputFiles()[0]->blocks[2]->targetFileOffset, 2048u);
    // Base exponents run on over the files in set order.
    EXPECT_EQ(file->inputFiles()[1]->blocks[0]->constant, 7u);
    EXPECT_TRUE(file->recoveryBlocks()->empty());
    EXPECT_EQ(file->openedPARFilePaths().size(), 1u);
}

TEST_F(PAR2FileTest, UnreadableFileFails) {
    PAR2File file;
    EXPECT_FALSE(file.decodeFileAtPath(""));
    EXPECT_FALSE(file.decodeFileAtPath(m_folder.file("nope.par2")));
    EXPECT_NE(file.errorString().find("Couldn't open PAR2 file at"), std::string::npos);
}

TEST_F(PAR2FileTest, TinyFileYieldsNothing) {
    // 64 bytes are just the length of a packet header, and a run of 'P' does not contain the
    // packet magic, so the block size stays at its initial 0.
    auto file = read(Bytes(64, 'P'));
    EXPECT_TRUE(file->inputFiles().empty());
    EXPECT_EQ(file->blockSize(), 0u);
}

TEST_F(PAR2FileTest, LastPacketEndingAtEndOfFileIsRead) {
    // Nothing follows the recovery packet, so its end equals the file size. A bounds check that is
    // off by one would drop it.
    auto file = read(concat({m_set.indexFile(), m_set.recvSlicPacket(3)}));
    ASSERT_EQ(file->recoveryBlocks()->size(), 1u);
    EXPECT_EQ(file->recoveryBlocks()->front()->constant, 3u);
    EXPECT_EQ(file->recoveryBlocks()->front()->length, 1024u);
}

TEST_F(PAR2FileTest, DamagedPacketSkippedAndPacketInsideItFound) {
    // A valid packet starts inside a damaged one: the search resumes 8 bytes on.
    const Bytes inner = m_set.recvSlicPacket(5);
    // Header of a damaged packet whose length covers the inner packet.
    Bytes fake = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
    // The length field counts the header too and is stored low byte first. It reaches exactly to
    // the end of the inner packet, so a reader that trusted it after the hash failed would jump
    // over the inner packet and find no recovery block.
    const uint64_t length = 64 + inner.size();
    for (int i = 0; i < 8; ++i)
        fake.push_back(static_cast<uint8_t>(length >> (8 * i)));
    // Magic and length fill 16 bytes; the other 48, hash included, become 0xEE, so the hash cannot
    // match.
    fake.resize(64, 0xEE);
    auto file = read(concat({m_set.indexFile(), fake, inner}));
    ASSERT_EQ(file->recoveryBlocks()->size(), 1u);
    EXPECT_EQ(file->recoveryBlocks()->front()->constant, 5u);
}

TEST_F(PAR2FileTest, OtherSetSkippedAndNextPacketRead) {
    // The body is a 4-byte exponent plus a whole 1024-byte slice, so its size fits this set, while
    // the 0xAB bytes give it a foreign set ID.
    const Bytes other = m_set.packetForSet(Bytes(16, 0xAB), "RecvSlic", Bytes(1028, 1));
    auto file = read(concat({m_set.indexFile(), other, m_set.recvSlicPacket(9)}));
    ASSERT_EQ(file->recoveryBlocks()->size(), 1u);
    EXPECT_EQ(file->recoveryBlocks()->front()->constant, 9u);
}

TEST_F(PAR2FileTest, RepeatedDescriptionsKeepOneSetOfBlocks) {
    // One PAR2File decodes the index and then three volumes, so what each file brings must be
    // merged into the state left by those before it.
    auto file = read(m_set.indexFile());
    for (int v = 0; v < 3; ++v) {
        const std::string name = "set.vol" + std::to_string(v) + "+1.par2";
        writeFile(m_folder.file(name), m_set.volumeFile(static_cast<uint32_t>(v), 1));
        ASSERT_TRUE(file->decodeFileAtPath(m_folder.file(name)));
    }
    // Merging by file ID keeps two inputs with three blocks for a.bin. The recovery blocks grow by
    // one per volume (exponents 0, 1 and 2), and the paths count the index plus three volumes.
    ASSERT_EQ(file->inputFiles().size(), 2u);
    EXPECT_EQ(file->inputFiles()[0]->name, "a.bin");
    EXPECT_EQ(file->inputFiles()[0]->blocks.size(), 3u);
    EXPECT_EQ(file->recoveryBlocks()->size(), 3u);
    EXPECT_EQ(file->openedPARFilePaths().size(), 4u);
    // A duplicate exponent keeps the first block.
    writeFile(m_folder.file("dup.vol1+1.par2"), m_set.volumeFile(1, 1));
    ASSERT_TRUE(file->decodeFileAtPath(m_folder.file("dup.vol1+1.par2")));
    EXPECT_EQ(file->recoveryBlocks()->size(), 3u);
}

TEST_F(PAR2FileTest, UnicodeNameWinsInEitherOrder) {
    const std::u16string unicode = u"\u00e9t\u00e9.bin";
    // Here the Unicode name arrives before the file description, so it has to be kept until then
    // and must not be overwritten by the plain name.
    auto first = read(concat({m_set.uniFileNPacket(0, unicode), m_set.indexFile()}), "one.par2");
    // The UTF-16 name comes out as UTF-8: U+00E9 becomes the bytes C3 A9. A hex escape swallows
    // all hex digits after it, so a letter from a to f right behind one would need a split
    // literal.
    EXPECT_EQ(first->inputFiles()[0]->name, "\xc3\xa9t\xc3\xa9.bin");
    auto second = read(concat({m_set.indexFile(), m_set.uniFileNPacket(0, unicode)}), "two.par2");
    EXPECT_EQ(second->inputFiles()[0]->name, "\xc3\xa9t\xc3\xa9.bin");
}

// Packets whose fields do not hold together are skipped with a log line.
TEST_F(PAR2FileTest, UnusableFieldsAreRefused) {
    struct Case {
        const char* what;
        Bytes packet;
        const char* logText;
    };
    // Builds a Main body from an 8-byte slice size, a 4-byte file count and 16 bytes per ID. The
    // count and the number of IDs are separate arguments so that they can contradict each other.
    auto mainWith = [&](uint64_t slice, uint32_t count, size_t ids) {
        Bytes body;
        for (int i = 0; i < 8; ++i)
            body.push_back(static_cast<uint8_t>(slice >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<uint8_t>(count >> (8 * i)));
        body.resize(body.size() + 16 * ids, 0x11);
        return m_set.packet("Main", body);
    };
    // 1022 leaves a remainder of 2 when divided by 4. In the last case 1000 files would need 16000
    // bytes of IDs, but the body holds 32.
    const std::vector<Case> cases = {
        {"zero slice size", mainWith(0, 1, 1), "unusable slice size"},
        {"slice size not a multiple of 4", mainWith(1022, 1, 1), "unusable slice size"},
        {"absurd slice size", mainWith(uint64_t{1} << 40, 1, 1), "unusable slice size"},
        {"more files than IDs", mainWith(1024, 1000, 2), "holds fewer"},
    };
    for (const auto& c : cases) {
        // Three cases expect the same text, so a line left from an earlier case would let a later
        // one pass.
        m_log.clear();
        auto file = read(c.packet, std::string("case.par2"));
        EXPECT_TRUE(file->inputFiles().empty()) << c.what;
        EXPECT_TRUE(logged(c.logText)) << c.what;
    }
}

TEST_F(PAR2FileTest, MisfitRecoverySliceAndChecksumCountRefused) {
    Bytes shortSlice;
    for (int i = 0; i < 4; ++i)
        shortSlice.push_back(static_cast<uint8_t>(7 >> (8 * i)));
    // Exponent 7 is followed by 512 bytes, half a block.
    shortSlice.resize(4 + 512, 0);
    // The short slice comes before the packets that give the block size, so the size check has to
    // work in this order too.
    auto file = read(concat({m_set.packet("RecvSlic", shortSlice), m_set.indexFile()}));
    EXPECT_TRUE(file->recoveryBlocks()->empty());
    EXPECT_TRUE(logged("does not match the block size"));

    // Checksums for 3 slices while the description says 1024 bytes (1 slice).
    PAR2TestSet lying(1024, {{"a.bin", randomBytes(1024, 1)}});
    PAR2TestSet truth(1024, {{"a.bin", randomBytes(3000, 1)}});
    Bytes ifsc = truth.ifscPacket(0);
    // Rewrite the truthful IFSC into the lying set: same file ID layout, so patch the ID.
    Bytes body(ifsc.begin() + 64, ifsc.end());
    // The file ID is the first 16 bytes of the body, at 64 to 79 of the packet. Wrapping the
    // patched body with lying.packet gives it a header of the lying set, so the slice count is
    // what remains wrong.
    const Bytes lyingDesc = lying.fileDescPacket(0);
    std::copy(lyingDesc.begin() + 64, lyingDesc.begin() + 80, body.begin());
    m_log.clear();
    auto mixed = read(concat({lying.mainPacket(), lyingDesc, lying.packet("IFSC", body)}), "mixed.par2");
    ASSERT_EQ(mixed->inputFiles().size(), 1u);
    // The file stays listed, but none of the three checksums is used, not even the first.
    EXPECT_TRUE(mixed->inputFiles()[0]->blocks.empty());
    EXPECT_TRUE(logged("slice checksums for a file of 1024 bytes"));
}

// Random damage to a valid set must never crash or read out of bounds.
TEST_F(PAR2FileTest, RandomDamageNeverCrashes) {
    const Bytes good = concat({m_set.indexFile(), m_set.recvSlicPacket(0), m_set.uniFileNPacket(1, u"x")});
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % damaged.size();
            switch (rng() % 3) {
            case 0:
                damaged[at] = static_cast<uint8_t>(rng());
                break;
            case 1:
                damaged.erase(damaged.begin() + static_cast<long>(at));
                break;
            default:
                // Cuts the file at a random point; at 0 nothing is left.
                damaged.resize(at);
                break;
            }
            // Another edit would take a remainder by a size of zero.
            if (damaged.empty())
                break;
        }
        auto file = read(damaged, "fuzz.par2");
        // Three is the slice count of a.bin, the larger file, so more blocks would mean that
        // damaged data was accepted.
        for (const auto& input : file->inputFiles())
            EXPECT_LE(input->blocks.size(), 3u);
    }
}

std::shared_ptr<NBDownloadFile> volume(const std::string& name) {
    auto file = std::make_shared<NBDownloadFile>();
    file->setName(name);
    return file;
}

// A missing list and an empty one both come out as an empty vector, which is how the tables below
// write "no choice".
std::vector<std::string> names(const std::optional<NBDownloadFile::VolumeList>& list) {
    std::vector<std::string> out;
    if (list) {
        for (const auto& f : *list)
            out.push_back(f->name());
    }
    return out;
}

TEST(PAR2VolumeChoiceTest, TablesOfTheChoice) {
    // The volumes bring 8, 4, 2 and 1 blocks, 15 in all, so each need up to 15 can be met exactly.
    const NBDownloadFile::VolumeList v8421 = {volume("x.vol00+08.par2"), volume("x.vol08+04.par2"),
                                              volume("x.vol12+02.par2"), volume("x.vol14+01.par2")};
    struct Case {
        int need;
        std::vector<std::string> expected;
    };
    // The expected choice has the fewest surplus blocks, in list order: 5 is met by 4+1 rather
    // than by 8, and 16 is more than the volumes hold.
    const std::vector<Case> cases = {
        {3, {"x.vol12+02.par2", "x.vol14+01.par2"}},
        {5, {"x.vol08+04.par2", "x.vol14+01.par2"}},
        {7, {"x.vol08+04.par2", "x.vol12+02.par2", "x.vol14+01.par2"}},
        {9, {"x.vol00+08.par2", "x.vol14+01.par2"}},
        {8, {"x.vol00+08.par2"}},
        {15, {"x.vol00+08.par2", "x.vol08+04.par2", "x.vol12+02.par2", "x.vol14+01.par2"}},
        {16, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(PAR2File::volFilesForBlockCount(c.need, v8421)), c.expected) << "need " << c.need;

    // For 5 blocks the volume of 8 alone is enough; adding the 4 would fetch 12.
    const NBDownloadFile::VolumeList v84 = {volume("x.vol0+4.par2"), volume("x.vol4+8.par2")};
    EXPECT_EQ(names(PAR2File::volFilesForBlockCount(3, v84)), std::vector<std::string>{"x.vol0+4.par2"});
    EXPECT_EQ(names(PAR2File::volFilesForBlockCount(5, v84)), std::vector<std::string>{"x.vol4+8.par2"});

    // One volume of 5 beats 3+3, which would fetch 6. The mixed case shows that "VOL" and "PAR2"
    // match in capitals too.
    const NBDownloadFile::VolumeList v533 = {volume("y.vol0+5.PAR2"), volume("y.VOL5+3.par2"),
                                             volume("y.vol8+3.par2")};
    EXPECT_EQ(names(PAR2File::volFilesForBlockCount(4, v533)), std::vector<std::string>{"y.vol0+5.PAR2"});
}

TEST(PAR2VolumeChoiceTest, OverlapsFinishedAndBadNames) {
    // The second volume repeats exponents 2..3 of the first: it brings only 4..5.
    const NBDownloadFile::VolumeList overlap = {volume("x.vol0+4.par2"), volume("x.vol2+4.par2")};
    // Counted as 2 new blocks, the second volume fits the need exactly. Together the volumes hold
    // 6 distinct exponents, not 8, so a need of 7 fails.
    EXPECT_EQ(names(PAR2File::volFilesForBlockCount(2, overlap)), std::vector<std::string>{"x.vol2+4.par2"});
    EXPECT_FALSE(PAR2File::volFilesForBlockCount(7, overlap));

    // A finished volume and a failed one are both passed over, so even one block cannot be found.
    auto done = volume("x.vol0+4.par2");
    done->setIsFinished(true);
    auto failed = volume("x.vol4+4.par2");
    failed->setError(std::string("broken"));
    EXPECT_FALSE(PAR2File::volFilesForBlockCount(1, {done, failed}));
    // The first name has no volume part and the second has a minus where the plus belongs, so
    // neither gives a block count.
    EXPECT_FALSE(PAR2File::volFilesForBlockCount(1, {volume("x.par2"), volume("x.vol1-2.par2")}));
}

} // namespace
