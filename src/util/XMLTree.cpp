// SPDX-License-Identifier: MIT
#include "XMLTree.h"

#include "Log.h"
#include "Scanners.h"
#include "StringEncoding.h"
#include "UnicodeText.h"

#include <expat.h>

#include <deque>
#include <vector>

namespace util {

// What `string` holds depends on the type: element name, text, comment, target or entity name; it
// stays empty for the document node. The child pointers own nothing and point into
// Document::nodes.
struct XMLTree::Node {
    int type = NoNode;
    std::string string;
    std::map<std::string, std::string> attributes;
    std::vector<const Node*> children;
};

// Nodes are added at the end of a deque only, which never moves the ones already there. The plain
// pointers in `children`, in `root` and in the builder's stack rely on that; a vector would break
// them as it grows.
struct XMLTree::Document {
    // Nodes live here so that no destructor recurses through deep trees.
    std::deque<Node> nodes;
    const Node* root = nullptr;
};

namespace {

// Deeper documents are refused: no NZB comes close, and it bounds recursion.
constexpr size_t kMaxDepth = 256;

// Lets the unique_ptr in treeWithData() free the parser on every way out, errors included.
struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// The state of one parse, handed to the expat callbacks as user data. The bottom of `stack` is the
// document node and the rest are the open elements, outermost first, so stack.back() is the parent
// of whatever comes next.
struct Builder {
    XML_Parser parser = nullptr;
    XMLTree::Document* document = nullptr;
    std::vector<XMLTree::Node*> stack;
    // Expat may deliver one run of text in several calls, so the pieces gather here until the next
    // markup turns them into a single node.
    std::string pendingText;
    bool inCDATA = false;
    std::string failure; // our own reason to stop, if any

    XMLTree::Node* add(int type, std::string string) {
        auto& node = document->nodes.emplace_back();
        node.type = type;
        node.string = std::move(string);
        stack.back()->children.push_back(&node);
        return &node;
    }

    void flushText() {
        if (pendingText.empty())
            return;
        // Indentation between elements is dropped, but text with any other character keeps its
        // surrounding blanks: "\n a " is stored whole.
        const bool blank = pendingText.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank)
            add(XMLTree::TextNode, std::move(pendingText));
        // Needed after the move too, since a moved-from string has no specified content.
        pendingText.clear();
    }

    void fail(std::string reason) {
        // The first reason wins, because expat may still deliver some callbacks after it is told
        // to stop. XML_FALSE makes the stop final, so XML_Parse returns an error and
        // treeWithData() reports this reason.
        if (failure.empty())
            failure = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

Builder& builderOf(void* data) {
    return *static_cast<Builder*>(data);
}

void XMLCALL onStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    Builder& b = builderOf(data);
    b.flushText();
    // The stack also counts the document node: with 256 elements open its size is 257, so an
    // element at depth 256 is accepted and one at depth 257 is refused.
    if (b.stack.size() > kMaxDepth) {
        b.fail("elements nested too deeply");
        return;
    }
    XMLTree::Node* node = b.add(XMLTree::ElementNode, name);
    // Expat passes names and values alternately in one array that ends with a null name.
    for (const XML_Char** a = attributes; a && a[0]; a += 2)
        node->attributes[a[0]] = a[1] ? a[1] : "";
    b.stack.push_back(node);
}

void XMLCALL onEndElement(void* data, const XML_Char*) {
    Builder& b = builderOf(data);
    // Text before the end tag belongs to the element being closed, so it must be flushed before
    // the pop.
    b.flushText();
    // The document node is never popped, which keeps stack.back() valid.
    if (b.stack.size() > 1)
        b.stack.pop_back();
}

void XMLCALL onCharacterData(void* data, const XML_Char* s, int length) {
    builderOf(data).pendingText.append(s, static_cast<size_t>(length));
}

void XMLCALL onStartCDATA(void* data) {
    Builder& b = builderOf(data);
    // Text ahead of the section becomes a node of its own and does not run into the CDATA content,
    // which arrives through onCharacterData() as well.
    b.flushText();
    b.inCDATA = true;
}

void XMLCALL onEndCDATA(void* data) {
    Builder& b = builderOf(data);
    b.inCDATA = false;
    // Added directly and not through flushText(), so an empty or blank section still yields a
    // node.
    b.add(XMLTree::CDATASectionNode, std::move(b.pendingText));
    b.pendingText.clear();
}

void XMLCALL onComment(void* data, const XML_Char* text) {
    Builder& b = builderOf(data);
    b.flushText();
    b.add(XMLTree::CommentNode, text);
}

// The target alone is kept; the instruction's data is dropped.
void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char*) {
    Builder& b = builderOf(data);
    b.flushText();
    b.add(XMLTree::ProcessingInstructionNode, target);
}

// Only reachable when the document names an external DTD that is never read.
void XMLCALL onSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
    // Parameter entities belong to the document type and not to the content, so they leave no
    // node.
    if (isParameterEntity)
        return;
    Builder& b = builderOf(data);
    b.flushText();
    b.add(XMLTree::EntityReferenceNode, name);
}

void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    // Refusing the declaration itself stops the parse before any reference to the entity can
    // expand. The five predefined entities, such as &amp;, need no declaration and keep working.
    builderOf(data).fail("entity declarations are not allowed");
}

// Single-byte encodings that expat does not know itself (windows-1252 and
// the like) are mapped through the platform's tables.
int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    const platform::StringEncoding encoding = platform::encodingForIANACharsetName(name);
    if (encoding == platform::InvalidStringEncoding)
        return XML_STATUS_ERROR;
    // Each byte is decoded alone to fill expat's table; in windows-1252, for example, byte 0x80
    // becomes U+20AC.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        auto text = platform::decodeString(std::string_view(&c, 1), encoding);
        size_t index = 0;
        if (!text || text->empty()) {
            // -1 tells expat that the byte is not valid in this encoding, so a document that uses
            // it fails to parse.
            info->map[byte] = -1;
            continue;
        }
        const char32_t cp = nextCodePoint(*text, index);
        // Multi-byte encodings have lead bytes that do not decode alone.
        if (index != text->size())
            return XML_STATUS_ERROR;
        info->map[byte] = static_cast<int>(cp);
    }
    // Byte values below 0x80 must agree with ASCII for expat to read markup.
    for (int byte = 0; byte < 0x80; ++byte) {
        if (info->map[byte] != byte)
            return XML_STATUS_ERROR;
    }
    info->data = nullptr;
    // No converter is needed, because the table holds no entry below -1, the values expat reserves
    // for multi-byte sequences.
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Walks the subtree depth first, so text comes out in document order. Comments and processing
// instructions add nothing. The recursion goes no deeper than kMaxDepth allows, since
// onStartElement() refuses deeper trees.
void appendDescription(const XMLTree::Node& node, std::string& out) {
    for (const XMLTree::Node* child : node.children) {
        switch (child->type) {
        case XMLTree::ElementNode:
            appendDescription(*child, out);
            break;
        case XMLTree::TextNode:
        case XMLTree::CDATASectionNode:
            out += child->string;
            break;
        case XMLTree::EntityReferenceNode: {
            const std::string& s = child->string;
            if (s == "amp")
                out += '&';
            else if (s == "lt")
                out += '<';
            else if (s == "gt")
                out += '>';
            else if (s == "apos")
                out += '\'';
            else if (s == "quot")
                out += '"';
            else if (s.size() > 1 && s[0] == '#') {
                const char* cursor = s.c_str() + 1;
                std::uint32_t value;
                if (*cursor == 'x') {
                    ++cursor;
                    value = scanHexInt(cursor);
                } else {
                    value = static_cast<std::uint32_t>(scanInt(cursor));
                }
                appendCodePoint(out, static_cast<char32_t>(value & 0xFFFF));
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

// Sets up a document node and lets the callbacks hang everything else below it while expat reads
// the data. On failure the partly built document is released and no view of it gets out.
std::optional<XMLTree> XMLTree::treeWithData(std::string_view data, std::string* outErr) {
    auto document = std::make_shared<Document>();
    auto& root = document->nodes.emplace_back();
    root.type = DocumentNode;
    document->root = &root;

    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        if (outErr)
            *outErr = "Line 0: out of memory";
        return std::nullopt;
    }
    Builder builder;
    builder.parser = parser.get();
    builder.document = document.get();
    builder.stack.push_back(&root);
    // The parser keeps this bare pointer, so the builder has to stay in place until the last
    // XML_Parse call has returned.
    XML_SetUserData(parser.get(), &builder);
    // Never read the external subset or parameter entities.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser.get(), onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser.get(), onCharacterData);
    XML_SetCdataSectionHandler(parser.get(), onStartCDATA, onEndCDATA);
    XML_SetCommentHandler(parser.get(), onComment);
    XML_SetProcessingInstructionHandler(parser.get(), onProcessingInstruction);
    XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetUnknownEncodingHandler(parser.get(), onUnknownEncoding, nullptr);

    bool ok = true;
    size_t offset = 0;
    // XML_Parse takes its length as an int, so large data goes in 16 MiB pieces: 20 MiB is sent as
    // 16, not last, then 4, marked last.
    constexpr size_t kChunk = 1 << 24;
    // The body runs once even for empty data, so expat gets its final call and reports that no
    // element was found.
    do {
        const size_t length = std::min(kChunk, data.size() - offset);
        const bool last = offset + length == data.size();
        if (XML_Parse(parser.get(), data.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        offset += length;
    } while (offset < data.size());

    if (!ok) {
        if (outErr) {
            // After our own stop expat knows just that parsing was aborted, so the builder's
            // reason takes precedence.
            const std::string reason = builder.failure.empty()
                                           ? std::string(XML_ErrorString(XML_GetErrorCode(parser.get())))
                                           : builder.failure;
            *outErr = platform::formatString(
                "Line %lu: %s", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                reason.c_str());
        }
        return std::nullopt;
    }
    // Read before the call, because the order in which arguments are evaluated is not fixed and
    // `document` may already have been moved from.
    const Node* rootNode = document->root;
    return XMLTree(std::move(document), rootNode);
}

int XMLTree::type() const {
    return m_node ? m_node->type : NoNode;
}

// The document node gives an empty string, not nullopt, which is kept for a view without a node.
std::optional<std::string> XMLTree::name() const {
    if (!m_node)
        return std::nullopt;
    return m_node->string;
}

std::optional<std::map<std::string, std::string>> XMLTree::attributes() const {
    if (!m_node || m_node->type != ElementNode)
        return std::nullopt;
    return m_node->attributes;
}

long XMLTree::count() const {
    return m_node ? static_cast<long>(m_node->children.size()) : -1;
}

std::optional<XMLTree> XMLTree::childAtIndex(long index) const {
    if (!m_node || index < 0 || index >= count())
        return std::nullopt;
    // The child view shares ownership of the whole document, so it stays valid after the view it
    // came from is gone.
    return XMLTree(m_document, m_node->children[static_cast<size_t>(index)]);
}

std::optional<XMLTree> XMLTree::childNamed(std::string_view childName) const {
    if (!m_node)
        return std::nullopt;
    // Looks at direct children only, in document order.
    for (const Node* child : m_node->children) {
        if (child->string == childName)
            return XMLTree(m_document, child);
    }
    return std::nullopt;
}

std::string XMLTree::description() const {
    if (!m_node)
        return std::string();
    if (m_node->type != DocumentNode && m_node->type != ElementNode)
        return m_node->string;
    std::string out;
    appendDescription(*m_node, out);
    return out;
}

} // namespace util
