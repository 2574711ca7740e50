// Trust-chain maintenance at install time: removal of the retired CA certificates listed in the
// module's tables and import of the CA chains carried in the module's "CERTIFICATE" resources.
// Every buffer handed out is a new[] array owned by the caller; DOM interfaces handed out are the
// caller's to release.
#pragma once

#include "pal/com.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"
#include "pal/xml_dom.h"

struct CERTIFICATE_FILTER;

// Resource identifiers of the two chain documents.
constexpr UINT IDR_CERTIFICATE_CHAIN_OPERATION = 104;
constexpr UINT IDR_CERTIFICATE_CHAIN_TEST = 105;

// The trusted-root location below HKEY_LOCAL_MACHINE.
inline constexpr WCHAR kTrustedRootCertificatesPath[] = W("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates");

// ---- Import of a chain document ----
// The calling thread must have initialised COM. Each returns S_OK or the status of the first
// step that failed; entries written before a failure stay written.
HRESULT ImportCertificateChainfromResoure(UINT uResourceId);
HRESULT LoadModuleResource(HMODULE hModule, UINT uResourceId, BYTE** ppbData, DWORD* pcbData);
HRESULT ImportCertificateChainfromBlobData(const BYTE* pbData, DWORD cbData);
// *ppDoc receives the document whenever it was created, also when loading it failed.
HRESULT LoadXMLDom(const BYTE* pbData, DWORD cbData, IXMLDOMDocument** ppDoc);
HRESULT ImportCertChainfromXMLDOMDoc(IXMLDOMDocument* pDoc);
// An empty document (one that did not parse) has no root: HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
HRESULT GetXMLRootNode(IXMLDOMDocument* pDoc, IXMLDOMNode** ppRootNode);
// S_OK with the first child whose name contains pwszName (case-blind), or 0x20001402 (not a
// failure) with a null node when none does.
HRESULT FindChildNode(IXMLDOMNode* pParentNode, LPCWSTR pwszName, IXMLDOMNode** ppChildNode);
HRESULT GetNodeValue(IXMLDOMNode* pNode, LPWSTR* ppwszValue);
HRESULT ParseRootCACertificateNode(IXMLDOMNode* pNode);
HRESULT ParseCertificateNode(IXMLDOMNode* pNode);
HRESULT GetRegisteredCertificateInfoNode(IXMLDOMNode* pNode, LPWSTR* ppwszPath, LPWSTR* ppwszKeyName,
                                         LPWSTR* ppwszValue);
HRESULT WriteCertificatetoRegistry(LPCWSTR pwszPath, LPCWSTR pwszKeyName, LPCWSTR pwszValue);
HRESULT RegWriteBinaryValue(LPCWSTR pwszPath, LPCWSTR pwszKeyName, const BYTE* pbData, DWORD cbData);
HRESULT ParseP7bContentNode(IXMLDOMNode* pNode);
// *phStore receives an open read-only store of the bundle (the caller closes it).
HRESULT ImportP7bCertificatestoStore(const BYTE* pbData, DWORD cbData, HCERTSTORE* phStore);
HRESULT AddCACertficatetoStore(HCERTSTORE hStore);

// ---- Removal of retired certificates ----
// Run every row of their table; always 0.
HRESULT DeleteRSADiscardCert();
HRESULT DeleteSM2DiscardCert();
HRESULT DeleteIntermediateCert(LPCWSTR pwszIssuer, LPCWSTR pwszSerial, LPCWSTR pwszSubject);
HRESULT DeleteTrustedRootCert(LPCWSTR pwszIssuer, LPCWSTR pwszThumbprint, LPCWSTR pwszSerial, LPCWSTR pwszSubject);
// dwFlag: CERT_SYSTEM_STORE_LOCAL_MACHINE or CERT_SYSTEM_STORE_CURRENT_USER; the store is "CA".
HRESULT DeleteCertificateFromStore(DWORD dwFlag, const CERTIFICATE_FILTER* pFilter);
HRESULT DeleteRegistryKey(LPCWSTR pwszSubKey);

// ---- The retired-certificate tables compiled into the module ----
enum class RetiredRowKind { kIntermediate, kRoot };
// Intermediate: first = issuer, second = serial hex, third = subject.
// Root: first = name (issuer and subject), second = thumbprint, third = serial hex.
struct RetiredCertificateRow {
    RetiredRowKind kind;
    LPCWSTR first;
    LPCWSTR second;
    LPCWSTR third;
};
struct RetiredCertificateTable {
    const RetiredCertificateRow* rows;
    std::size_t count;
};
const RetiredCertificateTable& RetiredRSATable();
const RetiredCertificateTable& RetiredSM2Table();

// The four install steps, in their order, each whatever the outcome of the others.
void InstallCertificateChains();
