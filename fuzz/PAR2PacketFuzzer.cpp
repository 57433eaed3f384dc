// SPDX-License-Identifier: MIT
// PAR 2.0 files through the packet reader. The first byte's low bit asks for
// every packet's MD5 to be made right first, so that changes inside packets
// reach the field checks behind the hash; the rest is the .par2 file. What
// the reader builds (files, slices, recovery slices) is then walked.
#include "ArchiveFixups.h"
#include "FuzzSupport.h"
#include "Log.h"
#include "PAR2File.h"

#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1)
        fuzz::fixPAR2Hashes(bytes);
    const std::string path = (fuzz::scratchFolder() / "set.par2").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto file = std::make_shared<PAR2File>();
    file->setPath(path);
    (void)file->decodeFileAtPath(path);
    // A second read of the same file merges nothing new but runs the merging.
    if (data[0] & 2)
        (void)file->decodeFileAtPath(path);
    file->setBlockOffsets();
    for (const auto& input : file->inputFiles()) {
        (void)file->fileWithID(input->fileid);
        for (const auto& block : input->blocks)
            (void)block->length;
    }
    for (const auto& block : *file->recoveryBlocks())
        (void)block->constant;
    return 0;
}
