// SPDX-License-Identifier: MIT
#include "UnRARPlacement.h"

#include "UnRARPaths.h"

#include <sys/stat.h>

using namespace decode;

namespace {

// Finds a path for each entry by checking its components against the disk one after another.
// place() keeps two paths side by side: original as the archive names it, written as it goes to
// disk. Renamed folders go into m_folders so that later entries follow them, and files into
// m_files, where placed() looks up hard link targets.
constexpr int kMaxVariants = 9999;

enum class Found { Nothing, Folder, Link, Other };

Found whatIsAt(const std::string& path) {
    struct stat info {};
    // lstat() doesn't follow links, so a link with a missing target still counts as something
    // there.
    if (lstat(path.c_str(), &info) != 0)
        return Found::Nothing;
    if (S_ISDIR(info.st_mode))
        return Found::Folder;
    return S_ISLNK(info.st_mode) ? Found::Link : Found::Other;
}

} // namespace

std::optional<std::string> UnRARPlacement::place(const std::string& relative, bool isFolder) {
    std::string original;
    std::string written;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string name = relative.substr(start, last ? std::string::npos : slash - start);
        original += (original.empty() ? "" : "/") + name;
        written += (written.empty() ? "" : "/") + name;
        const bool folder = !last || isFolder;
        if (auto moved = m_folders.find(original); folder && moved != m_folders.end()) {
            // Replaces the whole path so far, not just the name. If a file "a" made folder "a"
            // become "a.1", then "a/b" and later "a/c" go to "a.1/b" and "a.1/c".
            written = moved->second;
        } else {
            const Found found = whatIsAt(joinPath(m_folder, written));
            // An existing folder is no obstacle to a folder: entries are merged into it.
            const bool taken =
                folder ? (found == Found::Other || (last && found == Found::Link)) : found != Found::Nothing;
            if (taken) {
                std::optional<std::string> variant = freeVariant(written);
                if (!variant)
                    return std::nullopt;
                written = *variant;
                if (folder)
                    m_folders[original] = written;
            }
        }
        if (last)
            break;
        start = slash + 1;
    }
    if (!isFolder)
        m_files[relative] = written;
    return written;
}

bool UnRARPlacement::place(std::string& relative, std::string& hardLink, bool isFolder) {
    std::optional<std::string> written = place(relative, isFolder);
    if (!written)
        return false;
    relative = *written;
    // Works for targets placed earlier; other names come back unchanged.
    if (!hardLink.empty())
        hardLink = placed(hardLink);
    return true;
}

std::string UnRARPlacement::placed(const std::string& relative) const {
    auto found = m_files.find(relative);
    return found == m_files.end() ? relative : found->second;
}

std::optional<std::string> UnRARPlacement::freeVariant(const std::string& relative) const {
    const size_t slash = relative.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = relative.rfind('.');
    // The dot must lie inside the last name, neither first nor last in it: "x.tar.gz" becomes
    // "x.tar.1.gz", ".profile" becomes ".profile.1", and "a.b/c" becomes "a.b/c.1".
    const bool hasExtension = dot != std::string::npos && dot > nameStart && dot + 1 < relative.size();
    const std::string base = hasExtension ? relative.substr(0, dot) : relative;
    const std::string extension = hasExtension ? relative.substr(dot) : std::string();
    for (int n = 1; n <= kMaxVariants; ++n) {
        std::string candidate = base + "." + std::to_string(n) + extension;
        if (whatIsAt(joinPath(m_folder, candidate)) == Found::Nothing)
            return candidate;
    }
    return std::nullopt;
}
