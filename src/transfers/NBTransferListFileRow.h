// SPDX-License-Identifier: MIT
// The transfers list's row of one file (a download or an upload piece):
// its icon by file type, its name, and a status line by its operation's
// status (queued, connecting, running with the rate, paused, cancelled,
// failed, complete; an upload whose recovery files are being built shows
// how far). A file of a group is drawn indented, also when it is shown at
// the top level during a search. Main thread only; holds its file.
#pragma once

#include "NBTransferFile.h"
#include "NBTransferListRow.h"

class NBTransferListFileRow : public NBTransferListRow {
public:
    static std::shared_ptr<NBTransferListFileRow> row() { return std::make_shared<NBTransferListFileRow>(); }

    const std::shared_ptr<NBTransferFile>& file() const { return m_file; }
    void setFile(std::shared_ptr<NBTransferFile> file);
    void updateStatus() override;
    bool isRunning() const override { return m_file && m_file->isRunning(); }
    void setErrored() override;

private:
    std::shared_ptr<NBTransferFile> m_file;
};
