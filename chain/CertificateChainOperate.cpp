// Import of a certificate-chain document: roots into the trusted-root registry location, the
// bundle's CA certificates into the local machine's "CA" store.
#include <cstring>
#include <new>

#include "certs/cert_handles.h"
#include "certs/certs.h"
#include "chain/chain.h"
#include "chain/com_handles.h"
#include "chain/system_store.h"
#include "pal/resources.h"
#include "pal/unicode.h"
#include "resources/resources.h"
#include "resources/status_codes.h"
#include "trace/trace.h"

using chain::ArrayPtr;
using chain::BstrPtr;
using chain::ComPtr;

namespace {

// The thread's last error as a status; a failure that left no last error still fails.
HRESULT LastErrorStatusOr(HRESULT fallback) {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : fallback;
}

// Turns a registry return code into an HRESULT. ERROR_SUCCESS (0) gives S_OK; for example,
// ERROR_FILE_NOT_FOUND (2) gives 0x80070002.
HRESULT RegistryStatus(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// The children of a node and their count, each step traced under the calling function.
HRESULT ChildList(const TraceHelper& trace, IXMLDOMNode* node, ComPtr<IXMLDOMNodeList>* children, long* count) {
    HRESULT hr = node->get_childNodes(children->put());
    TRACE_STEP(hr, W("childNodes"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = (*children)->get_length(count);
    TRACE_STEP(hr, W("length"), W("FAILED(hResult)"));
    return hr;
}

}  // namespace

// Imports the chain document stored under the given id with type "CERTIFICATE" in the module's
// resources. The bytes are parsed from a copy that is freed when this function returns.
HRESULT ImportCertificateChainfromResoure(UINT uResourceId) {
    TraceHelper trace("ImportCertificateChainfromResoure");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ResourceId, uResourceId);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ResourceType,
                     W("CERTIFICATE"));
    BYTE* raw = nullptr;
    DWORD size = 0;
    HRESULT hr = LoadModuleResource(AttachModuleResources(), uResourceId, &raw, &size);
    // Ownership of the copied bytes passes to data before the status is checked, so the buffer is
    // freed on every path. On failure it is null.
    ArrayPtr<BYTE> data(raw);
    TRACE_STEP(hr, W("LoadModuleResource"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = ImportCertificateChainfromBlobData(data.get(), size);
    TRACE_STEP(hr, W("ImportCertificateChainfromBlobData"), W("FAILED(hResult)"));
    return hr;
}

// Finds the "CERTIFICATE" resource by numeric id and returns a new[] copy of its bytes.
// MAKEINTRESOURCEW keeps only the low 16 bits of the id, so an id of 65640 looks up 104.
HRESULT LoadModuleResource(HMODULE hModule, UINT uResourceId, BYTE** ppbData, DWORD* pcbData) {
    TraceHelper trace("LoadModuleResource");
    if (!ppbData || !pcbData) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == ppbData || NULL == pcbData"));
        return E_INVALIDARG;
    }
    *ppbData = nullptr;
    *pcbData = 0;
    // The outputs were cleared above, so every failure from here on leaves null and zero behind.
    HRSRC resource = FindResourceW(hModule, MAKEINTRESOURCEW(static_cast<WORD>(uResourceId)), W("CERTIFICATE"));
    if (!resource) {
        const HRESULT hr = LastErrorStatusOr(E_FAIL);
        TRACE_STEP(hr, W("FindResource FAILED."), W("NULL == hResource"));
        return hr;
    }
    const DWORD size = SizeofResource(hModule, resource);
    if (size == 0) {
        // An empty resource is no document; without a last error it reads as invalid data.
        const HRESULT hr = LastErrorStatusOr(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        TRACE_STEP(hr, W("SizeofResource FAILED."), W("0 == dwSize"));
        return hr;
    }
    HGLOBAL loaded = LoadResource(hModule, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        const HRESULT hr = LastErrorStatusOr(E_FAIL);
        TRACE_STEP(hr, W("LoadResource FAILED."), W("NULL == hGlobal"));
        return hr;
    }
    // The copy is zero-initialised and owned by copy until the final release, so the early return
    // frees it. The locked resource memory itself is never handed out; FreeResource follows once
    // the bytes are copied.
    ArrayPtr<BYTE> copy(new (std::nothrow) BYTE[size]());
    if (!copy) {
        FreeResource(loaded);
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("NULL == pbData"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy.get(), bytes, size);
    FreeResource(loaded);
    *ppbData = copy.release();
    *pcbData = size;
    return S_OK;
}

HRESULT ImportCertificateChainfromBlobData(const BYTE* pbData, DWORD cbData) {
    TraceHelper trace("ImportCertificateChainfromBlobData");
    ComPtr<IXMLDOMDocument> document;
    // The document is released by the ComPtr on return, even when loading failed, because
    // LoadXMLDom hands it out whenever it was created.
    HRESULT hr = LoadXMLDom(pbData, cbData, document.put());
    TRACE_STEP(hr, W("LoadXMLDom"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = ImportCertChainfromXMLDOMDoc(document.get());
    TRACE_STEP(hr, W("ImportCertChainfromXMLDOMDoc"), W("FAILED(hResult)"));
    return hr;
}

HRESULT LoadXMLDom(const BYTE* pbData, DWORD cbData, IXMLDOMDocument** ppDoc) {
    TraceHelper trace("LoadXMLDom");
    if (!pbData || !ppDoc) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pbData || NULL == ppDoc"));
        return E_INVALIDARG;
    }
    *ppDoc = nullptr;
    // The document is created before the text is prepared, so *ppDoc already holds it when a later
    // step fails, and the caller must release it in that case too.
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                  reinterpret_cast<void**>(ppDoc));
    TRACE_STEP(hr, W("CoCreateInstance"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    // UTF8ToUTF16 is given no length, so the text ends at its first NUL. The extra zeroed char
    // after the cbData copied bytes guarantees there is one.
    ArrayPtr<char> terminated(new (std::nothrow) char[static_cast<std::size_t>(cbData) + 1]());
    if (!terminated) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("NULL == pszXml"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(terminated.get(), pbData, cbData);
    LPWSTR wide = nullptr;
    int wideLength = 0;
    hr = UTF8ToUTF16(terminated.get(), &wide, &wideLength);
    ArrayPtr<WCHAR> text(wide);
    TRACE_STEP(hr, W("UTF8ToUTF16"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    // The BSTR is built from the converted length, not by searching for a terminator.
    BstrPtr xml(SysAllocStringLen(text.get(), static_cast<UINT>(wideLength)));
    if (!xml) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("NULL == bstrXml"));
        return E_OUTOFMEMORY;
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML reports text that does not parse as S_FALSE, with loaded left false. Both outcomes
    // count as success here, and the empty document is caught later by GetXMLRootNode; only a real
    // failure status is passed on.
    hr = (*ppDoc)->loadXML(xml.get(), &loaded);
    TRACE_STEP(hr, W("loadXML"), W("FAILED(hResult)"));
    return FAILED(hr) ? hr : S_OK;
}

// Imports the two sections in a fixed order: every root entry is written to the registry before
// the P7b bundle is read. A failure in the root section returns before the bundle is touched.
HRESULT ImportCertChainfromXMLDOMDoc(IXMLDOMDocument* pDoc) {
    TraceHelper trace("ImportCertChainfromXMLDOMDoc");
    ComPtr<IXMLDOMNode> root;
    HRESULT hr = GetXMLRootNode(pDoc, root.put());
    TRACE_STEP(hr, W("GetXMLRootNode"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    ComPtr<IXMLDOMNode> roots;
    // FindChildNode reports a missing section with a success code and a null node, so this FAILED
    // check passes. The null then reaches ParseRootCACertificateNode, which returns E_INVALIDARG;
    // a missing P7bContent ends the same way in ParseP7bContentNode.
    hr = FindChildNode(root.get(), W("RootCACertificate"), roots.put());
    TRACE_STEP(hr, W("FindChildNode(RootCACertificate)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = ParseRootCACertificateNode(roots.get());
    TRACE_STEP(hr, W("ParseRootCACertificateNode"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;

    ComPtr<IXMLDOMNode> bundle;
    hr = FindChildNode(root.get(), W("P7bContent"), bundle.put());
    TRACE_STEP(hr, W("FindChildNode(P7bContent)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = ParseP7bContentNode(bundle.get());
    TRACE_STEP(hr, W("ParseP7bContentNode"), W("FAILED(hResult)"));
    return hr;
}

HRESULT GetXMLRootNode(IXMLDOMDocument* pDoc, IXMLDOMNode** ppRootNode) {
    TraceHelper trace("GetXMLRootNode");
    if (!pDoc || !ppRootNode) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pDoc || NULL == ppRootNode"));
        return E_INVALIDARG;
    }
    *ppRootNode = nullptr;
    ComPtr<IXMLDOMNode> root;
    // The document's last child is taken as the root, which passes over a leading XML declaration
    // or comment. A comment placed after the document element would be picked instead.
    HRESULT hr = pDoc->get_lastChild(root.put());
    TRACE_STEP(hr, W("lastChild"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    if (!root) {
        // A text that did not parse left the document empty.
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        TRACE_STEP(hr, W("lastChild"), W("NULL == pRootNode"));
        return hr;
    }
    BSTR rawName = nullptr;
    hr = root->get_nodeName(&rawName);
    BstrPtr name(rawName);
    TRACE_STEP(hr, W("nodeName"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_RootNodeName,
                     static_cast<const WCHAR*>(name.get()));
    *ppRootNode = root.detach();
    return S_OK;
}

// Scans the direct children in order and returns the first whose name contains pwszName, ignoring
// case. Being a substring test, a search for "P7bContent" also accepts a child named "p7bcontentX"
// if it comes first.
HRESULT FindChildNode(IXMLDOMNode* pParentNode, LPCWSTR pwszName, IXMLDOMNode** ppChildNode) {
    TraceHelper trace("FindChildNode");
    if (!pParentNode || !pwszName || !ppChildNode) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pParentNode || NULL == pwszName"));
        return E_INVALIDARG;
    }
    *ppChildNode = nullptr;
    ComPtr<IXMLDOMNodeList> children;
    long count = 0;
    HRESULT hr = ChildList(trace, pParentNode, &children, &count);
    if (FAILED(hr)) return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ChildCount,
                     static_cast<std::uint32_t>(count));
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> child;
        hr = children->get_item(i, child.put());
        TRACE_STEP(hr, W("item"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        // A null item is skipped rather than treated as an error.
        if (!child) continue;
        BSTR rawName = nullptr;
        hr = child->get_nodeName(&rawName);
        BstrPtr name(rawName);
        TRACE_STEP(hr, W("nodeName"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ChildName,
                         static_cast<const WCHAR*>(name.get()), static_cast<std::uint32_t>(i));
        // A child whose name came back null never matches.
        if (name && StrStrIW(name.get(), pwszName)) {
            *ppChildNode = child.detach();
            return S_OK;
        }
    }
    // Reaching the end is reported with a success code, so callers must test the node for null
    // rather than rely on FAILED.
    return NPQ_S_NODE_NOT_FOUND;
}

// Returns the node's text, which get_text gathers from all its descendants, as a new[] array with
// a terminator.
HRESULT GetNodeValue(IXMLDOMNode* pNode, LPWSTR* ppwszValue) {
    TraceHelper trace("GetNodeValue");
    if (!pNode || !ppwszValue) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pNode || NULL == ppwszValue"));
        return E_INVALIDARG;
    }
    *ppwszValue = nullptr;
    BSTR rawText = nullptr;
    HRESULT hr = pNode->get_text(&rawText);
    BstrPtr text(rawText);
    TRACE_STEP(hr, W("text"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    // SysStringLen of a null BSTR is 0, so a node with no text yields a one-element array holding
    // only the terminator.
    const UINT length = SysStringLen(text.get());
    ArrayPtr<WCHAR> copy(new (std::nothrow) WCHAR[static_cast<std::size_t>(length) + 1]());
    if (!copy) {
        TRACE_STEP(E_OUTOFMEMORY, W("Dispatch memory failed."), W("NULL == pwszValue"));
        return E_OUTOFMEMORY;
    }
    if (length) std::memcpy(copy.get(), text.get(), length * sizeof(WCHAR));
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_NodeText,
                     static_cast<std::uint32_t>(length), static_cast<const WCHAR*>(copy.get()));
    *ppwszValue = copy.release();
    return S_OK;
}

// Treats every child of the RootCACertificate node as one certificate entry and writes each to the
// registry in document order. The first failing child stops the loop, and entries written before
// it stay written.
HRESULT ParseRootCACertificateNode(IXMLDOMNode* pNode) {
    TraceHelper trace("ParseRootCACertificateNode");
    if (!pNode) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pRootCACertificateNode"));
        return E_INVALIDARG;
    }
    ComPtr<IXMLDOMNodeList> children;
    long count = 0;
    HRESULT hr = ChildList(trace, pNode, &children, &count);
    if (FAILED(hr)) return hr;
    for (long i = 0; i < count; ++i) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_CertificateIndex,
                         static_cast<std::uint32_t>(i));
        ComPtr<IXMLDOMNode> child;
        hr = children->get_item(i, child.put());
        TRACE_STEP(hr, W("item"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        BSTR rawName = nullptr;
        // A null item becomes E_INVALIDARG here, so unlike FindChildNode this loop stops on it.
        hr = child ? child->get_nodeName(&rawName) : E_INVALIDARG;
        BstrPtr name(rawName);
        TRACE_STEP(hr, W("nodeName"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ChildName,
                         static_cast<const WCHAR*>(name.get()), static_cast<std::uint32_t>(i));
        hr = ParseCertificateNode(child.get());
        TRACE_STEP(hr, W("ParseCertificateNode"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ParseCertificateNode(IXMLDOMNode* pNode) {
    TraceHelper trace("ParseCertificateNode");
    LPWSTR path = nullptr, keyName = nullptr, value = nullptr;
    HRESULT hr = GetRegisteredCertificateInfoNode(pNode, &path, &keyName, &value);
    // The ArrayPtrs take the three strings right after the call, so whatever was handed out is
    // freed on every path.
    ArrayPtr<WCHAR> pathOwner(path), keyOwner(keyName), valueOwner(value);
    TRACE_STEP(hr, W("GetRegisteredCertificateInfoNode"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = WriteCertificatetoRegistry(path, keyName, value);
    TRACE_STEP(hr, W("WriteCertificatetoRegistry"), W("FAILED(hResult)"));
    return hr;
}

HRESULT GetRegisteredCertificateInfoNode(IXMLDOMNode* pNode, LPWSTR* ppwszPath, LPWSTR* ppwszKeyName,
                                         LPWSTR* ppwszValue) {
    TraceHelper trace("GetRegisteredCertificateInfoNode");
    if (!pNode || !ppwszPath || !ppwszKeyName || !ppwszValue) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pCertificateNode"));
        return E_INVALIDARG;
    }
    *ppwszPath = *ppwszKeyName = *ppwszValue = nullptr;
    ComPtr<IXMLDOMNodeList> children;
    long count = 0;
    HRESULT hr = ChildList(trace, pNode, &children, &count);
    if (FAILED(hr)) return hr;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_ChildCount,
                     static_cast<std::uint32_t>(count));
    // An entry needs at least three children, read by position as path, key name and base64
    // content. Their names are not checked, and children after the third are ignored; with only
    // two children the entry fails with NPQ_E_BAD_REGISTRY_INFO.
    if (count < 3) {
        TRACE_STEP(NPQ_E_BAD_REGISTRY_INFO, W("the number of RegeditInfo Child Node is error!"), W("3 > lLength"));
        return NPQ_E_BAD_REGISTRY_INFO;
    }
    // The values stay owned here until all three are read. A failure on the third frees the first
    // two, and the outputs remain null.
    ArrayPtr<WCHAR> values[3];
    static const WORD kRecords[3] = {CertificateChainOperate_ImportPath, CertificateChainOperate_EntryPoint,
                                     CertificateChainOperate_ContentText};
    for (long i = 0; i < 3; ++i) {
        ComPtr<IXMLDOMNode> child;
        hr = children->get_item(i, child.put());
        TRACE_STEP(hr, W("item"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        LPWSTR value = nullptr;
        hr = GetNodeValue(child.get(), &value);
        values[i].reset(value);
        TRACE_STEP(hr, W("GetNodeValue"), W("FAILED(hResult)"));
        if (FAILED(hr)) return hr;
        // Path and key name are traced as text; the content is traced only by its length.
        if (i < 2) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, kRecords[i],
                             static_cast<const WCHAR*>(value));
        } else {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, kRecords[i],
                             static_cast<std::uint32_t>(pal_wcslen(value)));
        }
    }
    *ppwszPath = values[0].release();
    *ppwszKeyName = values[1].release();
    *ppwszValue = values[2].release();
    return S_OK;
}

// The base64 text is narrowed to UTF-8 because Base64DecodeEx takes a char buffer and its length.
// The decoded bytes become the Blob value of pwszKeyName below pwszPath.
HRESULT WriteCertificatetoRegistry(LPCWSTR pwszPath, LPCWSTR pwszKeyName, LPCWSTR pwszValue) {
    TraceHelper trace("WriteCertificatetoRegistry");
    if (!pwszPath || !pwszKeyName || !pwszValue) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pwszPath || NULL == pwszKeyName || NULL == pwszValue"));
        return E_INVALIDARG;
    }
    LPSTR narrow = nullptr;
    int narrowLength = 0;
    HRESULT hr = UTF16ToUTF8(pwszValue, &narrow, &narrowLength);
    ArrayPtr<char> text(narrow);
    TRACE_STEP(hr, W("UTF16ToUTF8"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    BYTE* decoded = nullptr;
    int decodedSize = 0;
    hr = Base64DecodeEx(text.get(), narrowLength, &decoded, &decodedSize);
    ArrayPtr<BYTE> blob(decoded);
    TRACE_STEP(hr, W("Base64DecodeEx"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = RegWriteBinaryValue(pwszPath, pwszKeyName, blob.get(), static_cast<DWORD>(decodedSize));
    TRACE_STEP(hr, W("RegWriteBinaryValue"), W("FAILED(hResult)"));
    return hr;
}

// Writes pbData as the REG_BINARY value "Blob" of the subkey pwszKeyName, below the key pwszPath
// of HKEY_LOCAL_MACHINE. The parent must already exist, since it is only opened. The subkey is
// created when missing and opened when present, and an existing Blob is overwritten.
HRESULT RegWriteBinaryValue(LPCWSTR pwszPath, LPCWSTR pwszKeyName, const BYTE* pbData, DWORD cbData) {
    TraceHelper trace("RegWriteBinaryValue");
    // A null pbData is accepted only with cbData zero, which writes an empty value.
    if (!pwszPath || !pwszKeyName || (!pbData && cbData)) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pwszPath || NULL == pwszKeyName"));
        return E_INVALIDARG;
    }
    chain::RegKey parent;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, pwszPath, 0, KEY_ALL_ACCESS, parent.put());
    if (error != static_cast<LONG>(ERROR_SUCCESS)) {
        TRACE_STEP(RegistryStatus(error), W("RegOpenKeyEx FAILED."), W("ERROR_SUCCESS != lResult"));
        return RegistryStatus(error);
    }
    chain::RegKey entry;
    // The class goes in as a writable empty string because RegCreateKeyExW takes a non-const
    // pointer for it.
    WCHAR emptyClass[] = W("");
    error = RegCreateKeyExW(parent.get(), pwszKeyName, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, entry.put(), nullptr);
    if (error != static_cast<LONG>(ERROR_SUCCESS)) {
        TRACE_STEP(RegistryStatus(error), W("RegCreateKeyEx FAILED."), W("ERROR_SUCCESS != lResult"));
        return RegistryStatus(error);
    }
    error = RegSetValueExW(entry.get(), W("Blob"), 0, REG_BINARY, pbData, cbData);
    if (error != static_cast<LONG>(ERROR_SUCCESS)) {
        TRACE_STEP(RegistryStatus(error), W("RegSetValueEx FAILED."), W("ERROR_SUCCESS != lResult"));
        return RegistryStatus(error);
    }
    return S_OK;
}

// Decodes the base64 text of the P7bContent node into a PKCS#7 bundle and opens it as a temporary
// read-only store. It then copies the bundle's certificates into the local machine's "CA" store;
// CertStorePtr closes the temporary store on return.
HRESULT ParseP7bContentNode(IXMLDOMNode* pNode) {
    TraceHelper trace("ParseP7bContentNode");
    if (!pNode) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pP7bContentNode"));
        return E_INVALIDARG;
    }
    LPWSTR rawValue = nullptr;
    HRESULT hr = GetNodeValue(pNode, &rawValue);
    ArrayPtr<WCHAR> value(rawValue);
    TRACE_STEP(hr, W("GetNodeValue"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    LPSTR narrow = nullptr;
    int narrowLength = 0;
    hr = UTF16ToUTF8(value.get(), &narrow, &narrowLength);
    ArrayPtr<char> text(narrow);
    TRACE_STEP(hr, W("UTF16ToUTF8"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    BYTE* decoded = nullptr;
    int decodedSize = 0;
    hr = Base64DecodeEx(text.get(), narrowLength, &decoded, &decodedSize);
    ArrayPtr<BYTE> bundle(decoded);
    TRACE_STEP(hr, W("Base64DecodeEx"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    HCERTSTORE rawStore = nullptr;
    // A decoded bundle of zero bytes is rejected here with E_INVALIDARG before any store is
    // opened.
    hr = ImportP7bCertificatestoStore(bundle.get(), static_cast<DWORD>(decodedSize), &rawStore);
    certs::CertStorePtr store(rawStore);
    TRACE_STEP(hr, W("ImportP7bCertificatestoStore"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = AddCACertficatetoStore(store.get());
    TRACE_STEP(hr, W("AddCACertficatetoStore"), W("FAILED(hResult)"));
    return hr;
}

HRESULT ImportP7bCertificatestoStore(const BYTE* pbData, DWORD cbData, HCERTSTORE* phStore) {
    TraceHelper trace("ImportP7bCertificatestoStore");
    if (!pbData || cbData == 0 || !phStore) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pbData || 0 == cbData"));
        return E_INVALIDARG;
    }
    CRYPT_DATA_BLOB blob{cbData, const_cast<BYTE*>(pbData)};
    *phStore = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                             CERT_STORE_READONLY_FLAG, &blob);
    if (!*phStore) {
        const HRESULT hr = LastErrorStatusOr(E_FAIL);
        TRACE_STEP(hr, W("CertOpenStore"), W("NULL == hCertStore"));
        return hr;
    }
    return S_OK;
}

// Copies each certificate of hStore into the local machine's "CA" store, skipping self-issued
// ones. Certificates added before a failure stay in the store.
HRESULT AddCACertficatetoStore(HCERTSTORE hStore) {
    TraceHelper trace("AddCACertficatetoStore");
    if (!hStore) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == hCertStore"));
        return E_INVALIDARG;
    }
    chain::SystemStorePtr caStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                CERT_SYSTEM_STORE_LOCAL_MACHINE, W("CA")));
    if (!caStore) {
        const HRESULT hr = LastErrorStatusOr(E_FAIL);
        TRACE_STEP(hr, W("CertOpenStore"), W("NULL == hCAStore"));
        return hr;
    }
    // CertEnumCertificatesInStore frees the context it is given when it returns the next one, so
    // each continue releases current. Only the early returns free it by hand.
    for (PCCERT_CONTEXT current = CertEnumCertificatesInStore(hStore, nullptr); current;
         current = CertEnumCertificatesInStore(hStore, current)) {
        LPWSTR rawSubject = nullptr;
        DWORD subjectSize = 0;
        HRESULT hr = QueryCertContextInfo(current, CERT_CONTEXT_INFO_SUBJECT_DN, &rawSubject, &subjectSize);
        ArrayPtr<WCHAR> subject(rawSubject);
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("CheckCertificateChainIntegrity-QueryCertContextInfo"), W("FAILED(hResult)"));
            CertFreeCertificateContext(current);
            return hr;
        }
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_BundleSubject,
                         static_cast<const WCHAR*>(subject.get()));
        if (certs::IsSelfIssued(current)) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate,
                             CertificateChainOperate_SelfSignedSkipped, static_cast<const WCHAR*>(subject.get()));
            continue;
        }
        // With CERT_STORE_ADD_NEW, a certificate already present is not replaced; the add fails
        // with CRYPT_E_EXISTS, and that case is traced and treated as done.
        if (CertAddCertificateContextToStore(caStore.get(), current, CERT_STORE_ADD_NEW, nullptr)) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_AddedToStore,
                             static_cast<const WCHAR*>(subject.get()));
            continue;
        }
        const DWORD error = GetLastError();
        // CRYPT_E_EXISTS is compared with the last error as it stands, because the crypt functions
        // set that HRESULT-shaped value as the thread's error code.
        if (static_cast<HRESULT>(error) == CRYPT_E_EXISTS) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainOperate, CertificateChainOperate_AlreadyInStore,
                             static_cast<const WCHAR*>(subject.get()));
            continue;
        }
        hr = StatusFromError(error);
        // A failure that left no error code is forced to E_FAIL so it cannot read as success.
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("AddCertificatetoStore-CertAddCertificateContextToStore"), W("FALSE == bResult"));
        CertFreeCertificateContext(current);
        return hr;
    }
    return S_OK;
}
