// The XML DOM document class on libxml2, reached through CoCreateInstance. It behaves as the
// platform's default DOM does for the calls provided: whitespace-only text between elements is
// not a node, comments and processing instructions are nodes, `text` is the text of a node and
// its descendants (comments left out). Parsing never touches the network, loads no DTD and no
// external entity, and stops a document whose entity references expand beyond a fixed budget.
#pragma once

#ifdef _WIN32
// The system's MSXML: CLSID_DOMDocument and the IXMLDOMDocument interfaces.
#include <msxml2.h>

#include "pal/com.h"

// msxml2.h renames CLSID_DOMDocument to CLSID_DOMDocument2, which no import library defines;
// the class is the version-independent DOM document of MSXML.
#undef CLSID_DOMDocument
// {F6D90F11-9C73-11D3-B32E-00C04F990BB4}
inline constexpr CLSID CLSID_DOMDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
#else
#include "pal/com.h"

// {F6D90F11-9C73-11D3-B32E-00C04F990BB4}: the version-independent DOM document class.
constexpr CLSID CLSID_DOMDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
// {2933BF80-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF82-7B36-11D2-B20E-00C04F983E60}
constexpr IID IID_IXMLDOMNodeList = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

class IXMLDOMNodeList;

// The node types the DOM shows, with the platform DOM's numbers.
enum DOMNodeType {
    NODE_ELEMENT = 1,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
};

// Getters hand out new references and new BSTRs (the caller releases them). A getter with
// nothing to give (lastChild of an empty node, item past the end) returns S_FALSE and null.
class IXMLDOMNode : public IUnknown {
public:
    // "#document", "#text", "#comment", "#cdata-section", the element's qualified name, the
    // target of a processing instruction or the name of a document type.
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    virtual HRESULT get_text(BSTR* text) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
    virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
};

class IXMLDOMNodeList : public IUnknown {
public:
    virtual HRESULT get_length(long* length) = 0;
    virtual HRESULT get_item(long index, IXMLDOMNode** item) = 0;
};

class IXMLDOMDocument : public IXMLDOMNode {
public:
    // Replaces the document with the parse of xml. S_OK with *success VARIANT_TRUE; for a text
    // that is not well-formed (or breaks the parser's limits) S_FALSE with VARIANT_FALSE and an
    // empty document. E_INVALIDARG for a null text; E_OUTOFMEMORY.
    virtual HRESULT loadXML(BSTR xml, VARIANT_BOOL* success) = 0;
};
#endif  // _WIN32
