// SPDX-License-Identifier: MIT
// A transfers queue that takes nothing and holds nothing: pane tests derive
// their fakes from it and override only what the pane under test hands over.
#pragma once

#include "NBTransfersServices.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Behaves as a queue that is always idle: requests are dropped with their arguments, lookups give
// null, and the counts, progress and rate stay at zero. No state is kept, so setPaused(true)
// leaves isPaused() false, and an object passed to downloadItems() is not found again through
// downloadItemForObjectID(). A fake that has to show a change must override both the setter and
// the getter.
class NullTransfersServices : public NBTransfersServices {
public:
    void downloadItems(const std::vector<std::shared_ptr<NBTransferObject>>&,
                       const std::optional<std::string>&, bool) override {}
    std::shared_ptr<NBTransferObject>
    downloadItemForObjectID(const NBRef<NBDatabaseObjectID>&) const override {
        return nullptr;
    }
    void downloadMessages(const std::vector<NBRef<NBMessage>>&, const std::string&) override {}
    void uploadSet(std::shared_ptr<NBUploadSet>) override {}
    void runUploadSheet(const std::vector<std::string>&, const std::vector<NBSourceListNodeServices*>&,
                        NBSourceListNodeServices*, std::optional<int>) override {}
    void showItemInFileManager(const std::string&) override {}
    void retryTransfer(const std::shared_ptr<NBTransferObject>&) override {}
    void cancelTransfer(const std::shared_ptr<NBTransferObject>&) override {}
    bool isPaused() const override { return false; }
    void setPaused(bool) override {}
    void restoreTransfers() override {}
    // The one flag that is true: with nothing under way there is no reason to hold up quitting.
    bool confirmQuit() override { return true; }
    void updateDockIcon() override {}
    void resetDockIcon() override {}
    bool isRunning() const override { return false; }
    uint32_t downloadsRemaining() const override { return 0; }
    uint32_t uploadsRemaining() const override { return 0; }
    std::string progressText() const override { return {}; }
    float progress() const override { return 0; }
    float transferRate() const override { return 0; }
};
