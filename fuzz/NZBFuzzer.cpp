// SPDX-License-Identifier: MIT
// NZB documents: the XML reader builds its tree, every node is visited as
// the NZB reader may visit it, and the document is read into a file group.
#include "FuzzSupport.h"
#include "Log.h"
#include "NBFileNZB.h"
#include "XMLTree.h"

namespace {

void visit(const util::XMLTree& node, int depth) {
    (void)node.type();
    (void)node.name();
    (void)node.attributes();
    (void)node.description();
    (void)node.childNamed("file");
    if (depth > 64)
        return;
    const long count = node.count();
    for (long i = 0; i < count; ++i) {
        if (auto child = node.childAtIndex(i))
            visit(*child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    std::string error;
    if (auto tree = util::XMLTree::treeWithData(text, &error))
        visit(*tree, 0);
    (void)NBFileNZB::fileGroupWithNZBData(text, "fuzz", nullptr, error);
    return 0;
}
