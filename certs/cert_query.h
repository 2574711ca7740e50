// Readers of one attribute of a certificate, the dispatcher that picks a reader by info type, and
// the reading of one provider parameter. Every buffer handed out is a new[] array owned by the
// caller (release with delete[]); on failure the data out-parameter holds no buffer.
#pragma once

#include "pal/types.h"
#include "pal/wincrypt_base.h"
#include "pal/wincrypt_cert.h"

// Info types of QueryCertContextInfo.
constexpr DWORD CERT_CONTEXT_INFO_SUBJECT_DN = 1;       // LPWSTR*, size with terminator
constexpr DWORD CERT_CONTEXT_INFO_SUBJECT_NAME = 2;     // LPWSTR*, size with terminator
constexpr DWORD CERT_CONTEXT_INFO_ISSUER_DN = 3;        // LPWSTR*, size with terminator
constexpr DWORD CERT_CONTEXT_INFO_SERIAL_NUMBER = 4;    // BYTE**, least significant byte first
constexpr DWORD CERT_CONTEXT_INFO_PROVIDER_NAME = 5;    // LPWSTR*, size without terminator
constexpr DWORD CERT_CONTEXT_INFO_NOT_AFTER = 6;        // SYSTEMTIME*, UTC, size 16
constexpr DWORD CERT_CONTEXT_INFO_NOT_BEFORE = 7;       // SYSTEMTIME*, UTC, size 16
constexpr DWORD CERT_CONTEXT_INFO_SUBJECT_KEY_ID = 8;   // BYTE**
constexpr DWORD CERT_CONTEXT_INFO_KEY_USAGE = 9;        // DWORD*, size 4
constexpr DWORD CERT_CONTEXT_INFO_CONTAINER_NAME = 10;  // LPWSTR*, size without terminator
constexpr DWORD CERT_CONTEXT_INFO_SUBJECT_CN = 11;      // LPWSTR*, size with terminator

// Runs the reader of dwInfoType and returns its status unchanged; an unknown type gives
// 0xA0071003. pvData is the reader's data out-parameter (see the types above); pcbData is required.
HRESULT QueryCertContextInfo(PCCERT_CONTEXT pCertContext, DWORD dwInfoType, void* pvData, DWORD* pcbData);

// Subject (dwStrType CERT_X500_NAME_STR or CERT_SIMPLE_NAME_STR) or issuer (always X.500) as a
// new string: last-encoded RDN first, ", " between RDNs, values never quoted. *pcch counts the
// terminator. pcch may be null for every reader.
HRESULT GetCertSubject(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszSubject, DWORD* pcchSubject, DWORD dwStrType);
HRESULT GetCertIssuer(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszIssuer, DWORD* pcchIssuer);
// The subject's simple display name (the common name, or another attribute without one).
HRESULT GetCertCN(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszCN, DWORD* pcchCN);
// The serial number, least significant byte first, as the certificate record holds it.
HRESULT GetCertSerialNumber(PCCERT_CONTEXT pCertContext, BYTE** ppbSerial, DWORD* pcbSerial);
// The first byte of the key-usage bit string; 0xA0071020 without the extension.
HRESULT GetCertKeyUsage(PCCERT_CONTEXT pCertContext, DWORD* pdwKeyUsage, DWORD* pcbKeyUsage);
// The subject key identifier; 0xA0071021 without the extension. A null ppbKeyID only tests that
// the extension is present.
HRESULT GetCertSubjectKeyID(PCCERT_CONTEXT pCertContext, BYTE** ppbKeyID, DWORD* pcbKeyID);
// End and start of validity in UTC into the caller's storage; always S_OK.
HRESULT GetCertToDate(PCCERT_CONTEXT pCertContext, SYSTEMTIME* pstNotAfter, DWORD* pcbDate);
HRESULT GetCertFromDate(PCCERT_CONTEXT pCertContext, SYSTEMTIME* pstNotBefore, DWORD* pcbDate);
// Provider and container that hold the certificate's private key; *pcch excludes the terminator.
HRESULT GetCertProviderName(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszProviderName, DWORD* pcchProviderName);
HRESULT GetCertContainerName(PCCERT_CONTEXT pCertContext, LPWSTR* ppwszContainerName, DWORD* pcchContainerName);

// One provider parameter (PP_NAME, PP_CONTAINER: narrow zero-terminated text) in a new buffer;
// *pcbData counts its bytes including the terminator. A reported size of 0 gives E_FAIL.
HRESULT GetProviderInfo(HCRYPTPROV hProv, DWORD dwParam, BYTE** ppbData, DWORD* pcbData);
