// SPDX-License-Identifier: MIT
// One RAR 4 or RAR 5 volume through the block-header scan that runs before
// libarchive sees a set. RAR 4 header CRCs are made right first so that
// changes reach the fields behind them.
#include "ArchiveFixups.h"
#include "FuzzSupport.h"
#include "Log.h"
#include "RARVolumeScan.h"

#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (!fuzz::fixRAR4HeaderCRCs(bytes))
        return -1;
    const std::string path = (fuzz::scratchFolder() / "volume.rar").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const decode::RARVolumeInfo info = decode::scanRARVolume(path);
    for (const auto& header : info.fileHeaders)
        (void)header.crc;
    return 0;
}
