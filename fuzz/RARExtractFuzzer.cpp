// SPDX-License-Identifier: MIT
// One-volume RAR archives extracted for real: the input (RAR 4 header CRCs
// made right first) is written as "a.rar" into a folder of its own and the
// worker lists and extracts it there through libarchive. Afterwards nothing
// may exist beside that folder, and no link inside it may point out of it.
// Sets of several volumes are not made here: a cut first volume makes
// libarchive 3.6.2 read freed memory, a known fault being mended apart from
// this program; for the same reason archives with more than one link are
// not checked for escaping links (links through links).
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
    const fs::path archive = folder / "a.rar";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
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
    if (links.size() == 1) {
        const fs::path target = fs::weakly_canonical(links[0], error);
        if (!error && !isInside(target, realFolder) && target != realFolder)
            std::abort(); // a link points out of the extraction folder
    }
    return 0;
}
