// SPDX-License-Identifier: MIT
// Where the message view writes the parts it shows for dragging out (inline
// pictures, file attachments): one private folder per view, made with
// mkdtemp (mode 0700) and removed with its files when the folder object
// goes. Every file gets one safe base name (no path separators, no "." or
// "..", no control characters) and never replaces another file. Also the
// safe saving of attachments into a folder the user chose.
// Thread-safe: the loading thread writes, the main thread reads paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class NBMessageTempFolder {
public:
    // Makes the folder under `parent` (created when missing); nullptr on failure.
    static std::shared_ptr<NBMessageTempFolder> create(const std::string& parent);
    ~NBMessageTempFolder();
    NBMessageTempFolder(const NBMessageTempFolder&) = delete;
    NBMessageTempFolder& operator=(const NBMessageTempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // Writes the bytes under a safe form of `name` (a new unique name when
    // taken); the written file's path, or nullopt.
    std::optional<std::string> writeFile(std::string_view name, std::span<const uint8_t> bytes);

    // One safe file-name component for a name from an article; `fallback`
    // when nothing usable is left.
    static std::string safeFileName(std::string_view name, std::string_view fallback = "attachment");

    // Asked before an existing file is replaced: true replaces it, false
    // keeps it and saves under a new name.
    using ReplaceQuestion = std::function<bool(const std::string& existingPath)>;
    // Saves bytes as `name` inside `folder` (never outside it: the name is
    // made safe first). Returns the path written, or nullopt on failure.
    static std::optional<std::string> saveFile(const std::string& folder, std::string_view name,
                                               std::span<const uint8_t> bytes, const ReplaceQuestion& ask);

private:
    explicit NBMessageTempFolder(std::string path) : m_path(std::move(path)) {}

    const std::string m_path;
    std::mutex m_lock; // serialises the choice of unique names
};
