// SPDX-License-Identifier: MIT
// Volume discovery of UnRARWorker: the names that follow a first volume.
#include "UnRARPaths.h"
#include "UnRARWorker.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;
using namespace decode;

namespace {

// Turns the path of one volume into the paths of its set. namingFor() settles the naming style
// from the file name and, where that is ambiguous, from the files beside it; VolumeNaming then
// converts between index and name through nameAt() and indexOf(), which have to agree. Volume
// discovery walks upward from the given volume and afterwards scans the folder for a later index
// behind a gap; nextVolumeName() parses one name and formats its successor. Only names and file
// presence count here, not contents.
constexpr int MaxVolumes = 10000;

// How the volumes of one set are named, from the name of its first volume.
struct VolumeNaming {
    bool partStyle = false;
    std::string folder;
    std::string stem;      // "name" (part style) or "name.ext-less" (old style)
    std::string partWord;  // ".part" as written
    std::string extension; // ".rar" as written
    // Minimum width of the number, zero-padded: with 2, index 9 gives "09" and index 100 still
    // gives "100".
    size_t digits = 0;
    // Stays 0 in the old style, where index 0 is the ".rar" file itself and ".r00" is index 1.
    int firstIndex = 0;

    std::string nameAt(int index) const {
        if (partStyle) {
            std::string number = std::to_string(index);
            if (number.size() < digits)
                number.insert(0, digits - number.size(), '0');
            return stem + partWord + number + extension;
        }
        if (index == 0)
            return stem + extension;
        // Each letter covers 100 volumes. Index 101 gives step 1 and number 00, so ".s00"; index
        // 100 is still ".r99".
        int letterStep = (index - 1) / 100;
        char base = extension[1] == 'R' ? 'R' : 'r';
        char number[3] = {static_cast<char>('0' + (index - 1) % 100 / 10),
                          static_cast<char>('0' + (index - 1) % 10), 0};
        return stem + "." + static_cast<char>(base + letterStep) + number;
    }

    // The old style ends at 900, which is ".z99"; a higher index would move the letter past 'z'.
    int maxIndex() const { return partStyle ? MaxVolumes : 1 + ('z' - 'r' + 1) * 100 - 1; }

    // The index of a file name of this set, or -1.
    int indexOf(std::string_view name) const {
        if (partStyle) {
            size_t fixed = stem.size() + partWord.size() + extension.size();
            if (name.size() <= fixed || name.compare(0, stem.size(), stem) != 0 ||
                !equalsIgnoringCase(name.substr(stem.size(), partWord.size()), partWord) ||
                !equalsIgnoringCase(name.substr(name.size() - extension.size()), extension))
                return -1;
            // The length check above guarantees at least one character here. The limit of five
            // digits keeps std::stoi within int.
            std::string_view number = name.substr(stem.size() + partWord.size(), name.size() - fixed);
            if (!allDigits(number) || number.size() > 5)
                return -1;
            return std::stoi(std::string(number));
        }
        if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem) != 0)
            return -1;
        std::string_view tail = name.substr(stem.size());
        if (equalsIgnoringCase(tail, extension))
            return 0;
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(tail[1])));
        if (tail[0] != '.' || letter < 'r' || letter > 'z' || !allDigits(tail.substr(2)))
            return -1;
        // Inverse of nameAt(): ".s05" gives 1 + 100 + 0 + 5 = 106.
        return 1 + (letter - 'r') * 100 + (tail[2] - '0') * 10 + (tail[3] - '0');
    }
};

std::optional<VolumeNaming> namingFor(const std::string& path) {
    std::string name = lastComponent(path);
    if (name.size() <= 4 || !equalsIgnoringCase(std::string_view(name).substr(name.size() - 4), ".rar"))
        return std::nullopt;
    VolumeNaming naming;
    naming.folder = parentFolder(path);
    naming.extension = name.substr(name.size() - 4);
    std::string stem = name.substr(0, name.size() - 4);
    size_t digitsStart = stem.size();
    while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(stem[digitsStart - 1])))
        --digitsStart;
    // The bound of 5 on digitsStart makes room for ".part" before the digits, so the substr()
    // calls cannot start below zero.
    bool partName = digitsStart < stem.size() && digitsStart >= 5 && stem.size() - digitsStart <= 5 &&
                    equalsIgnoringCase(std::string_view(stem).substr(digitsStart - 5, 5), ".part");
    if (partName) {
        VolumeNaming parts = naming;
        parts.partStyle = true;
        parts.stem = stem.substr(0, digitsStart - 5);
        parts.partWord = stem.substr(digitsStart - 5, 5);
        parts.digits = stem.size() - digitsStart;
        parts.firstIndex = std::stoi(stem.substr(digitsStart));
        // "name.part1.rar" followed by "name.part1.r00" is the old naming.
        bool oldVolumeFollows =
            isFile(joinPath(naming.folder, stem + "." + (naming.extension[1] == 'R' ? "R00" : "r00")));
        // The old naming wins only if the ".r00" file exists and the next part does not; the whole
        // "name.part1" is then the stem.
        if (!oldVolumeFollows || isFile(joinPath(naming.folder, parts.nameAt(parts.firstIndex + 1))))
            return parts;
    }
    naming.stem = stem;
    return naming;
}

} // namespace

UnRARWorker::VolumeSet UnRARWorker::volumesForArchiveAtPath(const std::string& firstVolume) {
    VolumeSet set;
    std::optional<VolumeNaming> naming = namingFor(firstVolume);
    if (!naming) {
        set.paths.push_back(firstVolume);
        return set;
    }
    int index = naming->firstIndex;
    set.paths.push_back(firstVolume);
    // Stops at the first absent name, so paths holds a run without gaps.
    while (index < naming->maxIndex() && isFile(joinPath(naming->folder, naming->nameAt(index + 1)))) {
        ++index;
        set.paths.push_back(joinPath(naming->folder, naming->nameAt(index)));
    }
    // A later volume present behind a gap means the gap is a missing volume.
    int highest = index;
    std::error_code error;
    // With parts 1, 2 and 4 present, index is 2 and highest becomes 4, so part 3 is reported
    // missing. A directory error just ends the scan.
    for (fs::directory_iterator it(naming->folder, error), end; !error && it != end; it.increment(error)) {
        int found = naming->indexOf(it->path().filename().string());
        if (found > highest && found <= naming->maxIndex())
            highest = found;
    }
    if (highest > index)
        set.missingVolume = joinPath(naming->folder, naming->nameAt(index + 1));
    return set;
}

std::string UnRARWorker::nextVolumeName(const std::string& volumePath) {
    std::optional<VolumeNaming> naming = namingFor(volumePath);
    std::string name = lastComponent(volumePath);
    if (!naming && name.size() > 4 && name[name.size() - 4] == '.') {
        // A later volume of the old naming: "name.r00" .. "name.z99".
        naming = VolumeNaming{};
        naming->folder = parentFolder(volumePath);
        naming->stem = name.substr(0, name.size() - 4);
        // Only the letter case matters here: nameAt() takes 'R' or 'r' from it, so "name.R00" is
        // followed by "name.R01".
        naming->extension = std::isupper(static_cast<unsigned char>(name[name.size() - 3])) ? ".RAR" : ".rar";
    }
    if (!naming)
        return {};
    int index = naming->indexOf(name);
    // Rejects names that do not parse, such as "name.txt", and the last index, which has no
    // successor.
    if (index < 0 || index >= naming->maxIndex())
        return {};
    return joinPath(naming->folder, naming->nameAt(index + 1));
}
