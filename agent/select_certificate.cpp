// SelectCertificate: filter the personal store or the listed SM2 providers' key containers, let
// the picker choose among the candidates, and keep the chosen certificate.
#include <cstring>
#include <memory>
#include <utility>

#include "agent/CryptoAgent.h"
#include "agent/busy_scope.h"
#include "certs/cert_filter.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "pal/window.h"
#include "resources/resources.h"
#include "trace/trace.h"
#include "ui/ui.h"

namespace {

constexpr char kSM2OIDPrefix[] = "1.2.156.10197";
constexpr char kRSAOIDPrefix[] = "1.2.840.113549";
constexpr DWORD kDigitalSignature = 0x80;
// The picker's answer when it cannot make its window with the owner it was given (error 1406).
constexpr HRESULT kPickerWindowRefused = MakeHresult(0x8007057E);

bool IsNullOrEmpty(LPCWSTR s) { return s == nullptr || s[0] == 0; }

// Everything one call gathers; released on every path when the call returns.
struct SelectionWork {
    std::unique_ptr<BYTE[]> serial;
    CertificateSet candidates;
    UnregisteredCertificateList containers;
    PCCERT_CONTEXT chosen = nullptr;
    UNREGISTERED_CERT_CONTEXT* containerCopy = nullptr;

    SelectionWork() = default;
    SelectionWork(const SelectionWork&) = delete;
    SelectionWork& operator=(const SelectionWork&) = delete;
    ~SelectionWork() {
        FreeCertificateSet(candidates);
        RemoveAllUnregisteredCertificates(containers);
        if (chosen) CertFreeCertificateContext(chosen);
        CertFreeUnregisteredCertContext(containerCopy);
    }
};

// The picker with the given owner window; a single candidate comes back without a window.
HRESULT AskPicker(const CertificateSet& candidates, HWND owner, PCCERT_CONTEXT* chosen) {
    SelectCertificateRequest request{};
    request.dwKind = 0;
    request.hResourceModule = AttachModuleResources();
    request.uField3 = 0;  // a single candidate is taken without asking
    request.uField4 = 1;  // the owner window below is given
    request.uField5 = reinterpret_cast<UINT_PTR>(owner);  // a handle on Windows, an id on Linux
    return CustomCryptUIDlgSelectCertificate(&request, chosen, candidates);
}

bool SameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a && b && a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

HRESULT CCryptoAgent::SelectCertificate(LPCWSTR lpwSubjectDNFilter, LPCWSTR lpwIssuerDNFilter,
                                        LPCWSTR lpwSNFilter, LPCWSTR lpwSM2CSPNameList,
                                        VARIANT_BOOL* pbSelected) {
    TraceHelper trace("CCryptoAgent::SelectCertificate");
    if (pbSelected) *pbSelected = VARIANT_FALSE;
    // A call from page script that the open picker's loop runs leaves the waiting call's state alone.
    if (RefuseWhileBusy()) return m_hrLastError;
    // From here until a new choice is stored the agent holds none, so a failed call leaves none.
    ReleaseSelection();
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SubjectDNFilter, lpwSubjectDNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_IssuerDNFilter, lpwIssuerDNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SNFilter, lpwSNFilter);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SM2CSPNameList, lpwSM2CSPNameList);

    HRESULT hResult = S_OK;
    SelectionWork work;
    if (!pbSelected) {
        hResult = E_POINTER;
        TRACE_STEP(hResult, W("Check parameter"), W("NULL == pbSelected"));
        m_hrLastError = hResult;
        return hResult;
    }

    const bool bSM2Search = !IsNullOrEmpty(lpwSM2CSPNameList);
    CERTIFICATE_FILTER filter{};
    filter.pwszSubjectDNFilter = lpwSubjectDNFilter;
    filter.pwszIssuerDNFilter = lpwIssuerDNFilter;
    filter.dwKeyUsage = kDigitalSignature;
    filter.bPrivateKeyRequired = TRUE;
    filter.pszSignatureAlgOID = bSM2Search ? kSM2OIDPrefix : kRSAOIDPrefix;

    if (!IsNullOrEmpty(lpwSNFilter)) {
        BYTE* pbSerial = nullptr;
        int cbSerial = 0;
        hResult = ConvertStringToBinaryData(lpwSNFilter, &pbSerial, &cbSerial);
        work.serial.reset(pbSerial);
        TRACE_STEP(hResult, W("ConvertStringToBinaryData"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult)) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SerialByteCount, cbSerial);
            if (TraceEnabled(TRACE_INFO)) {
                LPWSTR hex = nullptr;
                if (SUCCEEDED(ConvertBinaryDataToString(pbSerial, cbSerial, 0, &hex)))
                    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SerialBytes,
                                     static_cast<const WCHAR*>(hex));
                delete[] hex;
            }
            filter.pbSerialNumber = pbSerial;
            filter.cbSerialNumber = static_cast<DWORD>(cbSerial);
        }
    }

    if (SUCCEEDED(hResult) && bSM2Search) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_SM2Search);
        hResult = FilterUnregisteredCertificatesfromCSP(lpwSM2CSPNameList, &filter, work.containers);
        TRACE_STEP(hResult, W("FilterUnregisteredCertificatesfromCSP"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult)) {
            for (const UNREGISTERED_CERT_CONTEXT* record : work.containers) {
                PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(record->pCertContext);
                if (!duplicate) continue;
                work.candidates.push_back(duplicate);
            }
        }
    } else if (SUCCEEDED(hResult)) {
        hResult = FilterCertificatesfromLocalStore(&filter, work.candidates);
        TRACE_STEP(hResult, W("FilterCertificatesfromLocalStore"), W("FAILED(hResult)"));
    }
    if (SUCCEEDED(hResult))
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_CandidateCount,
                         static_cast<std::uint32_t>(work.candidates.size()));

    if (SUCCEEDED(hResult) && work.candidates.empty()) {
        hResult = NPQ_E_NO_CERTIFICATE;
        TRACE_STEP(hResult, W("Check certificate count"), W("vtrCertificateSet.size() == 0"));
    }

    if (SUCCEEDED(hResult)) {
        BusyScope busy(*this);
        hResult = AskPicker(work.candidates, GetForegroundWindow(), &work.chosen);
        // The picker could not make its window with that owner: once more with the active window.
        if (hResult == kPickerWindowRefused) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_PickerRetry,
                             static_cast<std::uint32_t>(hResult));
            hResult = AskPicker(work.candidates, GetActiveWindow(), &work.chosen);
        }
        TRACE_STEP(hResult, W("CustomCryptUIDlgSelectCertificate"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult) && !work.chosen) hResult = E_FAIL;
    }

    BOOL bSM2Certificate = FALSE;
    if (SUCCEEDED(hResult)) {
        if (CheckCertSignatureAlg(work.chosen, kSM2OIDPrefix) == S_OK) {
            bSM2Certificate = TRUE;
        } else if (CheckCertSignatureAlg(work.chosen, kRSAOIDPrefix) == S_OK) {
            bSM2Certificate = FALSE;
        } else {
            hResult = NPQ_E_INVALID_KEY_ALGORITHM;
            TRACE_STEP(hResult, W("Check certificate signature algorithm"), W("TRUE"));
        }
    }

    if (SUCCEEDED(hResult) && bSM2Certificate) {
        // Every SM2 candidate is a duplicate of a container record's certificate; an RSA-search
        // choice that is SM2 has no record and cannot be signed with.
        const UNREGISTERED_CERT_CONTEXT* match = nullptr;
        for (const UNREGISTERED_CERT_CONTEXT* record : work.containers) {
            if (SameEncoding(record->pCertContext, work.chosen)) {
                match = record;
                break;
            }
        }
        hResult = match ? CertDuplicateUnregisteredCertContext(match, &work.containerCopy) : NPQ_E_INVALID_KEY_ALGORITHM;
        TRACE_STEP(hResult, W("CertDuplicateUnregisteredCertContext"), W("FAILED(hResult)"));
        if (SUCCEEDED(hResult)) {
            CertFreeCertificateContext(work.chosen);
            work.chosen = nullptr;
        }
    }

    if (SUCCEEDED(hResult)) {
        // The busy guard keeps other calls from storing one meanwhile; one held is released, not overwritten.
        ReleaseSelection();
        m_bSM2Certificate = bSM2Certificate;
        m_pUnregisteredSignCertContext = std::exchange(work.containerCopy, nullptr);
        m_pSignCertContext = std::exchange(work.chosen, nullptr);
        *pbSelected = VARIANT_TRUE;
        hResult = S_OK;
    }
    m_hrLastError = hResult;
    return hResult;
}
