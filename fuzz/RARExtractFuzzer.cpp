// SPDX-License-Identifier: MIT
// RAR archives extracted for real: the input (RAR 4 header CRCs made right
// first) is written into a folder of its own as "a.part1.rar" and again as
// "a.part2.rar", so an archive that claims more volumes reads a cut or
// foreign one, and the worker lists and extracts it there through
// libarchive. Afterwards nothing may exist beside that folder, and no link
// inside it may point out of it.
#include "ArchiveFixups.h"
#include "FuzzSupport.h"
#include "Log.h"
#include "UnRARWorker.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (!fuzz::fixRAR4HeaderCRCs(bytes))
        return -1;
    const fs::path box = fuzz::scratchFolder() / "unrar";
    const fs::path folder = box / "work";
    fuzz::resetFolder(folder);
    const fs::path archive = folder / "a.part1.rar";
    for (const fs::path& volume : {archive, folder / "a.part2.rar"})
        std::ofstream(volume, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    UnRARWorker worker;
    (void)worker.extractFileAtPath(archive.string());

    for (const auto& entry : fs::directory_iterator(box)) {
        if (entry.path() != folder)
            std::abort(); // an entry was written outside the extraction folder
    }
    std::error_code error;
    const fs::path realFolder = fs::canonical(folder, error);
    std::vector<fs::path> links;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error))
            links.push_back(it->path());
    }
    for (const fs::path& link : links) {
        const fs::path target = fs::weakly_canonical(link, error);
        if (!error && !isInside(target, realFolder) && target != realFolder)
            std::abort(); // a link points out of the extraction folder
    }
    return 0;
}
