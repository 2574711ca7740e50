// Key-container certificates: certificates read from the key containers of providers and not
// registered in any store, each held with the provider, container and key that sign for it.
#pragma once

#include <vector>

#include "certs/cert_filter.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"

// Longest name a record holds, terminator included.
constexpr DWORD UNREGISTERED_CERT_NAME_LENGTH = 260;

// One key-container certificate. A record has exactly one owner; the certificate reference is
// the record's own.
struct UNREGISTERED_CERT_CONTEXT {
    WCHAR wszProviderName[UNREGISTERED_CERT_NAME_LENGTH];
    WCHAR wszContainerName[UNREGISTERED_CERT_NAME_LENGTH];
    DWORD dwKeySpec;  // AT_KEYEXCHANGE or AT_SIGNATURE
    PCCERT_CONTEXT pCertContext;
};
using PUNREGISTERED_CERT_CONTEXT = UNREGISTERED_CERT_CONTEXT*;

// The list owns its records; release it with RemoveAllUnregisteredCertificates.
using UnregisteredCertificateList = std::vector<UNREGISTERED_CERT_CONTEXT*>;

// A new record with copies of both names, the key spec and a new reference to the certificate.
// E_INVALIDARG for a null certificate, a null or empty name, or a name of 260 characters or more.
HRESULT CertCreateUnregisteredCertContext(LPCWSTR pwszContainerName, PCCERT_CONTEXT pCertContext,
                                          LPCWSTR pwszProviderName, DWORD dwKeySpec,
                                          UNREGISTERED_CERT_CONTEXT** ppUnregisteredCertContext);
// An independent copy (its own certificate reference); the source stays its owner's.
HRESULT CertDuplicateUnregisteredCertContext(const UNREGISTERED_CERT_CONTEXT* pSource,
                                             UNREGISTERED_CERT_CONTEXT** ppCopy);
// Releases the certificate reference and the record; null is ignored.
void CertFreeUnregisteredCertContext(UNREGISTERED_CERT_CONTEXT* pUnregisteredCertContext);
// Releases every record and empties the list.
void RemoveAllUnregisteredCertificates(UnregisteredCertificateList& certificates);

// Reads the certificate stored with one key of one container. 0xA0071009 (and no record) when the
// operating system already reaches the private key from the certificate.
HRESULT GetUnregisteredCertfromContainer(LPCWSTR pwszProviderName, LPCWSTR pwszContainerName, DWORD dwKeySpec,
                                         UNREGISTERED_CERT_CONTEXT** ppUnregisteredCertContext);
// The filter checks without the private-key demand: S_OK when the certificate passes, E_FAIL otherwise.
HRESULT CheckUnregisteredCertficate(const CERTIFICATE_FILTER* pFilter, PCCERT_CONTEXT pCertContext);
// Appends every passing certificate of every container of one provider, exchange key before
// signature key. Single containers and keys never end the search.
HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(LPCWSTR pwszProviderName, const CERTIFICATE_FILTER* pFilter,
                                                       UnregisteredCertificateList& certificates);
// The same for each name of a "||"-separated list (names containing "Microsoft" skipped); a null
// list means every installed provider. S_OK whenever a list is given.
HRESULT FilterUnregisteredCertificatesfromCSP(LPCWSTR pwszProviderNameList, const CERTIFICATE_FILTER* pFilter,
                                              UnregisteredCertificateList& certificates);
// The names of all installed providers joined by "||", in a new[] buffer the caller releases.
HRESULT GetAllCSPName(LPWSTR* ppwszAllCSPName);
