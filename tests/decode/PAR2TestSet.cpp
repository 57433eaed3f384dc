// SPDX-License-Identifier: MIT
#include "PAR2TestSet.h"

#include "Crc32.h"
#include "GF16Region.h"
#include "NBWrittenChecksums.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>

// Builds PAR 2.0 packets in memory from a list of named files, along with the file and checksum
// helpers the tests share. The set's constructor derives the file IDs and from them the set ID,
// which the packet builders then put into what they produce. Each builder assembles a body and
// passes it through one function that adds the header and digest; index and volume files are those
// packets laid end to end. A set is not changed after construction, so its packets can be built in
// any order and repeatedly.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
    // every platform. Only the low eight bits of each draw are kept.
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened reads as empty.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each piece is cut again at the step boundaries, so no call to advance crosses one. The piece
// size must be above zero, or the loop would never move on.
std::shared_ptr<NBWrittenChecksums> writtenChecksumsOf(const Bytes& data, size_t piece,
                                                       const std::string& path) {
    auto sums = std::make_shared<NBWrittenChecksums>();
    for (size_t at = 0; at < data.size();) {
        const size_t end = std::min(data.size(), at + piece);
        while (at < end) {
            const size_t n = std::min(end - at, sums->bytesToNextStep());
            // Continues from the CRC of everything recorded so far, so the value handed to advance
            // covers the data from its first byte.
            Crc32 running(sums->crc());
            running.update(data.data() + at, n);
            sums->advance(running.value(), n);
            at += n;
        }
    }
    // The identity is that of the file at this moment, so the file must already have its final
    // contents. Null is returned if it cannot be examined or the record does not accept it; with
    // an empty path the record has no identity.
    struct stat st {};
    if (!path.empty() && (::stat(path.c_str(), &st) != 0 || !sums->setIdentity(st)))
        return nullptr;
    return sums;
}

namespace {

// Lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putHash(Bytes& b, const PAR2MD5::Hash& h) {
    b.insert(b.end(), h.begin(), h.end());
}

// Pads with zeros to a multiple of four: 61 bytes become 64, and 64 stay as they are.
void pad4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}

} // namespace

PAR2TestSet::PAR2TestSet(uint32_t blockSize, std::vector<File> files)
    : m_blockSize(blockSize), m_files(std::move(files)) {
    par2::buildLogTables();
    for (const auto& f : m_files) {
        Bytes idInput;
        // The file ID is the MD5 of three things in a row: the MD5 of the first 16384 bytes (or of
        // the whole file if shorter), the length, and the name without padding.
        putHash(idInput, PAR2MD5::compute(f.data.data(), std::min<size_t>(f.data.size(), 16384)));
        put64(idInput, f.data.size());
        idInput.insert(idInput.end(), f.name.begin(), f.name.end());
        const auto id = PAR2MD5::compute(idInput.data(), idInput.size());
        m_fileIDs.emplace_back(id.begin(), id.end());
    }
    Bytes mainBody;
    put64(mainBody, m_blockSize);
    put32(mainBody, static_cast<uint32_t>(m_files.size()));
    for (const auto& id : m_fileIDs)
        mainBody.insert(mainBody.end(), id.begin(), id.end());
    // The set ID is the MD5 of the main packet's body, so this body and the one in mainPacket must
    // stay the same byte for byte.
    const auto setID = PAR2MD5::compute(mainBody.data(), mainBody.size());
    m_setID.assign(setID.begin(), setID.end());
}

size_t PAR2TestSet::totalBlocks() const {
    size_t total = 0;
    for (const auto& f : m_files)
        total += (f.data.size() + m_blockSize - 1) / m_blockSize;
    return total;
}

// The digest covers the set ID, the type and the body, but not the magic, the length or itself.
// The set ID is passed in so that a packet of a foreign set can be made with a correct digest.
Bytes PAR2TestSet::packetForSet(const Bytes& setID, const char* type, const Bytes& body) const {
    Bytes tail = setID;
    Bytes typeBytes = {'P', 'A', 'R', ' ', '2', '.', '0', 0};
    // The second half of the type is exactly eight bytes: "Main" gets four zeros, "FileDesc" fills
    // it, and anything longer is cut.
    for (size_t i = 0; i < 8; ++i)
        typeBytes.push_back(i < std::strlen(type) ? static_cast<uint8_t>(type[i]) : 0);
    tail.insert(tail.end(), typeBytes.begin(), typeBytes.end());
    tail.insert(tail.end(), body.begin(), body.end());
    Bytes out = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
    // The length counts the whole packet; 32 is the magic (8), this field (8) and the digest (16).
    // A 4-byte body gives a tail of 16 + 16 + 4 = 36 and a length of 68.
    put64(out, 32 + tail.size());
    putHash(out, PAR2MD5::compute(tail.data(), tail.size()));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes PAR2TestSet::packet(const char* type, const Bytes& body) const {
    return packetForSet(m_setID, type, body);
}

Bytes PAR2TestSet::mainPacket() const {
    Bytes body;
    put64(body, m_blockSize);
    put32(body, static_cast<uint32_t>(m_files.size()));
    for (const auto& id : m_fileIDs)
        body.insert(body.end(), id.begin(), id.end());
    return packet("Main", body);
}

Bytes PAR2TestSet::fileDescPacket(size_t i) const {
    const auto& f = m_files[i];
    Bytes body = m_fileIDs[i];
    putHash(body, PAR2MD5::compute(f.data.data(), f.data.size()));
    putHash(body, PAR2MD5::compute(f.data.data(), std::min<size_t>(f.data.size(), 16384)));
    put64(body, f.data.size());
    body.insert(body.end(), f.name.begin(), f.name.end());
    // The fields before the name take 56 bytes, so padding the body pads the name: "a.bin" brings
    // it to 61, then 64.
    pad4(body);
    return packet("FileDesc", body);
}

Bytes PAR2TestSet::ifscPacket(size_t i) const {
    const auto& f = m_files[i];
    Bytes body = m_fileIDs[i];
    for (size_t off = 0; off < f.data.size(); off += m_blockSize) {
        // A short last slice is hashed with zeros up to the full slice size, the same form in
        // which recvSlicPacket uses it.
        Bytes slice(m_blockSize, 0);
        std::memcpy(slice.data(), f.data.data() + off, std::min<size_t>(m_blockSize, f.data.size() - off));
        putHash(body, PAR2MD5::compute(slice.data(), slice.size()));
        put32(body, par2::crc32(slice.data(), slice.size()));
    }
    return packet("IFSC", body);
}

Bytes PAR2TestSet::uniFileNPacket(size_t i, const std::u16string& name) const {
    Bytes body = m_fileIDs[i];
    for (char16_t c : name) {
        body.push_back(static_cast<uint8_t>(c & 0xFF));
        body.push_back(static_cast<uint8_t>(c >> 8));
    }
    pad4(body);
    return packet("UniFileN", body);
}

// The recovery slice is the sum, in the 16-bit field, of each input slice times its constant
// raised to the exponent. The buffer must start as zeros because every product is added into it.
// For exponent 0 all factors are 1, which leaves the XOR of the slices.
Bytes PAR2TestSet::recvSlicPacket(uint32_t exponent) const {
    const auto constants = par2::makeConstants(static_cast<int>(totalBlocks()));
    Bytes recovery(m_blockSize, 0);
    size_t k = 0;
    for (const auto& f : m_files) {
        // k runs on across files, so the constants follow the file order of the main packet.
        for (size_t off = 0; off < f.data.size(); off += m_blockSize, ++k) {
            Bytes slice(m_blockSize, 0);
            std::memcpy(slice.data(), f.data.data() + off,
                        std::min<size_t>(m_blockSize, f.data.size() - off));
            par2::mulAddRegion(par2::RegionKernel::Scalar, recovery.data(), slice.data(), m_blockSize,
                               par2::gfPower(constants[k], exponent));
        }
    }
    Bytes body;
    put32(body, exponent);
    body.insert(body.end(), recovery.begin(), recovery.end());
    return packet("RecvSlic", body);
}

Bytes PAR2TestSet::indexFile() const {
    Bytes out = mainPacket();
    for (size_t i = 0; i < m_files.size(); ++i) {
        const Bytes d = fileDescPacket(i);
        const Bytes s = ifscPacket(i);
        out.insert(out.end(), d.begin(), d.end());
        out.insert(out.end(), s.begin(), s.end());
    }
    const Bytes creator = packet("Creator", Bytes{'t', 'e', 's', 't'});
    out.insert(out.end(), creator.begin(), creator.end());
    return out;
}

Bytes PAR2TestSet::volumeFile(uint32_t firstExponent, uint32_t count) const {
    Bytes out;
    // The end is exclusive: first 0 and count 30 give exponents 0 to 29. These packets come before
    // the index packets, so a reader meets them ahead of the main packet.
    for (uint32_t e = firstExponent; e < firstExponent + count; ++e) {
        const Bytes r = recvSlicPacket(e);
        out.insert(out.end(), r.begin(), r.end());
    }
    const Bytes index = indexFile();
    out.insert(out.end(), index.begin(), index.end());
    return out;
}

void PAR2TestSet::writeFiles(const TestFolder& folder) const {
    for (const auto& f : m_files)
        writeFile(folder.file(f.name), f.data);
}
