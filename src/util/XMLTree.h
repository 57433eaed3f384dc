// SPDX-License-Identifier: MIT
// A small read-only view of a parsed XML document (NZB files), one value per
// node, over expat. Parsing never fetches a DTD or any external entity and
// refuses documents that declare entities, so nothing outside the data can be
// read and no entity can expand without bound. Copies share the parsed
// document, which lives as long as any view of it; views may be read from any
// thread. Parse errors come back as "Line N: description".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace util {

class XMLTree {
public:
    // Node type codes.
    enum : int {
        NoNode = 0,
        DocumentNode = 1,
        ElementNode = 2,
        ProcessingInstructionNode = 4,
        CommentNode = 5,
        TextNode = 6,
        CDATASectionNode = 7,
        EntityReferenceNode = 10,
    };

    // A view that holds no tree.
    XMLTree() = default;

    // The document node of the parsed data, or nullopt with `outErr` (when
    // given) set to "Line N: ...". Text of elements is UTF-8; whitespace-only
    // text, the XML declaration and the document type are left out.
    static std::optional<XMLTree> treeWithData(std::string_view data, std::string* outErr = nullptr);

    int type() const;
    // Element name, text, comment text, entity name or target; nullopt without a node.
    std::optional<std::string> name() const;
    // Attribute names to values for an element; nullopt for other nodes.
    std::optional<std::map<std::string, std::string>> attributes() const;
    // Number of children; -1 when the view holds no tree.
    long count() const;
    std::optional<XMLTree> childAtIndex(long index) const;
    // The first child of any type whose string equals `childName` exactly.
    std::optional<XMLTree> childNamed(std::string_view childName) const;
    // The text content of a document or element (text of all descendants,
    // CDATA included); the node's own string for other nodes.
    std::string description() const;

    struct Node;
    struct Document;

private:
    XMLTree(std::shared_ptr<const Document> document, const Node* node)
        : m_document(std::move(document)), m_node(node) {}

    std::shared_ptr<const Document> m_document;
    const Node* m_node = nullptr;
};

} // namespace util
