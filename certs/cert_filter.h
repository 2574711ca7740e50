// Certificate sets, the filter record and its checks, and the extraction of a store into a set.
#pragma once

#include <vector>

#include "certs/encodings.h"
#include "pal/types.h"
#include "pal/wincrypt_cert.h"

// An ordered list of certificate handles, each a reference of its own; release it with
// FreeCertificateSet.
using CertificateSet = std::vector<PCCERT_CONTEXT>;
// The elements of one subject or issuer filter text.
using FilterList = WideStringList;

// The filter record: a null pointer or 0 switches a criterion off; a null record switches all off.
// The serial number and the key identifier carry their byte counts: a value is never read past them.
// Serial numbers compare as unsigned integers, least significant byte first on both sides: the
// common bytes must be equal and the extra high bytes of the longer one must all be zero. So a
// given serial longer than the certificate's matches only when its extra bytes are zero, and the
// DER sign byte (a leading 00 that keeps the integer positive) may be given or left out.
struct CERTIFICATE_FILTER {
    LPCWSTR pwszSubjectDNFilter;   // "#"-separated elements, any one found (case-blind) passes
    LPCWSTR pwszIssuerDNFilter;
    const BYTE* pbSubjectKeyID;    // equal bytes and length
    DWORD cbSubjectKeyID;
    const BYTE* pbSerialNumber;    // least significant byte first; equal as unsigned integers
    DWORD cbSerialNumber;
    DWORD dwKeyUsage;              // at least one bit in common with the certificate's key usage
    BOOL bPrivateKeyRequired;      // exactly 1: the private key must be acquirable
    LPCSTR pszSignatureAlgOID;     // prefix of the signature algorithm's OID
    const FILETIME* pftValidityTime;  // the certificate must be valid at that time
};
using PCERTIFICATE_FILTER = CERTIFICATE_FILTER*;

// Appends the "#"-separated elements of a filter text (each cut to 255 characters; empty ones
// kept) to the list; a null text appends nothing. S_OK, or E_OUTOFMEMORY with the list as it was.
HRESULT ParseFilters(LPCWSTR pwszFilter, FilterList& filters);

// Each returns S_OK when the certificate passes or the criterion is off, a failure otherwise.
HRESULT CheckCertSubjectName(PCCERT_CONTEXT pCertContext, DWORD dwStrType, const FilterList& filters);
HRESULT CheckCertIssuer(PCCERT_CONTEXT pCertContext, const FilterList& filters);
// 0xA0072021 without a shared bit; 0xA0071020 without the extension.
HRESULT CheckCertKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwKeyUsage);
// E_FAIL for another identifier; 0xA0071021 without the extension.
HRESULT CheckCertSubjectKeyID(PCCERT_CONTEXT pCertContext, const BYTE* pbKeyID, DWORD cbKeyID);
// E_FAIL for another serial number. Serial numbers compare as unsigned integers: bytes past the
// shorter value must be zero (so a leading zero byte in either does not matter).
HRESULT CheckCertSerialNumber(PCCERT_CONTEXT pCertContext, const BYTE* pbSerial, DWORD cbSerial);
// E_FAIL unless the signature algorithm's OID begins with the prefix.
HRESULT CheckCertSignatureAlg(PCCERT_CONTEXT pCertContext, LPCSTR pszOIDPrefix);
// E_FAIL outside the validity period.
HRESULT CheckCertTimeValidity(PCCERT_CONTEXT pCertContext, const FILETIME* pftTime);

// Appends a new reference to every certificate of an open store, in the store's order. On failure
// the whole set is released.
HRESULT ExtractCertificatesFromStore(HCERTSTORE hCertStore, CertificateSet& certificates);
// The same for the current user's "MY" store.
HRESULT ExtractCertificatesFromLocalStore(CertificateSet& certificates);
// Appends to output a new reference to each certificate of input that passes every criterion, in
// input order; input stays its holder's. On failure the whole output set is released.
HRESULT FilterCertificates(const CERTIFICATE_FILTER* pFilter, CertificateSet& output, const CertificateSet& input);
// ExtractCertificatesFromLocalStore then FilterCertificates; on failure output is released.
HRESULT FilterCertificatesfromLocalStore(const CERTIFICATE_FILTER* pFilter, CertificateSet& output);
// Releases every handle and empties the set.
void FreeCertificateSet(CertificateSet& certificates);
