// SPDX-License-Identifier: MIT
// A newsgroup or folder node of the sidebar as other panes read it: its
// group(s), title, posting encoding and personality, inherited from enclosing
// folders when unset. The sidebar's nodes implement it. Main thread only; the
// sidebar owns the nodes.
#pragma once

#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBNewsgroup;

class NBSourceListNodeServices {
public:
    virtual ~NBSourceListNodeServices() = default;

    // The node's group; none for a folder.
    virtual std::shared_ptr<NBNewsgroup> newsgroup() const = 0;
    // The node's group, or every group under a folder.
    virtual std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const = 0;
    // Child nodes of a folder; empty for a newsgroup.
    virtual std::vector<NBSourceListNodeServices*> childNodes() const = 0;
    virtual std::string name() const = 0;
    // Text encoding for posting and display; 0 when unset everywhere up the tree.
    virtual uint64_t encoding() const = 0;
    // The "fullName" of the posting personality, else the enclosing folder's.
    virtual std::optional<std::string> selectedPersonality() const = 0;
    virtual void setSelectedPersonality(std::optional<std::string> fullName) = 0;
    // A display setting of the node ("threadMessages", "groupFiles",
    // "sortDescriptors"), resolved through its folders; Null when unset
    // everywhere. Nodes without display settings keep the defaults.
    virtual platform::Value inheritedValueForKey(const std::string& key) const {
        (void)key;
        return {};
    }
    // Stores a display setting on the node itself (the item list keeps its sort there).
    virtual void setValueForProperty(const platform::Value& value, const std::string& key) {
        (void)value, (void)key;
    }
};
