// SPDX-License-Identifier: MIT
// Verification of a download against its PAR 2.0 set: the input holds a
// .par2 file and the bytes of one downloaded file, which the repairer scans
// for the set's slices at every offset (and may move to the name the set
// gives it). Layout: a flags byte (low bit: make every packet's MD5 right),
// the .par2 file's length (16 bits, little-endian), the .par2 file, then the
// downloaded bytes. Everything happens inside a folder of its own, and
// nothing may appear beside it.
#include "ArchiveFixups.h"
#include "FuzzSupport.h"
#include "Log.h"
#include "PAR2Repairer.h"

#include <fstream>

namespace {

void writeBytes(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const size_t par2Length = std::min<size_t>(fuzz::readLE(data + 1, 2), size - 3);
    std::vector<uint8_t> par2(data + 3, data + 3 + par2Length);
    if (data[0] & 1)
        fuzz::fixPAR2Hashes(par2);
    const uint8_t* download = data + 3 + par2Length;
    const size_t downloadSize = size - 3 - par2Length;

    const std::filesystem::path box = fuzz::scratchFolder() / "scan";
    const std::filesystem::path folder = box / "download";
    fuzz::resetFolder(folder);
    writeBytes(folder / "set.par2", par2.data(), par2.size());
    auto index = std::make_shared<PAR2File>();
    index->setPath((folder / "set.par2").string());
    auto repairer = PAR2Repairer::initWithPAR2File(index);
    if (!repairer)
        return 0;
    const std::filesystem::path downloaded = folder / "download.bin";
    writeBytes(downloaded, download, downloadSize);
    repairer->scanInputFiles({downloaded.string()}, true);
    (void)repairer->blocksNeeded();
    (void)repairer->renamedFiles();
    for (const auto& entry : std::filesystem::directory_iterator(box)) {
        if (entry.path() != folder)
            std::abort(); // a name from the set left the download folder
    }
    return 0;
}
