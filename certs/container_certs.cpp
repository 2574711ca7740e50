// Reading the certificate stored with one key of a container, and the filter checks that a
// key-container certificate has to pass.
#include <memory>
#include <new>

#include "certs/cert_handles.h"
#include "certs/unregistered_cert.h"
#include "trace/trace.h"

// Opens the named container of an RSA full provider, takes the user key of dwKeySpec, reads the
// certificate stored with that key, and wraps it in a new record with the provider name, container
// name and key spec. The out-parameter is written only on the final success; every earlier return
// leaves it as the caller set it, while the scoped owners release the certificate, key and
// container on each path.
HRESULT GetUnregisteredCertfromContainer(LPCWSTR pwszProviderName, LPCWSTR pwszContainerName, DWORD dwKeySpec,
                                         UNREGISTERED_CERT_CONTEXT** ppUnregisteredCertContext) {
    TraceHelper trace("GetUnregisteredCertfromContainer");
    if (!ppUnregisteredCertContext) return E_POINTER;
    if (!pwszProviderName || !*pwszProviderName) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_EmptyProviderName);
        return E_INVALIDARG;
    }
    if (!pwszContainerName || !*pwszContainerName) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_EmptyContainerName);
        return E_INVALIDARG;
    }

    // A failing step ends the function unless the system gave no error number with it.
    HRESULT hr = S_OK;
    certs::ScopedProvider container;
    if (!CryptAcquireContextW(container.put(), pwszContainerName, pwszProviderName, PROV_RSA_FULL, 0)) {
        hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptAcquireContext"), W("!bResult"));
        if (FAILED(hr)) return hr;
    }

    certs::ScopedKey key;
    // A call that reports success but hands back a zero key is treated as a failure too.
    if (!CryptGetUserKey(container.get(), dwKeySpec, key.put()) || !key.get()) {
        hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetUserKey"), W("!bResult || !hKey"));
        if (FAILED(hr)) return hr;
    }

    DWORD length = 0;
    // The first call only asks for the size; a reported length of 0 counts as a failed step.
    if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &length, 0) || length == 0) {
        hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetKeyParam(KP_CERTIFICATE)1"), W("!bResult || 0 == dwCertLen"));
        if (FAILED(hr)) return hr;
    }
    // One zeroed byte more than the reported length; the parse below never reads it, since it gets
    // read capped at length.
    std::unique_ptr<BYTE[]> encoded(new (std::nothrow) BYTE[static_cast<std::size_t>(length) + 1]());
    if (!encoded) {
        TRACE_STEP(E_OUTOFMEMORY, W("new"), W("!pbCert"));
        return E_OUTOFMEMORY;
    }
    // read starts as the buffer size because the call takes it as the room available and
    // overwrites it with the count written.
    DWORD read = length;
    if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, encoded.get(), &read, 0) || read == 0) {
        hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetKeyParam(KP_CERTIFICATE)2"), W("!bResult || 0 == dwCertLen"));
        if (FAILED(hr)) return hr;
    }
    // Never past the buffer, whatever length the provider reports.
    if (read > length) read = length;

    certs::CertContextPtr certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, encoded.get(), read));
    if (!certificate) {
        hr = certs::LastErrorStatus();
        // hr is replaced when the last error is no failure, so this path never returns a success
        // without a record.
        if (!FAILED(hr)) hr = E_FAIL;  // there is nothing to go on with
        TRACE_STEP(hr, W("CertCreateCertificateContext"), W("!pCertContext"));
        return hr;
    }

    // A certificate whose key the system already reaches from the certificate is served by the
    // store; it is left out here.
    {
        certs::ScopedProvider probe;
        DWORD probeKeySpec = 0;
        // A success here means the certificate already leads to its private key. The probe handle
        // is released as the block ends, and the distinct status lets the container search drop
        // the certificate like any other failed key.
        if (CryptAcquireCertificatePrivateKey(certificate.get(), 0, nullptr, probe.put(), &probeKeySpec, nullptr)) {
            TRACE_STEP(NPQ_E_PRIVATE_KEY_ACQUIRABLE, W("CryptAcquireCertificatePrivateKey"), W("bResult"));
            return NPQ_E_PRIVATE_KEY_ACQUIRABLE;
        }
    }

    UNREGISTERED_CERT_CONTEXT* record = nullptr;
    hr = CertCreateUnregisteredCertContext(pwszContainerName, certificate.get(), pwszProviderName, dwKeySpec, &record);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("CertCreateUnregisteredCertContext"), W("FAILED(hResult)"));
        return hr;
    }
    *ppUnregisteredCertContext = record;
    return S_OK;
}

// A null filter passes every certificate. Each criterion is checked in turn and the first
// rejection stops the rest. Every rejection, and a failure to split the name filters, comes back
// as E_FAIL, so the specific status of the check is not passed on.
HRESULT CheckUnregisteredCertficate(const CERTIFICATE_FILTER* pFilter, PCCERT_CONTEXT pCertContext) {
    TraceHelper trace("CheckUnregisteredCertficate");
    if (!pFilter) return S_OK;

    FilterList subjects;
    FilterList issuers;
    if (FAILED(ParseFilters(pFilter->pwszSubjectDNFilter, subjects)) ||
        FAILED(ParseFilters(pFilter->pwszIssuerDNFilter, issuers)))
        return E_FAIL;

    // The private-key demand is not consulted: the key lives in the container by construction.
    if (FAILED(CheckCertSubjectName(pCertContext, CERT_X500_NAME_STR, subjects)) ||
        FAILED(CheckCertIssuer(pCertContext, issuers)) || FAILED(CheckCertKeyUsage(pCertContext, pFilter->dwKeyUsage)) ||
        FAILED(CheckCertSubjectKeyID(pCertContext, pFilter->pbSubjectKeyID, pFilter->cbSubjectKeyID)) ||
        FAILED(CheckCertSerialNumber(pCertContext, pFilter->pbSerialNumber, pFilter->cbSerialNumber)) ||
        FAILED(CheckCertTimeValidity(pCertContext, pFilter->pftValidityTime)) ||
        FAILED(CheckCertSignatureAlg(pCertContext, pFilter->pszSignatureAlgOID))) {
        WriteTraceRecord(TRACE_ERROR, TraceUnit::KeyContainer, KeyContainer_FilterRejected);
        return E_FAIL;
    }
    return S_OK;
}
