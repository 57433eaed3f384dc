// SPDX-License-Identifier: MIT
#include "NBMessageTempFolder.h"

#include "NBBinaryDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes byte buffers to newly created files, either in a temporary folder tied to an object's
// lifetime or in a folder the caller names. writeFile and saveFile both clean the name with
// safeFileName first and then reach the disk through createNew, directly or by way of
// createUnique, which tries numbered names while the wanted one is taken. File creation is
// exclusive, so a clash shows up as an error instead of overwriting. saveFile replaces an existing
// file only after the question is answered with true, and then by renaming a finished copy over
// it.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure too, since repeating it might loop without
        // progress.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates a new file (never following or replacing one) and writes it.
bool createNew(const std::string& path, std::span<const uint8_t> bytes, bool& existed) {
    existed = false;
    // O_EXCL checks and creates in one step, so a file that appears in between gives EEXIST, as
    // does a symbolic link, even a dangling one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        existed = errno == EEXIST;
        return false;
    }
    bool ok = writeAll(fd, bytes);
    // close() stands first so the descriptor is released even after a failed write; an error it
    // reports also discards the file.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// "name.ext" -> "name-2.ext".
std::string numbered(const std::string& name, int n) {
    auto dot = name.rfind('.');
    // A leading dot starts no extension: ".part" becomes ".part-2", while "a.tar.gz" becomes
    // "a.tar-2.gz".
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

std::optional<std::string> createUnique(const std::string& folder, const std::string& name,
                                        std::span<const uint8_t> bytes) {
    for (int n = 1; n < 10000; ++n) {
        std::string path = folder + "/" + (n == 1 ? name : numbered(name, n));
        bool existed = false;
        if (createNew(path, bytes, existed))
            return path;
        // Only a name clash is worth another number; a missing folder or a full disk ends the
        // search.
        if (!existed)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<NBMessageTempFolder> NBMessageTempFolder::create(const std::string& parent) {
    std::error_code ec;
    // The error is not looked at here: without a parent folder mkdtemp fails and the result is
    // nullptr.
    std::filesystem::create_directories(parent, ec);
    std::string pattern = parent + "/nimbrel-message-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp fills in the X characters in place, so it needs a writable, terminated buffer.
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return nullptr;
    return std::shared_ptr<NBMessageTempFolder>(new NBMessageTempFolder(buffer.data()));
}

NBMessageTempFolder::~NBMessageTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::optional<std::string> NBMessageTempFolder::writeFile(std::string_view name,
                                                          std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    return createUnique(m_path, safeFileName(name), bytes);
}

std::string NBMessageTempFolder::safeFileName(std::string_view name, std::string_view fallback) {
    std::string text(name);
    // Separators of any kind end up as plain characters of one component.
    for (char& c : text)
        if (c == '\\')
            c = '_';
    auto normalized = NBBinaryDecoder::normalizeFilename(std::optional<std::string>(text));
    std::string result = normalized.value_or(std::string());
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/')
            c = '_';
    // No hidden files and nothing that reads as "." or "..".
    while (!result.empty() && result.front() == '.')
        result.erase(result.begin());
    // A name of dots alone, such as "...", is empty by now and takes the fallback, which is used
    // as given.
    if (result.empty())
        result = std::string(fallback);
    return result;
}

std::optional<std::string> NBMessageTempFolder::saveFile(const std::string& folder, std::string_view name,
                                                         std::span<const uint8_t> bytes,
                                                         const ReplaceQuestion& ask) {
    std::string safe = safeFileName(name);
    std::string target = folder + "/" + safe;
    bool existed = false;
    if (createNew(target, bytes, existed))
        return target;
    if (!existed)
        return std::nullopt;
    struct stat st {};
    // lstat does not follow links, so a symbolic link or a folder of that name is not offered for
    // replacement and the bytes get a numbered name.
    bool regular = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && ask && ask(target)) {
        // Written beside it first, so a failed write leaves the old file whole.
        auto temporary = createUnique(folder, "." + safe + ".part", bytes);
        if (!temporary)
            return std::nullopt;
        // Both paths lie in one folder, so the rename swaps the file in one step.
        if (::rename(temporary->c_str(), target.c_str()) != 0) {
            ::unlink(temporary->c_str());
            return std::nullopt;
        }
        return target;
    }
    return createUnique(folder, safe, bytes);
}
