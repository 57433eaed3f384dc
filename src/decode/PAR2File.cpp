// SPDX-License-Identifier: MIT
#include "PAR2File.h"

#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2ThreadPool.h"

#include "Log.h"
#include "NBTransferGroup.h"
#include "UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The walks in decodeFileAtPath and checkPacketDigests look for these bytes at every offset, so a
// packet may start anywhere in a file.
constexpr uint8_t kMagic[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
// Fixed offsets inside the header, as the code below reads them: magic at 0, packet length at 8,
// MD5 at 16, recovery set ID at 32, type at 48. The body follows at 64, and the length counts the
// header too.
constexpr size_t kHeaderSize = 64;
constexpr uint64_t kParallelDigestBytes = 4 * 1024 * 1024;

// Compares all 16 type bytes, so "Main" matches only when four zero bytes follow it. An
// eight-letter word such as "FileDesc" fills its half with no terminator.
bool typeIs(const uint8_t* type, const char* word) {
    // "PAR 2.0\0" followed by the word padded with zeros to 8 bytes.
    static constexpr char kPrefix[8] = {'P', 'A', 'R', ' ', '2', '.', '0', 0};
    if (std::memcmp(type, kPrefix, 8) != 0)
        return false;
    char padded[8] = {};
    std::memcpy(padded, word, std::min<size_t>(std::strlen(word), 8));
    return std::memcmp(type + 8, padded, 8) == 0;
}

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters.
// Packets can start at odd addresses.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

// Expects a code point that is not a surrogate and is at most 0x10FFFF, which utf16leToUtf8
// ensures. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An odd last byte is ignored, because the loop needs two bytes for a unit.
std::string utf16leToUtf8(const uint8_t* data, size_t n) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t unit = static_cast<uint32_t>(data[i] | data[i + 1] << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < n) {
            const uint32_t low = static_cast<uint32_t>(data[i + 2] | data[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair gives one code point: D83D DE00 becomes 0x10000 + (0x3D << 10)
                // + 0x200 = 0x1F600. The extra step of 2 then passes over the low half.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form, so it becomes the replacement
        // character. The unit after it is decoded on its own.
        if (unit >= 0xD800 && unit < 0xE000)
            unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

// Removes zeros in whole units. With unit 2 the bytes 41 00 00 00 shrink to 41 00, keeping the
// zero high byte of the letter; unit 1 would cut that too.
size_t trimZeros(const uint8_t* data, size_t n, size_t unit) {
    while (n >= unit && std::all_of(data + n - unit, data + n, [](uint8_t b) { return b == 0; }))
        n -= unit;
    return n;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size is taken once from fstat, so bytes appended later are not read. An empty file succeeds
// with an empty buffer. On failure the error text is taken before close(), which may change errno.
bool readWholeFile(const std::string& path, PAR2LargeBuffer& out, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
        close(fd);
        return false;
    }
    if (!out.allocate(static_cast<size_t>(st.st_size))) {
        error = "out of memory";
        close(fd);
        return false;
    }
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        // The file became shorter since fstat; truncate() below drops the part of the buffer that
        // was not filled.
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.truncate(got);
    // Read once and parsed from memory: keep it out of the page cache.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return true;
}

} // namespace

PAR2File::PAR2File() : m_recoveryBlocks(std::make_shared<PAR2BlockList>()) {
    par2::buildLogTables();
}

// Puts a new list in place rather than clearing the old one, so a holder of the former list keeps
// its blocks. The recovery set ID and block size stay, so files read afterwards must still carry
// the same set ID.
void PAR2File::reset() {
    m_inputFiles.clear();
    m_extraFiles.clear();
    m_fileIndex.clear();
    m_openedPARFilePaths.clear();
    m_recoveryBlocks = std::make_shared<PAR2BlockList>();
    m_recoveryBlockConstants.clear();
}

// Creates the entry on first mention, because a FileDesc, IFSC or UniFileN packet may come before
// the Main packet that lists the file. The index and the file lists share the object, so details
// read later show up in both.
std::shared_ptr<PAR2RepairerInputFile> PAR2File::fileWithID(const FileID& fileid) {
    auto& slot = m_fileIndex[fileid];
    if (!slot) {
        slot = PAR2RepairerInputFile::file();
        slot->fileid = fileid;
    }
    return slot;
}

// Hands out a pointer into m_inputData, not a copy, valid until that buffer is reset. A refused
// read leaves the offset where it was.
bool PAR2File::readDataOfLength(size_t n, const uint8_t*& data) {
    if (n > bodyRemaining()) {
        platform::conditionFailed("not enough data left!");
        return false;
    }
    data = m_inputData.data() + m_readOffset;
    m_readOffset += n;
    return true;
}

bool PAR2File::readUInt32(uint32_t& value) {
    const uint8_t* p = nullptr;
    if (!readDataOfLength(4, p))
        return false;
    value = le32(p);
    return true;
}

bool PAR2File::readUInt64(uint64_t& value) {
    const uint8_t* p = nullptr;
    if (!readDataOfLength(8, p))
        return false;
    value = le64(p);
    return true;
}

bool PAR2File::readMD5Hash(FileID& value) {
    const uint8_t* p = nullptr;
    if (!readDataOfLength(16, p))
        return false;
    std::memcpy(value.data(), p, 16);
    return true;
}

// Loads the file, checks digests, then walks the packets and lets readPacket merge those that pass
// into what earlier files gave. Returns false only for an empty path or a file that can't be read;
// a file without one usable packet still returns true.
bool PAR2File::decodeFileAtPath(const std::string& path) {
    if (path.empty())
        return false;
    std::string readError;
    if (!readWholeFile(path, m_inputData, readError)) {
        m_errorString =
            platform::formatString("Couldn't open PAR2 file at %s: %s", path.c_str(), readError.c_str());
        m_inputData.reset();
        return false;
    }
    m_currentFilePath = path;
    const uint64_t size = m_inputData.size();
    // The digests of the packets, checked side by side for the packets a walk
    // that trusts every length meets; any other start the walk below comes to
    // (after a packet that fails) is checked when it gets there.
    std::vector<uint64_t> starts;
    std::vector<uint8_t> digestOk;
    checkPacketDigests(starts, digestOk);
    auto digestMatches = [&](uint64_t p, uint64_t length) {
        const auto it = std::lower_bound(starts.begin(), starts.end(), p);
        // Starts are ascending, so a binary search finds the stored result.
        if (it != starts.end() && *it == p)
            return digestOk[static_cast<size_t>(it - starts.begin())] != 0;
        return packetDigestMatches(p, length);
    };
    uint64_t p = 0;
    // At least one byte must follow the header, which keeps the header reads below inside the
    // buffer.
    while (p + kHeaderSize < size) {
        if (std::memcmp(m_inputData.data() + p, kMagic, 8) != 0) {
            ++p;
            continue;
        }
        const uint64_t length = le64(m_inputData.data() + p + 8);
        // Compared with the bytes left, because p + length could overflow with a huge length
        // field. Such a packet ends the walk.
        if (length > size - p)
            break;
        // Tested before the digest: a length under 32 would wrap the length - 32 in
        // packetDigestMatches, and one under 64 would put the end of the body before its start.
        const bool lengthOk = length >= kHeaderSize && length % 4 == 0;
        if (!lengthOk || !digestMatches(p, length)) {
            platform::debugLogf("MD5 check for packet failed");
            // The length of a failed packet can't be relied on, so the walk passes just the magic
            // and searches on. An intact packet inside the claimed range is still found.
            p += 8;
            continue;
        }
        FileID setID;
        std::memcpy(setID.data(), m_inputData.data() + p + 32, 16);
        // The first packet that passes its digest fixes the set; packets of other sets are skipped
        // from then on, in later files too.
        if (!m_recoverySetID)
            m_recoverySetID = setID;
        if (*m_recoverySetID != setID) {
            platform::debugLogf("packet set id != known set id");
            p += length;
            continue;
        }
        readPacket(p, length);
        p += length;
    }
    dropMisfitRecoveryBlocks();
    // Recomputed after each file, since new descriptions or checksums can change the layout of the
    // whole set.
    setBlockOffsets();
    // Recovery slices keep just a path and an offset into the file, so the buffer can go now.
    m_inputData.reset();
    m_currentFilePath.clear();
    m_openedPARFilePaths.push_back(path);
    platform::debugLogf("%s: %i recovery blocks found", lastComponent(path).c_str(),
                        static_cast<int>(m_recoveryBlocks->size()));
    return true;
}

// The digest covers everything from the set ID to the end of the packet, leaving out magic, length
// and the digest itself. The length must be at least 32.
bool PAR2File::packetDigestMatches(uint64_t p, uint64_t length) const {
    return PAR2MD5::compute(m_inputData.data() + p + 32, length - 32) == [&] {
        PAR2MD5::Hash h;
        std::memcpy(h.data(), m_inputData.data() + p + 16, 16);
        return h;
    }();
}

void PAR2File::checkPacketDigests(std::vector<uint64_t>& starts, std::vector<uint8_t>& ok) const {
    const uint64_t size = m_inputData.size();
    for (uint64_t p = 0; p + kHeaderSize < size;) {
        if (std::memcmp(m_inputData.data() + p, kMagic, 8) != 0) {
            ++p;
            continue;
        }
        const uint64_t length = le64(m_inputData.data() + p + 8);
        if (length > size - p)
            break;
        if (length < kHeaderSize || length % 4 != 0) {
            p += 8;
            continue;
        }
        starts.push_back(p);
        // Unlike the walk in decodeFileAtPath, this one steps over a whole packet before its
        // digest is known. After a bad packet the two can part, and decodeFileAtPath then computes
        // missing digests itself.
        p += length;
    }
    // Sized before the threads start, with one byte per packet, so they write to distinct elements
    // without a lock.
    ok.assign(starts.size(), 0);
    // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of 1.
    const unsigned threads =
        m_threadCount > 0 ? m_threadCount : std::max(1u, std::thread::hardware_concurrency());
    auto check = [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const uint64_t length = le64(m_inputData.data() + starts[k] + 8);
            ok[k] = packetDigestMatches(starts[k], length) ? 1 : 0;
        }
    };
    // Below a few megabytes starting threads costs more than the digests.
    if (threads <= 1 || starts.size() < 2 || size < kParallelDigestBytes) {
        check(0, starts.size());
        return;
    }
    PAR2ThreadPool pool(std::min<unsigned>(threads, static_cast<unsigned>(starts.size())));
    pool.parallelFor(starts.size(), starts.size(), check);
}

// Sets the bounds that the bounded reads obey, then picks the reader by type. Expects a packet
// whose length and digest have passed.
void PAR2File::readPacket(uint64_t packetStart, uint64_t packetLength) {
    const uint8_t* type = m_inputData.data() + packetStart + 48;
    m_readOffset = packetStart + kHeaderSize;
    m_readEnd = packetStart + packetLength;
    if (typeIs(type, "Main"))
        readMainPacket();
    else if (typeIs(type, "FileDesc"))
        readFileDescPacket();
    else if (typeIs(type, "IFSC"))
        readIFSCPacket();
    else if (typeIs(type, "RecvSlic"))
        readRecvSlicPacket(packetStart);
    else if (typeIs(type, "Creator"))
        return;
    else if (typeIs(type, "UniFileN"))
        readUniFileNPacket();
    else {
        std::string shown;
        // The type comes from the file, so bytes outside printable ASCII are logged as question
        // marks.
        for (int i = 0; i < 16; ++i)
            shown += (type[i] >= 0x20 && type[i] < 0x7F) ? static_cast<char>(type[i]) : '?';
        platform::debugLogf("unknown packet type: %s", shown.c_str());
    }
}

// The body holds the slice size, a count, that many IDs of protected files, then IDs of extra
// files up to the end. All checks come before the first change, so a refused packet leaves the set
// as it was.
void PAR2File::readMainPacket() {
    uint64_t sliceSize = 0;
    uint32_t count = 0;
    if (!readUInt64(sliceSize) || !readUInt32(count))
        return;
    if (sliceSize == 0 || sliceSize % 4 != 0 || sliceSize > kMaxBlockSize) {
        platform::logf("PAR2: main packet with unusable slice size %llu skipped",
                       static_cast<unsigned long long>(sliceSize));
        return;
    }
    // Widened first: a count of 0x10000000 times 16 would wrap to 0 in 32 bits and pass. After
    // this check the ID reads in the loop can't run short.
    if (static_cast<uint64_t>(count) * 16 > bodyRemaining()) {
        platform::logf("PAR2: main packet names %u files but holds fewer; skipped", count);
        return;
    }
    if (m_blockSize != 0 && m_blockSize != sliceSize && !m_inputFiles.empty()) {
        platform::logf("PAR2: main packet with slice size %llu differs from %u; skipped",
                       static_cast<unsigned long long>(sliceSize), m_blockSize);
        return;
    }
    m_blockSize = static_cast<uint32_t>(sliceSize);
    // Packet order is kept, because setBlockOffsets hands out constants in the order of this list.
    // Repeated Main packets add no file twice.
    for (uint32_t i = 0; i < count; ++i) {
        FileID id;
        readMD5Hash(id);
        auto file = fileWithID(id);
        if (std::find(m_inputFiles.begin(), m_inputFiles.end(), file) == m_inputFiles.end())
            m_inputFiles.push_back(file);
    }
    while (bodyRemaining() >= 16) {
        FileID id;
        readMD5Hash(id);
        auto file = fileWithID(id);
        if (std::find(m_extraFiles.begin(), m_extraFiles.end(), file) == m_extraFiles.end())
            m_extraFiles.push_back(file);
    }
}

// The first description of a file wins: a later one that differs is reported but changes nothing.
// A length of 0 counts as not yet set.
void PAR2File::readFileDescPacket() {
    FileID id;
    PAR2MD5::Hash hash, hash16k;
    uint64_t length = 0;
    if (!readMD5Hash(id) || !readMD5Hash(hash) || !readMD5Hash(hash16k) || !readUInt64(length))
        return;
    auto file = fileWithID(id);
    if (!file->fileHash)
        file->fileHash = hash;
    else if (*file->fileHash != hash)
        platform::conditionFailed("file hash in redundant file description packet doesn't match original");
    if (!file->file16KHash)
        file->file16KHash = hash16k;
    else if (*file->file16KHash != hash16k)
        platform::conditionFailed(
            "file 16K hash in redundant file description packet doesn't match original");
    if (file->fileLength == 0)
        file->fileLength = length;
    else if (file->fileLength != length)
        platform::conditionFailed("file length in redundant file description packet doesn't match original");
    // Filled only while empty, so a name already taken from a UniFileN packet is not replaced.
    if (file->name.empty()) {
        const uint8_t* name = m_inputData.data() + m_readOffset;
        file->name =
            util::latin1ToUTF8({reinterpret_cast<const char*>(name), trimZeros(name, bodyRemaining(), 1)});
    }
}

// Counts over the index rather than m_inputFiles, so slices of files that no Main packet has named
// yet count towards the limit.
size_t PAR2File::totalInputBlocks() const {
    size_t total = 0;
    for (const auto& [id, file] : m_fileIndex)
        total += file->blocks.size();
    return total;
}

void PAR2File::readIFSCPacket() {
    FileID id;
    if (!readMD5Hash(id))
        return;
    auto file = fileWithID(id);
    if (!file->blocks.empty())
        return;
    // An entry is a 16-byte MD5 and a 4-byte CRC, so 60 bytes after the file ID give 3 entries.
    // The limit is tested before any is added.
    const size_t entries = bodyRemaining() / 20;
    if (totalInputBlocks() + entries > par2::kMaxInputBlocks) {
        platform::logf("PAR2: slice checksums would bring the set past %u blocks; skipped",
                       par2::kMaxInputBlocks);
        return;
    }
    for (size_t i = 0; i < entries; ++i) {
        PAR2Block::Hash md5;
        uint32_t crc = 0;
        readMD5Hash(md5);
        readUInt32(crc);
        file->addBlockWithMD5Hash(md5, crc);
    }
}

// Records where the slice data lies without copying it. Of several slices with the same exponent,
// the first is kept.
void PAR2File::readRecvSlicPacket(uint64_t packetStart) {
    uint32_t exponent = 0;
    if (!readUInt32(exponent))
        return;
    if (exponent >= par2::kFieldOrder || bodyRemaining() == 0) {
        platform::logf("PAR2: recovery slice with exponent %u and %llu bytes skipped", exponent,
                       static_cast<unsigned long long>(bodyRemaining()));
        return;
    }
    if (m_recoveryBlockConstants.count(exponent)) {
        platform::debugLogf("duplicate recovery block, constant %u", exponent);
        return;
    }
    auto block = PAR2Block::block();
    block->constant = exponent;
    // Clamped because a plain cast would turn 2^32 + 1024 into 1024, which could then pass for a
    // real block size in dropMisfitRecoveryBlocks.
    block->length = static_cast<uint32_t>(std::min<uint64_t>(bodyRemaining(), UINT32_MAX));
    block->sourceFilePath = m_currentFilePath;
    // Data starts after the header and the 4-byte exponent: for a packet at 1000, that is 1068.
    block->sourceFileOffset = packetStart + kHeaderSize + 4;
    m_recoveryBlocks->push_back(std::move(block));
    m_recoveryBlockConstants.insert(exponent);
}

void PAR2File::readUniFileNPacket() {
    FileID id;
    if (!readMD5Hash(id))
        return;
    auto file = fileWithID(id);
    const uint8_t* name = m_inputData.data() + m_readOffset;
    const size_t n = trimZeros(name, bodyRemaining() & ~size_t{1}, 2);
    // Replaces a Latin-1 name from a FileDesc packet, so a non-empty Unicode name wins whichever
    // packet comes first.
    file->name = utf16leToUtf8(name, n);
    file->nameFromUnicode = true;
}

void PAR2File::dropMisfitRecoveryBlocks() {
    // A slice's length is only known to be wrong once the block size is known,
    // which may come from a packet after it.
    if (m_blockSize == 0)
        return;
    std::erase_if(*m_recoveryBlocks, [&](const std::shared_ptr<PAR2Block>& block) {
        if (block->length == m_blockSize)
            return false;
        platform::logf("PAR2: recovery slice %u of %u bytes does not match the block size %u; skipped",
                       block->constant, block->length, m_blockSize);
        // Frees the exponent too, or a good copy of this slice in a later volume would be refused
        // as a duplicate.
        m_recoveryBlockConstants.erase(block->constant);
        return true;
    });
}

void PAR2File::setBlockOffsets() {
    if (m_blockSize == 0)
        return;
    // Slice checksums that disagree with the described length are refused; a
    // later copy of the packet may fill them in again.
    for (const auto& file : m_inputFiles) {
        // A file hash shows that a FileDesc packet was read, so the length can be used.
        if (file->blocks.empty() || !file->fileHash)
            continue;
        // Rounds up: 1000 bytes in blocks of 256 need (1000 + 255) / 256 = 4 slices.
        const uint64_t expected = (file->fileLength + m_blockSize - 1) / m_blockSize;
        if (file->blocks.size() != expected) {
            platform::logf("PAR2: %zu slice checksums for a file of %llu bytes; skipped", file->blocks.size(),
                           static_cast<unsigned long long>(file->fileLength));
            file->blocks.clear();
        }
    }
    // Counted after the clearing above. Constants run on from file to file, so a file without
    // slices shifts those of the files after it until its checksums arrive.
    size_t total = 0;
    for (const auto& file : m_inputFiles)
        total += file->blocks.size();
    const auto constants = par2::makeConstants(static_cast<int>(total));
    size_t i = 0;
    for (const auto& file : m_inputFiles) {
        uint64_t offset = 0;
        for (const auto& block : file->blocks) {
            block->targetFileOffset = offset;
            block->constant = constants[i];
            // The last block is short: at offset 768 of 1000 bytes it gets 232. The comparison
            // keeps the unsigned subtraction from wrapping.
            block->length =
                offset < file->fileLength
                    ? static_cast<uint32_t>(std::min<uint64_t>(m_blockSize, file->fileLength - offset))
                    : 0;
            offset += m_blockSize;
            ++i;
        }
    }
}

// Old volumes are detached before new ones join, so a volume present in both lists ends up in the
// group.
void PAR2File::setVolumeFiles(VolumeList volumes) {
    for (const auto& old : m_volumeFiles) {
        if (old)
            old->setGroup(nullptr);
    }
    m_volumeFiles = std::move(volumes);
    for (const auto& volume : m_volumeFiles) {
        if (volume)
            volume->setGroup(group());
    }
}

void PAR2File::setGroup(NBTransferGroup* group) {
    NBDownloadFile::setGroup(group);
    for (const auto& volume : m_volumeFiles) {
        if (volume)
            volume->setGroup(group);
    }
}
