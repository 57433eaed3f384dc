// SPDX-License-Identifier: MIT
// Writes the binary seeds of the fuzz programs into one folder per program
// (nb_fuzz_seeds OUT): articles made with the decoder tests' encoders, PAR 2.0
// sets and RAR 4 archives made with the tests' builders, and keyed archives
// of the engine's archived types. Text seeds are kept as files under
// fuzz/seeds/ instead. Exits non-zero when a folder cannot be written.
#include "BinHexDecoder.h"
#include "DecoderTestSupport.h"
#include "KeyedArchiver.h"
#include "NBDatabaseObjectID.h"
#include "NBNewsgroup.h"
#include "NBPostMessage.h"
#include "NBStyledText.h"
#include "PAR2TestSet.h"
#include "RAR4TestArchive.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// main sets this once, before the first seed is written; seed() puts each program's folder below
// it.
fs::path s_out;
// Once set this stays set: one failed write is enough for main to return 1, even when later seeds
// are written well.
bool s_failed = false;

// Writes one seed as s_out/target/name, replacing a file already there. The bytes go out as they
// are, zero bytes included, since the length comes from the string's size.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = s_out / target;
    std::error_code error;
    // The error code form keeps a failure from throwing. The code itself is not read, because a
    // folder that could not be made shows as a file that does not open, which the stream check
    // below catches.
    fs::create_directories(folder, error);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        s_failed = true;
}

std::string str(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void decoderSeeds() {
    // This byte leads all seeds here but "yenc-restart", which builds its own: 6 << 5 is 192, and
    // 192 | 7 is 199, so the low five bits still hold 7 and the top three hold 6.
    const std::string setup(1, '\x07');
    decodetest::YEncPostOptions options;
    options.parts = 3;
    std::string post;
    // The separator goes between articles: post is empty at the first one, so nothing is put
    // before it.
    for (const std::string& article : decodetest::yencPost(decodetest::randomBytes(700, 1), options))
        post += (post.empty() ? "" : "\x1e\n") + article;
    seed("decoder", "yenc-3-parts", setup + post);
    // The same options object is changed and used again, so any field not set here keeps its value
    // from the first seed.
    options.parts = 1;
    options.withTotal = false;
    seed("decoder", "yenc-single", setup + decodetest::yencPost(decodetest::randomBytes(300, 2), options)[0]);
    seed("decoder", "yenc-restart",
         std::string(1, static_cast<char>(6 << 5 | 7)) +
             decodetest::yencLines(decodetest::randomBytes(200, 3).data(), 200));

    // The empty line ends the headers; the marker sentence and the encoded lines are the body.
    std::string binhex = setup + "Subject: binhex\n\n(This file must be converted with BinHex 4.0)\n";
    for (const std::string& line :
         decodetest::binhexLines("mac.txt", decodetest::asBytes("data fork"), decodetest::asBytes("rsrc")))
        binhex += line + "\n";
    seed("decoder", "binhex", binhex);
}

// Each seed starts with the flags byte its program reads first. The value 1 sets the low bit, so
// the packet MD5s are made right before parsing.
void par2Seeds() {
    const PAR2TestSet set(64, {{"a.bin", randomBytes(300, 11)}, {"b.txt", randomBytes(100, 12)}});
    const Bytes index = set.indexFile();
    seed("par2_packets", "index", "\x01" + str(index));
    seed("par2_packets", "volume", "\x01" + str(set.volumeFile(0, 3)));
    // The first file, one byte changed, after the index file.
    Bytes download = set.files()[0].data;
    // The file has 300 bytes, so index 70 exists, and XOR with a nonzero value is sure to change
    // the byte.
    download[70] ^= 0x5A;
    std::string scan = "\x01";
    // The length goes low byte first, as the scan program reads it: 1000 is 0x03E8 and becomes E8
    // 03. The field has 16 bits, so the index file must stay below 65536 bytes.
    scan += static_cast<char>(index.size() & 0xFF);
    scan += static_cast<char>(index.size() >> 8);
    seed("par2_scan", "damaged-file", scan + str(index) + str(download));
}

void rarSeeds() {
    RAR4TestArchive plain;
    plain.addFile("readme.txt", "hello\n");
    plain.addFolder("folder");
    plain.addFile("folder/data.bin", std::string(200, 'x'));
    plain.addSymlink("folder/link", "data.bin");
    RAR4TestArchive split;
    split.addFile("part.bin", "first half");
    RAR4TestArchive encrypted;
    encrypted.addEntry({"secret.txt", "xxxx", 0100644, 0x04, -1});
    // Both programs take a bare archive without a flags byte, so the same bytes serve for both.
    for (const char* target : {"rar_scan", "rar_extract"}) {
        seed(target, "files-folder-link", str(plain.bytes()));
        seed(target, "first-of-set", str(split.bytes(true)));
        seed(target, "encrypted-entry", str(encrypted.bytes()));
    }
    // The smallest RAR 5 volume: signature, main header, end of archive.
    const std::string rar5("Rar!\x1a\x07\x01\x00"
                           "\xc5\x1a\x33\x32\x03\x01\x00\x00"
                           "\x19\xb2\x3a\x35\x03\x05\x00\x00",
                           24);
    // The string was built with its length, 24, because it holds zero bytes; without it, it would
    // end after the first seven.
    seed("rar_scan", "rar5-empty", rar5);
    seed("rar_extract", "rar5-empty", rar5);
}

void keyedSeeds() {
    util::NBStyledText body("A body with a link.\n> quoted\n");
    NBPostMessage post;
    post.setSubject("Re: question");
    post.setNewsgroups("alt.test,alt.other");
    post.setReferenceids(std::vector<std::string>{"a@b", "c@d"});
    post.setHeaders(std::vector<std::string>{"X-Face: none"});
    // The same body is archived twice, inside the post and then as a root object of its own.
    post.setBody(body);
    seed("keyed", "post", str(platform::KeyedArchiver::archivedDataWithRootObject(post)));
    seed("keyed", "styled-text", str(platform::KeyedArchiver::archivedDataWithRootObject(body)));

    BinHexDecoder binhex;
    std::vector<std::string> lines =
        decodetest::binhexLines("mac.txt", decodetest::asBytes("data fork bytes"), {});
    // The guard is needed because lines[0] on an empty vector is undefined. No line after the
    // first is fed.
    if (!lines.empty())
        binhex.addBytes(lines[0].data(), lines[0].size());
    binhex.flushOutputData(); // a paused decoder has handed on all it decoded
    seed("keyed", "binhex-decoder", str(platform::KeyedArchiver::archivedDataWithRootObject(binhex)));

    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.binaries.test");
    NBRef<NBDatabaseObjectID> id = NBDatabaseObjectID::fileID(7, group);
    seed("keyed", "object-id", str(platform::KeyedArchiver::archivedDataWithRootObject(*id)));
}

} // namespace

// Returns 2 for a wrong argument count, 1 when a write failed and 0 otherwise. All four groups run
// even after a failure, so one bad folder does not hold back the rest.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    s_out = argv[1];
    decoderSeeds();
    par2Seeds();
    rarSeeds();
    keyedSeeds();
    return s_failed ? 1 : 0;
}
