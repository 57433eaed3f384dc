// SPDX-License-Identifier: MIT
// The item list as the message pane sees it: only its selection matters.
#pragma once

#include "NBItemListServices.h"

namespace messagetest {

// Answers the item list interface with empty results and ignores its commands, except that
// selectedObjects() returns the list a test has put in the public field.
class FakeItemList : public NBItemListServices {
public:
    // None of the calls below changes it, so the test alone decides what is selected.
    ObjectList selection;
    // No value rather than an empty list, since setNewsgroups() keeps nothing.
    std::optional<NewsgroupList> newsgroups() const override { return std::nullopt; }
    void setNewsgroups(std::optional<NewsgroupList>) override {}
    void setEncoding(uint64_t) override {}
    void setSearch(const std::string&) override {}
    void uploadFiles(const std::vector<std::string>&) override {}
    void flushDeletedItems() override {}
    void loadItemIDs(const ObjectIDList&) override {}
    void loadUnloadedItemIDs(const ObjectIDList&) override {}
    void loadItemChildren(const NBRef<NBDatabaseObject>&) override {}
    void loadFileParts(const ObjectList&) override {}
    ObjectList selectedObjects() override { return selection; }
    void newMessage() override {}
    void replyToMessage() override {}
    void replyToAllGroups() override {}
    const QImage* iconForFileType(const std::optional<std::string>&, int) override { return nullptr; }
};

} // namespace messagetest
