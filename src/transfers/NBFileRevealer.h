// SPDX-License-Identifier: MIT
// Shows a file in the desktop's file manager: ShowItems of
// org.freedesktop.FileManager1 on the session bus (the file selected in its
// folder); when that service does not answer, the file's folder is opened
// with the desktop's default program. The bus call and the folder opener
// can be replaced (tests). Main thread only.
#pragma once

#include <functional>
#include <string>

class NBFileRevealer {
public:
    // Calls ShowItems with the file URI; true when the service answered.
    using BusCall = std::function<bool(const std::string& fileUri)>;
    using FolderOpener = std::function<bool(const std::string& folder)>;

    NBFileRevealer();
    void setBusCall(BusCall call) { m_busCall = std::move(call); }
    void setFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }

    // false when neither road worked.
    bool reveal(const std::string& path) const;

    static std::string fileUri(const std::string& path);
    // The session bus call itself.
    static bool showItemsOnSessionBus(const std::string& fileUri);

private:
    BusCall m_busCall;
    FolderOpener m_folderOpener;
};
