// The DOM document class on libxml2. A parsed tree is shared, reference counted, by the document
// and every node or node list handed out from it, so a node outlives a later loadXML or the
// document's release.
#include "pal/xml_dom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pal/oleauto.h"
#include "pal/unicode.h"

namespace pal::xml {
namespace {

// Entity references may expand to at most this much text in one document; a document that
// would go beyond it (a "billion laughs") is refused as not well-formed.
constexpr std::size_t kTextBudget = 4u << 20;
// Limits how deeply entity references may nest while text is collected. Each XML_ENTITY_REF_NODE
// adds one level, and a reference met at depth 16 makes CollectText return false, which loadXML
// treats as a failed load.
constexpr int kEntityDepth = 16;

// Frees the libxml2 document when the Tree that owns it is deleted, which happens on the last
// Release.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// One parsed tree, shared by everything handed out from it.
class Tree {
public:
    // Takes ownership of doc. The count starts at 1, held by whoever made the tree, who must
    // either Release it or hand that reference on, as Reset and the Document constructor expect.
    explicit Tree(xmlDoc* doc) : doc_(doc) {}
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        // Whichever call takes the count from 1 to 0 deletes the tree and the xmlDoc with it.
        // acq_rel makes the other threads' earlier uses happen before the delete.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // libxml2 gives xmlDoc the same leading fields as xmlNode, so the document itself serves as
    // the root node, with type XML_DOCUMENT_NODE.
    xmlNode* Root() { return reinterpret_cast<xmlNode*>(doc_.get()); }

private:
    std::atomic<long> refs_{1};
    std::unique_ptr<xmlDoc, DocDeleter> doc_;
};

// A null or empty text counts as whitespace. Only ASCII space, tab, CR and LF are skipped, so text
// made of other spacing characters is kept as a node.
bool WhitespaceOnly(const xmlChar* text) {
    if (!text) return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

// The nodes the DOM shows: whitespace-only text between elements is dropped.
bool IsDomNode(const xmlNode* node) {
    // Attributes, declarations and every other libxml2 type fall to the default and are never
    // shown as children.
    switch (node->type) {
        case XML_TEXT_NODE:
            return !WhitespaceOnly(node->content);
        case XML_ELEMENT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
        case XML_DTD_NODE:
            return true;
        default:
            return false;
    }
}

// Builds a fresh vector on every call, so each childNodes or lastChild walks the children again. A
// list handed out keeps the snapshot taken when it was made.
std::vector<xmlNode*> DomChildren(xmlNode* node) {
    std::vector<xmlNode*> children;
    if (node->type == XML_ENTITY_REF_NODE) return children;  // shown through its text only
    for (xmlNode* child = node->children; child; child = child->next)
        if (IsDomNode(child)) children.push_back(child);
    return children;
}

// Appends the text of node and its descendants (entity references expanded, comments and
// processing instructions of descendants left out). False when the budget would be exceeded.
bool CollectText(const xmlNode* node, bool top, int depth, std::string* out) {
    // top marks the node whose text is asked for. A comment or processing instruction adds its
    // content only when it is that node, so <a>x<!--c-->y</a> gives "xy" while the comment node
    // alone gives "c".
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content) {
                const std::size_t n = std::strlen(reinterpret_cast<const char*>(node->content));
                // The budget counts everything collected so far, entity expansions included. With
                // 4194304 - 3 bytes already gathered, a 5-byte text fails.
                if (out->size() + n > kTextBudget) return false;
                out->append(reinterpret_cast<const char*>(node->content), n);
            }
            return true;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            if (top && node->content) out->append(reinterpret_cast<const char*>(node->content));
            return true;
        case XML_ENTITY_REF_NODE: {
            // Only references raise depth; elements below recurse at the same depth.
            if (depth >= kEntityDepth) return false;
            // The children of a reference are the entity's own (declaration) node; its parsed
            // content hangs below that. Unparsed external entities have none and give no text.
            const auto* entity = reinterpret_cast<const xmlEntity*>(node->children);
            if (!entity || entity->type != XML_ENTITY_DECL) return true;
            for (const xmlNode* child = entity->children; child; child = child->next)
                if (!CollectText(child, false, depth + 1, out)) return false;
            return true;
        }
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_NODE:
            for (const xmlNode* child = node->children; child; child = child->next)
                if (!CollectText(child, false, depth, out)) return false;
            return true;
        default:
            return true;
    }
}

// Measures first, then converts. An empty string gives a zero-length BSTR, not null, and a
// conversion that yields no units gives E_FAIL.
HRESULT ToBstr(const std::string& utf8, BSTR* out) {
    std::u16string wide;
    if (!utf8.empty()) {
        const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        if (units <= 0) return E_FAIL;
        wide.resize(static_cast<std::size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    }
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The default covers processing instructions (their target), document types and entity references
// (their name). An element with prefix "x" and name "a" gives "x:a".
std::string NodeName(const xmlNode* node) {
    switch (node->type) {
        case XML_DOCUMENT_NODE:
            return "#document";
        case XML_TEXT_NODE:
            return "#text";
        case XML_CDATA_SECTION_NODE:
            return "#cdata-section";
        case XML_COMMENT_NODE:
            return "#comment";
        case XML_ELEMENT_NODE:
            if (node->ns && node->ns->prefix)
                return std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" +
                       reinterpret_cast<const char*>(node->name);
            [[fallthrough]];
        default:
            return node->name ? reinterpret_cast<const char*>(node->name) : "";
    }
}

// XML_TEXT_NODE and any type not listed map to NODE_TEXT.
DOMNodeType NodeType(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return NODE_ELEMENT;
        case XML_CDATA_SECTION_NODE:
            return NODE_CDATA_SECTION;
        case XML_ENTITY_REF_NODE:
            return NODE_ENTITY_REFERENCE;
        case XML_PI_NODE:
            return NODE_PROCESSING_INSTRUCTION;
        case XML_COMMENT_NODE:
            return NODE_COMMENT;
        case XML_DOCUMENT_NODE:
            return NODE_DOCUMENT;
        case XML_DTD_NODE:
            return NODE_DOCUMENT_TYPE;
        default:
            return NODE_TEXT;
    }
}

// Shared implementation of IUnknown for the classes below.
template <typename Interface>
class ComObject : public Interface {
public:
    // Returns the count after the change. Release deletes the object when the count reaches zero,
    // so the caller must not touch it after its last Release.
    ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Release() override {
        const long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    // The creator holds the first reference.
    std::atomic<long> refs_{1};
};

class Node;

class NodeList final : public ComObject<IXMLDOMNodeList> {
public:
    // The list holds a tree reference, so the raw pointers in nodes_ stay valid after the document
    // loads another text or is released.
    NodeList(Tree* tree, std::vector<xmlNode*> nodes) : tree_(tree), nodes_(std::move(nodes)) { tree_->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT get_length(long* length) override {
        if (!length) return E_INVALIDARG;
        *length = static_cast<long>(nodes_.size());
        return S_OK;
    }
    HRESULT get_item(long index, IXMLDOMNode** item) override;

private:
    // Private, so only Release destroys a list.
    ~NodeList() override { tree_->Release(); }
    Tree* tree_;
    std::vector<xmlNode*> nodes_;
};

// The node operations, shared by plain nodes and the document.
template <typename Interface>
class NodeBase : public ComObject<Interface> {
public:
    HRESULT get_nodeName(BSTR* name) override {
        if (!name) return E_INVALIDARG;
        *name = nullptr;
        // *name is cleared first so a failed conversion leaves null.
        return ToBstr(NodeName(node_), name);
    }
    HRESULT get_nodeType(DOMNodeType* type) override {
        if (!type) return E_INVALIDARG;
        *type = NodeType(node_);
        return S_OK;
    }
    HRESULT get_text(BSTR* text) override {
        if (!text) return E_INVALIDARG;
        *text = nullptr;
        std::string collected;
        // CollectText fails only on the text budget or entity depth, and that is reported as
        // E_OUTOFMEMORY.
        if (!CollectText(node_, true, 0, &collected)) return E_OUTOFMEMORY;
        return ToBstr(collected, text);
    }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override {
        if (!children) return E_INVALIDARG;
        *children = new (std::nothrow) NodeList(tree_, DomChildren(node_));
        return *children ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_lastChild(IXMLDOMNode** child) override;

protected:
    // Every node and the document each hold one reference to their tree.
    NodeBase(Tree* tree, xmlNode* node) : tree_(tree), node_(node) { tree_->AddRef(); }
    ~NodeBase() override { tree_->Release(); }
    // Swaps in another tree (the document's loadXML).
    void Reset(Tree* tree) {
        // Takes over the caller's reference to tree without AddRef. The old tree is freed here
        // only if no node or list from it remains.
        tree_->Release();
        tree_ = tree;
        node_ = tree->Root();
    }
    Tree* tree_;
    xmlNode* node_;
};

class Node final : public NodeBase<IXMLDOMNode> {
public:
    Node(Tree* tree, xmlNode* node) : NodeBase(tree, node) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // Nodes made by NewNode are always children, so they answer IUnknown and IXMLDOMNode only.
        if (iid == IID_IUnknown || iid == IID_IXMLDOMNode) {
            AddRef();
            *object = static_cast<IXMLDOMNode*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

// The caller owns the new node's single reference.
HRESULT NewNode(Tree* tree, xmlNode* node, IXMLDOMNode** out) {
    *out = new (std::nothrow) Node(tree, node);
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <typename Interface>
HRESULT NodeBase<Interface>::get_lastChild(IXMLDOMNode** child) {
    if (!child) return E_INVALIDARG;
    *child = nullptr;
    const std::vector<xmlNode*> children = DomChildren(node_);
    // A node with no shown children gives S_FALSE and null.
    if (children.empty()) return S_FALSE;
    return NewNode(tree_, children.back(), child);
}

HRESULT NodeList::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IXMLDOMNodeList) {
        AddRef();
        *object = static_cast<IXMLDOMNodeList*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT NodeList::get_item(long index, IXMLDOMNode** item) {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    // With three nodes, index 3 or -1 gives S_FALSE and null.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return S_FALSE;
    return NewNode(tree_, nodes_[static_cast<std::size_t>(index)], item);
}

Tree* NewEmptyTree() {
    // A version-1.0 document with no children, whose text is "".
    xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc) return nullptr;
    Tree* tree = new (std::nothrow) Tree(doc);
    if (!tree) xmlFreeDoc(doc);
    return tree;
}

// No network, no DTD loading, no entity substitution (so no external entity is ever read);
// the parser's own limits on entity amplification stay on (no XML_PARSE_HUGE).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

class Document final : public NodeBase<IXMLDOMDocument> {
public:
    // NodeBase has taken its own reference, so the creator's is dropped here (1, then 2, then 1),
    // leaving the document the tree's only holder.
    explicit Document(Tree* tree) : NodeBase(tree, tree->Root()) { tree->Release(); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IXMLDOMNode || iid == IID_IXMLDOMDocument) {
            AddRef();
            *object = static_cast<IXMLDOMDocument*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT loadXML(BSTR xml, VARIANT_BOOL* success) override {
        // Set first so that every early return reports failure.
        if (success) *success = VARIANT_FALSE;
        if (!xml) return E_INVALIDARG;
        std::string utf8;
        // An empty text skips conversion and is handed to the parser as zero bytes.
        const int units = static_cast<int>(SysStringLen(xml));
        if (units > 0) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, xml, units, nullptr, 0, nullptr, nullptr);
            if (bytes <= 0) return LoadFailed();
            utf8.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, xml, units, utf8.data(), bytes, nullptr, nullptr);
        }
        xmlDoc* doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions);
        if (!doc) return LoadFailed();
        Tree* tree = new (std::nothrow) Tree(doc);
        if (!tree) {
            xmlFreeDoc(doc);
            return E_OUTOFMEMORY;
        }
        std::string all;
        // Walks the whole tree once only to enforce the text budget and entity depth; the
        // collected text is thrown away. On failure the new tree and its xmlDoc are freed.
        if (!CollectText(tree->Root(), false, 0, &all)) {
            tree->Release();
            return LoadFailed();
        }
        // The document's current tree is replaced only after parsing and the budget check have
        // both succeeded.
        Reset(tree);
        if (success) *success = VARIANT_TRUE;
        return S_OK;
    }

private:
    // A text that is not a document leaves an empty one, as the platform's DOM does.
    HRESULT LoadFailed() {
        // If no empty tree can be made, the previous tree stays loaded and E_OUTOFMEMORY is
        // returned.
        Tree* empty = NewEmptyTree();
        if (!empty) return E_OUTOFMEMORY;
        Reset(empty);
        return S_FALSE;
    }
};

}  // namespace

HRESULT CreateDocument(REFIID iid, void** object) {
    // Initialises libxml2 once per process before the first document, even when several threads
    // create documents at the same time.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    Tree* tree = NewEmptyTree();
    if (!tree) return E_OUTOFMEMORY;
    auto* document = new (std::nothrow) Document(tree);
    if (!document) {
        tree->Release();
        return E_OUTOFMEMORY;
    }
    // A matching iid adds the caller's reference. Dropping the creation reference then leaves the
    // caller as the only holder. For any other iid the document is deleted here and *object is
    // null.
    const HRESULT hr = document->QueryInterface(iid, object);
    document->Release();
    return hr;
}

}  // namespace pal::xml
