// SPDX-License-Identifier: MIT
// PAR2Creator: the plan, input slices and file IDs, packets and volume layout.
#include "PAR2Creator.h"

#include "PAR2CreatorLayout.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"

#include "Log.h"
#include "NBUploadFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Plans a PAR 2.0 set and builds its packets. setInputFiles cuts the inputs into segments, settles
// the slice size and fixes the count and size of the output files, all before any content is read.
// setupInputSlices then reads the file heads, derives the IDs and numbers the slices, and
// setupOutputSlices creates the recovery slices and checks the packet lengths against the planned
// sizes. They must run in that order, since each uses what the one before it stored. The packet
// builders copy m_recoverySetID, so packets meant for output must be built after setupInputSlices
// has set it.
constexpr const char* kCreatorText = "Created by Nimbrel 2.0 - https://nimbrel.invalid/";
// PAR 2.0 gives each input slice its own constant in a 16-bit Galois field, and just 32768 values
// qualify.
constexpr int64_t kMaxInputSlices = 32768;

// Least significant byte first, whatever the machine's own order: 0x01020304 is appended as 04 03
// 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putHash(std::vector<uint8_t>& b, const PAR2InputFile::Hash& h) {
    b.insert(b.end(), h.begin(), h.end());
}

// The name as the packets carry it: every non-ASCII character becomes one "?".
std::string asciiName(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            // Only a lead byte gets here; continuation bytes (10xxxxxx) are dropped. The two bytes
            // C3 A9 thus give a single "?".
            out += '?';
        }
    }
    return out;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Rounds up without adding to length first: with slices of 4096, a length of 4096 gives 1 and 4097
// gives 2.
int64_t slicesFor(int64_t length, int64_t sliceSize) {
    return length <= 0 ? 0 : (length - 1) / sliceSize + 1;
}

} // namespace

// PAR 2.0 orders file IDs as little-endian 128-bit numbers, so byte 15 weighs most and is compared
// first. Equal IDs return false, as a sort's ordering must.
bool PAR2InputFile::compareFileid(const PAR2InputFile& a, const PAR2InputFile& b) {
    for (int i = 15; i >= 0; --i) {
        if (a.fileid[static_cast<size_t>(i)] != b.fileid[static_cast<size_t>(i)])
            return a.fileid[static_cast<size_t>(i)] < b.fileid[static_cast<size_t>(i)];
    }
    return false;
}

PAR2Creator::PAR2Creator(int defaultSliceSizeBytes) : m_defaultSliceSizeBytes(defaultSliceSizeBytes) {
    // This fill lasts until setupInputSlices computes the ID. setInputFiles builds a creator
    // packet earlier, but takes just its length, which the ID's bytes don't affect.
    std::fill(m_recoverySetID.begin(), m_recoverySetID.end(), 0xAA);
}

PAR2Creator::~PAR2Creator() {
    // Destroying a joinable std::thread terminates the process, so the worker is joined here,
    // while the members still exist.
    if (m_thread.joinable()) {
        cancel();
        m_thread.join();
    }
}

// Returns a copy of the list, so the caller can walk it without the lock; the file objects
// themselves remain shared.
std::vector<std::shared_ptr<NBUploadFile>> PAR2Creator::uploadFiles() const {
    std::lock_guard lock(m_lock);
    return m_uploadFiles;
}

void PAR2Creator::setUploadFiles(std::vector<std::shared_ptr<NBUploadFile>> files) {
    std::lock_guard lock(m_lock);
    m_uploadFiles = std::move(files);
}

void PAR2Creator::addUploadFile(std::shared_ptr<NBUploadFile> file) {
    std::lock_guard lock(m_lock);
    m_uploadFiles.push_back(std::move(file));
}

std::optional<std::string> PAR2Creator::error() const {
    std::lock_guard lock(m_lock);
    return m_error;
}

// The first reason is kept, as later failures are often its consequences; those are still logged.
void PAR2Creator::fail(std::string why) {
    platform::logf("PAR2 creation failed: %s", why.c_str());
    std::lock_guard lock(m_lock);
    if (!m_error)
        m_error = std::move(why);
}

int64_t PAR2Creator::outputSizeBytes() const {
    int64_t total = 0;
    for (const auto& file : m_outputFiles)
        total += file->size;
    return total;
}

void PAR2Creator::setInputFiles(std::optional<std::vector<std::string>> paths) {
    int64_t sliceSize = m_defaultSliceSizeBytes > 0 ? m_defaultSliceSizeBytes : kDefaultSliceSizeBytes;
    // PAR 2.0 requires slices of whole 32-bit words.
    sliceSize = (sliceSize + 3) & ~int64_t{3};
    // These lists refer to one another by bare pointers (sorted files to files, slices to files,
    // files to slices), so they are emptied together.
    m_inputFiles.clear();
    m_inputSlices.clear();
    m_outputFiles.clear();
    m_outputSlices.clear();
    m_sortedFiles.clear();
    m_storedInputFiles = paths;
    m_fileDescLength = 0;
    m_totalSlices = 0;
    m_recoverySlices = 0;

    struct Segment {
        std::string path;
        std::string name;
        int number;
        int64_t offset;
        int64_t length;
    };
    std::vector<Segment> segments;
    const int64_t S = m_segmentSizeBytes;
    for (const auto& path : paths.value_or(std::vector<std::string>{})) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec)
            platform::logf("PAR2: couldn't read the size of %s: %s", path.c_str(), ec.message().c_str());
        const int64_t F = ec ? 0 : static_cast<int64_t>(size);
        const std::string base = lastComponent(path);
        if (F == 0) {
            // Nothing to protect, and other PAR 2.0 programs take an empty
            // recoverable file for a damaged one.
            platform::logf("PAR2: empty file %s left out of the recovery set", path.c_str());
            continue;
        }
        // With S = 100 a file of 250 bytes gives 249 / 100 + 1 = 3 segments at offsets 0, 100 and
        // 200, the last 50 long, named .001 to .003. The stored segment number starts at 0. When S
        // is not positive the file stays whole and keeps its plain name.
        const int64_t count = (S > 0 && F > 0) ? (F - 1) / S + 1 : 1;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t offset = count > 1 ? k * S : 0;
            const int64_t length = count > 1 ? std::min(S, F - offset) : F;
            const std::string name =
                count > 1 ? platform::formatString("%s.%03i", base.c_str(), static_cast<int>(k + 1)) : base;
            segments.push_back({path, name, static_cast<int>(k), offset, length});
        }
    }
    int64_t estimate = 0;
    for (const auto& s : segments)
        estimate += std::max<int64_t>(1, slicesFor(s.length, sliceSize));
    // An estimate of 100000 goes to 50000, then 25000, so the slice size ends up four times as
    // large. Doubling keeps it a multiple of 4.
    while (estimate > kMaxInputSlices) {
        sliceSize *= 2;
        estimate /= 2;
    }
    // Halving the estimate is not exact: double until the real count fits too.
    auto realCount = [&] {
        int64_t total = 0;
        for (const auto& s : segments)
            total += slicesFor(s.length, sliceSize);
        return total;
    };
    // Each segment rounds up by itself: 3 slices become 2 at twice the size, not 1.5, so many
    // small segments can hold the real count above the estimate.
    while (realCount() > kMaxInputSlices)
        sliceSize *= 2;
    // The cap is itself a multiple of 4, so the whole-word rule still holds at the limit of an
    // int.
    m_sliceSizeBytes = static_cast<int>(std::min<int64_t>(sliceSize, INT32_MAX & ~3));

    int64_t largest = 0;
    int64_t total = 0;
    for (const auto& s : segments) {
        auto file = std::make_unique<PAR2InputFile>();
        file->path = s.path;
        file->name = asciiName(s.name);
        file->size = s.length;
        file->offset = s.offset;
        file->segmentNumber = s.number;
        file->sliceCount = static_cast<int>(slicesFor(s.length, m_sliceSizeBytes));
        m_fileDescLength +=
            static_cast<int64_t>(file->descriptionPacketLength() + file->checksumPacketLength());
        largest = std::max<int64_t>(largest, file->sliceCount);
        total += file->sliceCount;
        m_inputFiles.push_back(std::move(file));
    }
    m_totalSlices = static_cast<int>(total);
    // 100 slices at 10 percent give 990 / 100 + 1 = 10 recovery slices, and a single input slice
    // still gets 1.
    int64_t R = total > 0 ? (total - 1) * m_redundancyPercent / 100 + 1 : 0;
    R = std::clamp<int64_t>(R, 0, kMaxRecoverySlices);
    m_recoverySlices = static_cast<int>(R);
    // No list at all plans no output, whereas an empty list still plans the index file.
    if (!paths)
        return;

    auto index = std::make_unique<PAR2OutputFile>();
    index->name = m_filename + ".par2";
    m_outputFiles.push_back(std::move(index));
    int64_t given = 0;
    int64_t previous = 0;
    while (given < R) {
        // Volumes double in size up to the slice count of the largest input, and the last takes
        // what is left. For R = 10 and largest = 4 they hold 1, 2, 4 and 3 slices, starting at 0,
        // 1, 3 and 7.
        int64_t n = previous == 0 ? 1 : std::min(2 * previous, largest);
        if (given + n > R)
            n = R - given;
        auto volume = std::make_unique<PAR2OutputFile>();
        volume->sliceStart = static_cast<int>(given);
        volume->sliceCount = static_cast<int>(n);
        m_outputFiles.push_back(std::move(volume));
        given += n;
        previous = n;
    }
    // The last volume has the highest start, so its digits decide the zero padding for the others:
    // if it starts at 15, the volume with slices 1 and 2 is named vol01+2.
    const int lastStart = m_outputFiles.back()->sliceStart;
    const char* format = lastStart > 99  ? "%s.vol%03i+%i.par2"
                         : lastStart > 9 ? "%s.vol%02i+%i.par2"
                                         : "%s.vol%i+%i.par2";
    const int64_t Lc = static_cast<int64_t>(creatorPacket().size());
    // The main packet is a 64-byte header, 8 bytes of slice size, a 4-byte file count and 16 bytes
    // per file ID. It must match the body built in setupInputSlices.
    const int64_t Lm = 76 + 16 * static_cast<int64_t>(m_inputFiles.size());
    for (auto& file : m_outputFiles) {
        if (file->sliceCount == 0) {
            file->size = m_fileDescLength + Lm + Lc;
            continue;
        }
        file->name = platform::formatString(format, m_filename.c_str(), file->sliceStart, file->sliceCount);
        const int64_t n = file->sliceCount;
        // Critical packets are repeated more often in larger volumes: 1 slice gives 1 copy, 4 give
        // 3, 8 give 4.
        const int64_t copies = static_cast<int64_t>(std::floor(std::log2(static_cast<double>(n)))) + 1;
        file->size = n * (m_sliceSizeBytes + 68) + (m_fileDescLength + Lm) * copies + Lc;
    }
}

bool PAR2Creator::setupInputSlices() {
    for (auto& file : m_inputFiles) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(file->size, 16384));
        std::vector<uint8_t> head(want);
        if (want > 0) {
            const int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t got = fd < 0 ? -1 : pread(fd, head.data(), want, file->offset);
            if (fd >= 0)
                close(fd);
            // A failed open, a failed read and a file now too short all end here.
            if (got != static_cast<ssize_t>(want)) {
                fail(platform::formatString("couldn't read %s", file->path.c_str()));
                return false;
            }
        }
        file->hash16k = PAR2MD5::compute(head.data(), head.size());
        std::vector<uint8_t> idInput;
        putHash(idInput, file->hash16k);
        put64(idInput, static_cast<uint64_t>(file->size));
        // The name goes in without the zero padding that descriptionPacketForFile adds; padding it
        // here would change the ID.
        idInput.insert(idInput.end(), file->name.begin(), file->name.end());
        file->fileid = PAR2MD5::compute(idInput.data(), idInput.size());
    }
    m_sortedFiles.clear();
    for (auto& file : m_inputFiles)
        m_sortedFiles.push_back(file.get());
    std::stable_sort(
        m_sortedFiles.begin(), m_sortedFiles.end(),
        [](const PAR2InputFile* a, const PAR2InputFile* b) { return PAR2InputFile::compareFileid(*a, *b); });
    m_inputSlices.clear();
    int number = 0;
    // Slice numbers run on across the files in file ID order: files of 3 and 2 slices get 0 to 2
    // and 3 to 4. PAR 2.0 assigns the constants in this order, so numbering by m_inputFiles would
    // spoil repair.
    for (PAR2InputFile* file : m_sortedFiles) {
        file->slices.clear();
        for (int64_t offset = 0; offset < file->size; offset += m_sliceSizeBytes) {
            auto slice = std::make_unique<PAR2InputSlice>();
            slice->file = file;
            slice->slicenum = number++;
            slice->offset = offset;
            // Offsets count from the start of the segment, not of the file on disk. For 10000
            // bytes in slices of 4096 the lengths are 4096, 4096 and 1808.
            slice->length = static_cast<int>(std::min<int64_t>(m_sliceSizeBytes, file->size - offset));
            file->slices.push_back(slice.get());
            m_inputSlices.push_back(std::move(slice));
        }
    }
    std::vector<uint8_t> body;
    put64(body, static_cast<uint64_t>(m_sliceSizeBytes));
    put32(body, static_cast<uint32_t>(m_sortedFiles.size()));
    for (const PAR2InputFile* file : m_sortedFiles)
        putHash(body, file->fileid);
    // The set ID is the hash of the main packet's body and has to be stored before dataForPacket
    // runs, which copies it into the packet.
    m_recoverySetID = PAR2MD5::compute(body.data(), body.size());
    m_mainPacket = dataForPacket(body, "Main");
    return true;
}

void PAR2Creator::setupOutputSlices() {
    m_outputSlices.clear();
    const int64_t Lc = static_cast<int64_t>(creatorPacket().size());
    for (auto& volume : m_outputFiles) {
        volume->slices.clear();
        if (volume->sliceCount == 0)
            continue;
        for (int k = 0; k < volume->sliceCount; ++k) {
            auto slice = std::make_unique<PAR2OutputSlice>();
            slice->file = volume.get();
            // Exponents continue from volume to volume, so none repeats within the set: a volume
            // starting at 3 with 4 slices holds 3 to 6.
            slice->exponent = volume->sliceStart + k;
            volume->slices.push_back(slice.get());
            m_outputSlices.push_back(std::move(slice));
        }
        int64_t p = 0;
        const auto layout =
            PAR2CreatorLayout::criticalPackets(volume->sliceCount, static_cast<int>(m_inputFiles.size()));
        // Each layout entry lists what follows one recovery packet: a negative item is the main
        // packet, another is an index into m_inputFiles, not m_sortedFiles, for a description and
        // checksum pair.
        for (const auto& after : layout) {
            p += m_sliceSizeBytes + 68;
            for (int item : after)
                p += item < 0 ? static_cast<int64_t>(m_mainPacket.size())
                              : static_cast<int64_t>(
                                    m_inputFiles[static_cast<size_t>(item)]->descriptionPacketLength() +
                                    m_inputFiles[static_cast<size_t>(item)]->checksumPacketLength());
        }
        // The planned size came from a formula, this one from the layout. A change to packet
        // lengths or to the number of copies must be made on both sides.
        if (p + Lc != volume->size)
            platform::conditionFailed("files didn't come out even");
    }
}

// Returns the packet up to the slice data, which has to be written right after it. The hash covers
// that data too, so outputBuffer must be final before the call.
std::vector<uint8_t> PAR2Creator::recoveryPacketHeader(const PAR2OutputSlice& slice) const {
    static constexpr uint8_t kType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                          'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
    std::vector<uint8_t> tail(m_recoverySetID.begin(), m_recoverySetID.end());
    tail.insert(tail.end(), kType, kType + 16);
    put32(tail, static_cast<uint32_t>(slice.exponent));
    PAR2MD5 md5;
    md5.update(tail.data(), tail.size());
    md5.update(slice.outputBuffer.data(), slice.outputBuffer.size());
    std::vector<uint8_t> header = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
    // The length counts the whole packet: 32 bytes up to the hash's end, 36 of tail, then the
    // data. For 4096 bytes of data that is 4164, hence the 68 in the size plan.
    put64(header, 32 + tail.size() + slice.outputBuffer.size());
    putHash(header, md5.finish());
    header.insert(header.end(), tail.begin(), tail.end());
    return header;
}

// Wraps a body in the common packet header. A body that isn't whole 32-bit words yields an empty
// vector, so callers pad first.
std::vector<uint8_t> PAR2Creator::dataForPacket(const std::vector<uint8_t>& body, const char* type) const {
    if (body.size() % 4 != 0) {
        platform::logf("packet length not a multiple of 4!");
        return {};
    }
    std::vector<uint8_t> tail(m_recoverySetID.begin(), m_recoverySetID.end());
    static constexpr uint8_t kPrefix[8] = {'P', 'A', 'R', ' ', '2', '.', '0', 0};
    tail.insert(tail.end(), kPrefix, kPrefix + 8);
    for (size_t i = 0; i < 8; ++i)
        tail.push_back(i < std::strlen(type) ? static_cast<uint8_t>(type[i]) : 0);
    tail.insert(tail.end(), body.begin(), body.end());
    std::vector<uint8_t> packet = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
    put64(packet, 32 + tail.size());
    // The hash starts at the set ID and leaves out the magic, the length and itself.
    putHash(packet, PAR2MD5::compute(tail.data(), tail.size()));
    packet.insert(packet.end(), tail.begin(), tail.end());
    return packet;
}

std::vector<uint8_t> PAR2Creator::creatorPacket() const {
    std::vector<uint8_t> body(kCreatorText, kCreatorText + std::strlen(kCreatorText));
    while (body.size() % 4)
        body.push_back(0);
    return dataForPacket(body, "Creator");
}

std::vector<uint8_t> PAR2Creator::descriptionPacketForFile(const PAR2InputFile& file) const {
    std::vector<uint8_t> body;
    putHash(body, file.fileid);
    putHash(body, file.hash);
    putHash(body, file.hash16k);
    put64(body, static_cast<uint64_t>(file.size));
    body.insert(body.end(), file.name.begin(), file.name.end());
    // A 10-byte name makes the body 56 + 10 = 66 bytes, padded with zeros to 68.
    while (body.size() % 4)
        body.push_back(0);
    return dataForPacket(body, "FileDesc");
}

// Needs the slices from setupInputSlices with their hash and crc filled in. Entries carry no slice
// number, so their order, by offset, is what ties each to its slice.
std::vector<uint8_t> PAR2Creator::checksumPacketForFile(const PAR2InputFile& file) const {
    std::vector<uint8_t> body;
    putHash(body, file.fileid);
    for (const PAR2InputSlice* slice : file.slices) {
        putHash(body, slice->hash);
        put32(body, slice->crc);
    }
    return dataForPacket(body, "IFSC");
}
