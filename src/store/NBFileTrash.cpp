// SPDX-License-Identifier: MIT
// Moving a finished file to the trash in the freedesktop.org trash layout:
// the home trash for files on the home's volume, else the
// volume's own ".Trash/<uid>" or ".Trash-<uid>" folder; an info file is
// written first (created exclusively, which reserves the name), then the
// file is renamed into "files/".
#include "NBFile.h"

#include "Log.h"

#include <gio/gunixmounts.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct UnixMountDeleter {
    void operator()(GUnixMountEntry* e) const { g_unix_mount_free(e); }
};

std::string userDataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

bool sameDevice(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool makeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    return fs::is_directory(path, ec);
}

// The trash folder for a file and the folder its info paths are relative to
// (empty: absolute paths, as the home trash wants).
bool trashFor(const std::string& file, std::string& trash, std::string& topdir) {
    const std::string dataHome = userDataHome();
    std::error_code ec;
    fs::create_directories(dataHome, ec);
    if (sameDevice(file, dataHome)) {
        trash = dataHome + "/Trash";
        topdir.clear();
        return makeFolder(trash + "/files") && makeFolder(trash + "/info");
    }
    std::unique_ptr<GUnixMountEntry, UnixMountDeleter> mount(g_unix_mount_for(file.c_str(), nullptr));
    if (!mount)
        return false;
    topdir = g_unix_mount_get_mount_path(mount.get());
    const std::string uid = std::to_string(::getuid());
    // A shared ".Trash" counts only when it is a real sticky folder.
    struct stat st {};
    const std::string shared = topdir + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trash = shared + "/" + uid;
        if (makeFolder(trash + "/files") && makeFolder(trash + "/info"))
            return true;
    }
    trash = topdir + "/.Trash-" + uid;
    return makeFolder(trash + "/files") && makeFolder(trash + "/info");
}

// "name", then "name copy", "name copy 2", ... each with the extension again.
std::string candidateName(const std::string& name, unsigned attempt) {
    if (attempt == 0)
        return name;
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return stem + (attempt == 1 ? " copy" : " copy " + std::to_string(attempt)) + extension;
}

std::string infoText(const std::string& file, const std::string& topdir) {
    std::string path = file;
    if (!topdir.empty() && path.compare(0, topdir.size() + 1, topdir + "/") == 0)
        path = path.substr(topdir.size() + 1);
    std::unique_ptr<char, GFreeDeleter> escaped(g_uri_escape_string(path.c_str(), "/", TRUE));
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" + date + "\n";
}

} // namespace

std::optional<std::string> NBFile::moveFileToTrash(const std::string& path) {
    std::error_code ec;
    const fs::path source = fs::absolute(path, ec);
    if (ec || !fs::exists(fs::symlink_status(source, ec)))
        return std::nullopt;
    const std::string file = source.lexically_normal().string();
    const std::string name = source.filename().string();
    std::string trash, topdir;
    if (name.empty() || !trashFor(file, trash, topdir))
        return std::nullopt;

    for (unsigned attempt = 0; attempt < 100000; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string target = trash + "/files/" + candidate;
        if (fs::exists(fs::symlink_status(target, ec)))
            continue;
        const std::string info = trash + "/info/" + candidate + ".trashinfo";
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const std::string text = infoText(file, topdir);
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        if (!written || ::rename(file.c_str(), target.c_str()) != 0) {
            ::unlink(info.c_str());
            return std::nullopt;
        }
        const fs::path folder = source.parent_path();
        if (fs::is_empty(folder, ec) && !ec)
            fs::remove(folder, ec);
        return target;
    }
    return std::nullopt;
}
