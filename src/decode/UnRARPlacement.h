// SPDX-License-Identifier: MIT
// Where the entries of one extraction land in the folder, so that nothing
// already there is replaced: an entry whose name is taken (anything at all
// where a file or link goes; anything but a folder or a link where a folder
// goes) is written under the first free variant "name.N.ext" instead, and
// the entries below a folder placed so follow it. A link already in the
// folder on the way to an entry is left for the writer to refuse. Names are
// relative, "/"-separated and already checked to stay inside the folder.
// One extraction, one thread.
#pragma once

#include <map>
#include <optional>
#include <string>

class UnRARPlacement {
public:
    explicit UnRARPlacement(std::string diskFolder) : m_folder(std::move(diskFolder)) {}

    // The relative path the entry is written to; nullopt when no free name is left.
    std::optional<std::string> place(const std::string& relative, bool isFolder);
    // Where an entry placed earlier went (for a hard link to it).
    std::string placed(const std::string& relative) const;
    // Moves an entry's path, and the target of a hard link (when not empty),
    // to where they are written; false when no free name is left.
    bool place(std::string& relative, std::string& hardLink, bool isFolder);

private:
    std::optional<std::string> freeVariant(const std::string& relative) const;

    std::string m_folder;
    std::map<std::string, std::string> m_folders; // folders placed under another name
    std::map<std::string, std::string> m_files;   // every file and link placed
};
