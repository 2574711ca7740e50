// Extraction of a store into a certificate set and the filtering of a set by a filter record.
#include <new>

#include "certs/cert_filter.h"
#include "certs/cert_handles.h"
#include "trace/trace.h"

// Each entry holds one certificate reference. Releasing them all and clearing leaves the set empty
// and reusable, and every failure path below relies on this to drop partial results.
void FreeCertificateSet(CertificateSet& certificates) {
    TraceHelper trace("FreeCertificateSet");
    for (PCCERT_CONTEXT certificate : certificates) CertFreeCertificateContext(certificate);
    certificates.clear();
}

namespace {

// Appends a new reference to the set. A failed duplication gives its mapped last error (or E_FAIL
// when there is none: a null handle is never added); a failed append gives E_OUTOFMEMORY.
HRESULT AppendReference(TraceHelper& trace, CertificateSet& certificates, PCCERT_CONTEXT certificate) {
    // The duplicate stays in the owning pointer until push_back succeeds. If the append throws,
    // the pointer releases it, so a reference is never lost or held twice.
    certs::CertContextPtr reference(CertDuplicateCertificateContext(certificate));
    if (!reference) {
        HRESULT hr = certs::LastErrorStatus();
        // A failed call that left no last error must still fail, so a non-failure status becomes
        // E_FAIL.
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CertDuplicateCertificateContext"), W("!pCertDuplicate"));
        return hr;
    }
    try {
        certificates.push_back(reference.get());
    } catch (const std::bad_alloc&) {
        TRACE_STEP(E_OUTOFMEMORY, W("CertDuplicateCertificateContext"), W("std::bad_alloc"));
        return E_OUTOFMEMORY;
    }
    // Ownership passes to the set only now, after the append can no longer throw.
    reference.release();
    return S_OK;
}

// The private-key demand: only an acquisition that returns exactly TRUE counts.
bool PrivateKeyAcquirable(TraceHelper& trace, PCCERT_CONTEXT certificate) {
    // The acquired provider lives only for this test and is released when provider leaves scope.
    // The key spec is received but not used.
    certs::ScopedProvider provider;
    DWORD keySpec = 0;
    // Any other return, including a nonzero value other than TRUE, fails the demand and traces the
    // last error.
    if (CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, provider.put(), &keySpec, nullptr) == TRUE)
        return true;
    TRACE_STEP(certs::LastErrorStatus(), W("CryptAcquireCertificatePrivateKey"), W("TRUE != bResult"));
    return false;
}

}  // namespace

HRESULT ExtractCertificatesFromStore(HCERTSTORE hCertStore, CertificateSet& certificates) {
    TraceHelper trace("ExtractCertificatesFromStore");
    // A null store is refused and the caller's set is emptied, including entries added by earlier
    // calls.
    if (!hCertStore) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::CertificateServices, CertificateServices_NullStore);
        FreeCertificateSet(certificates);
        return E_INVALIDARG;
    }
    // Each call passes the previous context back, and the enumeration releases it while returning
    // the next one. So on an early exit only current still needs releasing.
    for (PCCERT_CONTEXT current = CertEnumCertificatesInStore(hCertStore, nullptr); current;
         current = CertEnumCertificatesInStore(hCertStore, current)) {
        const HRESULT hr = AppendReference(trace, certificates, current);
        if (FAILED(hr)) {
            // Leaving the loop early leaves the enumeration's reference on current, so it is
            // released here. Then the whole set is freed, including entries that were there before
            // this call.
            CertFreeCertificateContext(current);
            FreeCertificateSet(certificates);
            return hr;
        }
    }
    // On success, the set has one new reference per store certificate, appended after whatever it
    // already held.
    return S_OK;
}

HRESULT ExtractCertificatesFromLocalStore(CertificateSet& certificates) {
    TraceHelper trace("ExtractCertificatesFromLocalStore");
    // Opens the current user's "MY" system store read-only. store releases the handle when it
    // leaves scope, after extraction has duplicated every certificate.
    certs::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, W("MY")));
    if (!store) {
        HRESULT hr = certs::LastErrorStatus();
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CertOpenStore"), W("!hCertStore"));
        // A failed open empties the caller's set, as every failure in this function does.
        FreeCertificateSet(certificates);
        return hr;
    }
    const HRESULT hr = ExtractCertificatesFromStore(store.get(), certificates);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("ExtractCertificatesFromStore FAILED."), W("FAILED(hResult)"));
        FreeCertificateSet(certificates);
        return hr;
    }
    return S_OK;
}

// A null filter becomes a zeroed record: key usage 0 and null pointers make every check pass, so
// every input certificate is copied. input is only read, and output gets new references appended
// after what it already holds.
HRESULT FilterCertificates(const CERTIFICATE_FILTER* pFilter, CertificateSet& output, const CertificateSet& input) {
    TraceHelper trace("FilterCertificates");
    const CERTIFICATE_FILTER filter = pFilter ? *pFilter : CERTIFICATE_FILTER{};
    // Only the exact value 1 demands a private key; any other nonzero value does not.
    const bool privateKeyRequired = filter.bPrivateKeyRequired == 1;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterKeyUsage, filter.dwKeyUsage);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterPrivateKeyRequired,
                     privateKeyRequired ? "TRUE" : "FALSE");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterSubjectText,
                     filter.pwszSubjectDNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterIssuerText,
                     filter.pwszIssuerDNFilter);

    // Parsed once per call, not once per certificate.
    FilterList subjects;
    FilterList issuers;
    // Issuer text is parsed only if subject parsing worked. A parse failure frees output, earlier
    // entries included.
    HRESULT hr = ParseFilters(filter.pwszSubjectDNFilter, subjects);
    if (SUCCEEDED(hr)) hr = ParseFilters(filter.pwszIssuerDNFilter, issuers);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("ParseFilters"), W("FAILED(hResult)"));
        FreeCertificateSet(output);
        return hr;
    }

    for (PCCERT_CONTEXT certificate : input) {
        // The checks short-circuit in this order, and the first failure skips the certificate. A
        // failing check, even with an error such as E_OUTOFMEMORY, only excludes that certificate
        // and never ends the call.
        if (FAILED(CheckCertSubjectName(certificate, CERT_X500_NAME_STR, subjects)) ||
            FAILED(CheckCertIssuer(certificate, issuers)) ||
            FAILED(CheckCertKeyUsage(certificate, filter.dwKeyUsage)) ||
            FAILED(CheckCertSubjectKeyID(certificate, filter.pbSubjectKeyID, filter.cbSubjectKeyID)) ||
            FAILED(CheckCertSerialNumber(certificate, filter.pbSerialNumber, filter.cbSerialNumber)) ||
            FAILED(CheckCertTimeValidity(certificate, filter.pftValidityTime)) ||
            FAILED(CheckCertSignatureAlg(certificate, filter.pszSignatureAlgOID)))
            continue;
        // Last: acquiring a key can be slow or make the provider prompt the user.
        if (privateKeyRequired && !PrivateKeyAcquirable(trace, certificate)) continue;

        // Only an append failure ends the loop. output is then freed completely, so the caller
        // never receives a partial result.
        hr = AppendReference(trace, output, certificate);
        if (FAILED(hr)) {
            FreeCertificateSet(output);
            return hr;
        }
    }
    return S_OK;
}

HRESULT FilterCertificatesfromLocalStore(const CERTIFICATE_FILTER* pFilter, CertificateSet& output) {
    TraceHelper trace("FilterCertificatesfromLocalStore");
    // all holds its own references to every store certificate and is released whether or not
    // filtering worked. output's entries are separate references and stay valid.
    CertificateSet all;
    HRESULT hr = ExtractCertificatesFromLocalStore(all);
    if (FAILED(hr)) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::CertificateServices, CertificateServices_ExtractLocalStoreFailed, hr);
        // Every failure here leaves output empty, including entries it held before the call.
        FreeCertificateSet(output);
        return hr;
    }
    hr = FilterCertificates(pFilter, output, all);
    FreeCertificateSet(all);
    if (FAILED(hr)) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::CertificateServices, CertificateServices_FilterFailed, hr);
        FreeCertificateSet(output);
        return hr;
    }
    return S_OK;
}
