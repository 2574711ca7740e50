// Removal of the retired CA certificates listed in the module's tables.
#include <memory>

#include "certs/cert_handles.h"
#include "certs/certs.h"
#include "chain/chain.h"
#include "chain/com_handles.h"
#include "chain/system_store.h"
#include "resources/status_codes.h"
#include "trace/trace.h"

using chain::ArrayPtr;

namespace {

constexpr char kLocalMachine[] = "LocalMachine";
constexpr char kCurrentUser[] = "CurrentUser";

// Runs the rows in table order and traces each row's index with the status it got, then moves on.
// A failed row never stops the rest, and the result is S_OK whatever the rows returned. For
// example, with three rows where the second fails, the third still runs and the trace holds status
// records for indices 0, 1 and 2.
HRESULT RunTable(const RetiredCertificateTable& table) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const RetiredCertificateRow& row = table.rows[i];
        // Intermediate rows pass issuer, serial and subject straight through. A root row holds one
        // name that serves as both issuer and subject, so first is passed twice, with second as
        // the thumbprint and third as the serial.
        const HRESULT hr = row.kind == RetiredRowKind::kIntermediate
                               ? DeleteIntermediateCert(row.first, row.second, row.third)
                               : DeleteTrustedRootCert(row.first, row.second, row.third, row.first);
        WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_RowStatus,
                         static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(hr));
    }
    return S_OK;
}

// The filter of one row: names and serial, every other criterion off.
CERTIFICATE_FILTER RowFilter(LPCWSTR subject, LPCWSTR issuer, const BYTE* serial, int serialSize) {
    CERTIFICATE_FILTER filter{};
    filter.pwszSubjectDNFilter = subject;
    filter.pwszIssuerDNFilter = issuer;
    // Only the pointer is stored, so the filter is usable only while the caller's serial buffer
    // lives. In both delete functions that buffer lives until they return.
    filter.pbSerialNumber = serial;
    filter.cbSerialNumber = static_cast<DWORD>(serialSize);
    return filter;
}

}  // namespace

HRESULT DeleteRSADiscardCert() {
    TraceHelper trace("DeleteRSADiscardCert");
    return RunTable(RetiredRSATable());
}

HRESULT DeleteSM2DiscardCert() {
    TraceHelper trace("DeleteSM2DiscardCert");
    return RunTable(RetiredSM2Table());
}

HRESULT DeleteIntermediateCert(LPCWSTR pwszIssuer, LPCWSTR pwszSerial, LPCWSTR pwszSubject) {
    TraceHelper trace("DeleteIntermediateCert");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_SerialText, pwszSerial);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_SubjectText, pwszSubject);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_IssuerText, pwszIssuer);
    BYTE* rawSerial = nullptr;
    int serialSize = 0;
    HRESULT hr = ConvertStringToBinaryData(pwszSerial, &rawSerial, &serialSize);
    // The ArrayPtr takes the converted serial right after the call, so the buffer is released on
    // every return path below, a failed conversion included.
    ArrayPtr<BYTE> serial(rawSerial);
    TRACE_STEP(hr, W("ConvertStringToBinaryData"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    const CERTIFICATE_FILTER filter = RowFilter(pwszSubject, pwszIssuer, serial.get(), serialSize);
    // LocalMachine is searched before CurrentUser, and a failure here returns before the
    // CurrentUser store is touched. A certificate that is no longer present is not a failure,
    // because DeleteCertificateFromStore returns S_OK with zero matches.
    hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter);
    TRACE_STEP(hr, W("DeleteCertificateFromStore(LocalMachine)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_CURRENT_USER, &filter);
    TRACE_STEP(hr, W("DeleteCertificateFromStore(CurrentUser)"), W("FAILED(hResult)"));
    return hr;
}

// Takes the certificate out of the LocalMachine "CA" store, then deletes the subkey named by
// pwszThumbprint below the trusted-root registry path. Unlike DeleteIntermediateCert it never
// searches the CurrentUser store. If the store step fails, the registry key is left in place.
HRESULT DeleteTrustedRootCert(LPCWSTR pwszIssuer, LPCWSTR pwszThumbprint, LPCWSTR pwszSerial, LPCWSTR pwszSubject) {
    TraceHelper trace("DeleteTrustedRootCert");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_SerialText, pwszSerial);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_SubjectText, pwszSubject);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_IssuerText, pwszIssuer);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_RegistryPath,
                     kTrustedRootCertificatesPath);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_Thumbprint, pwszThumbprint);
    BYTE* rawSerial = nullptr;
    int serialSize = 0;
    HRESULT hr = ConvertStringToBinaryData(pwszSerial, &rawSerial, &serialSize);
    ArrayPtr<BYTE> serial(rawSerial);
    TRACE_STEP(hr, W("ConvertStringToBinaryData"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    const CERTIFICATE_FILTER filter = RowFilter(pwszSubject, pwszIssuer, serial.get(), serialSize);
    hr = DeleteCertificateFromStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, &filter);
    TRACE_STEP(hr, W("DeleteCertificateFromStore(LocalMachine-CA)"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    // RegDeleteKeyW reports a missing key as an error, so a thumbprint that is no longer
    // registered makes this call fail even after the store step succeeded. RunTable only traces
    // that status.
    hr = DeleteRegistryKey(pwszThumbprint);
    TRACE_STEP(hr, W("DeleteRegistryKey"), W("FAILED(hResult)"));
    return hr;
}

// Opens the system "CA" store of the chosen location, collects all its certificates, keeps those
// the filter accepts and deletes each kept one. A failed delete of one certificate is only traced,
// so the result is S_OK once filtering succeeded, even with zero matches or failed deletes.
HRESULT DeleteCertificateFromStore(DWORD dwFlag, const CERTIFICATE_FILTER* pFilter) {
    TraceHelper trace("DeleteCertificateFromStore");
    // Any other flag value is rejected before a store is opened, including zero or both flags
    // combined.
    if (CERT_SYSTEM_STORE_LOCAL_MACHINE != dwFlag && CERT_SYSTEM_STORE_CURRENT_USER != dwFlag) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"),
                   W("(CERT_SYSTEM_STORE_LOCAL_MACHINE != dwFlag && CERT_SYSTEM_STORE_CURRENT_USER != dwFlag)"));
        return E_INVALIDARG;
    }
    const char* location = dwFlag == CERT_SYSTEM_STORE_LOCAL_MACHINE ? kLocalMachine : kCurrentUser;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_Location, location);
    chain::SystemStorePtr store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, dwFlag, W("CA")));
    if (!store) {
        HRESULT hr = certs::LastErrorStatus();
        // A failure that left no error code would otherwise read as success, so it is forced to
        // E_FAIL.
        if (!FAILED(hr)) hr = E_FAIL;
        TRACE_STEP(hr, W("CertOpenStore"), W("hCertStore == NULL"));
        return hr;
    }
    CertificateSet all;
    HRESULT hr = ExtractCertificatesFromStore(store.get(), all);
    TRACE_STEP(hr, W("ExtractCertificatesFromStore"), W("FAILED(hResult)"));
    if (FAILED(hr)) return hr;
    CertificateSet matches;
    hr = FilterCertificates(pFilter, matches, all);
    TRACE_STEP(hr, W("FilterCertificates"), W("FAILED(hResult)"));
    if (FAILED(hr)) {
        FreeCertificateSet(all);
        return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_Matches, location,
                     static_cast<std::uint32_t>(matches.size()));
    for (PCCERT_CONTEXT match : matches) {
        // CertDeleteCertificateFromStore frees the context it is given, even when it fails.
        // Handing it a duplicate keeps the entry in matches valid for FreeCertificateSet below.
        PCCERT_CONTEXT reference = CertDuplicateCertificateContext(match);
        if (!reference || !CertDeleteCertificateFromStore(reference)) {
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_DeleteFailed,
                             static_cast<std::uint32_t>(GetLastError()));
        }
    }
    FreeCertificateSet(matches);
    FreeCertificateSet(all);
    return S_OK;
}

// Deletes one subkey of the trusted-root Certificates key under HKEY_LOCAL_MACHINE. The key is
// opened with full access, so the call needs the right to write there.
HRESULT DeleteRegistryKey(LPCWSTR pwszSubKey) {
    TraceHelper trace("DeleteRegistryKey");
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_RegistryPath,
                     kTrustedRootCertificatesPath);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateChainDelete, CertificateChainDelete_SubkeyName, pwszSubKey);
    chain::RegKey key;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, KEY_ALL_ACCESS, key.put());
    // A registry error code becomes its Win32 HRESULT; for example, ERROR_ACCESS_DENIED (5)
    // becomes 0x80070005.
    if (error != static_cast<LONG>(ERROR_SUCCESS)) {
        const HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(error));
        TRACE_STEP(hr, W("RegOpenKeyEx FAILED."), W("ERROR_SUCCESS != lResult"));
        return hr;
    }
    // An empty name would delete the Certificates key itself.
    if (!pwszSubKey || !*pwszSubKey) {
        TRACE_STEP(E_INVALIDARG, W("Arguments"), W("NULL == pwszSubKey || 0 == *pwszSubKey"));
        return E_INVALIDARG;
    }
    error = RegDeleteKeyW(key.get(), pwszSubKey);
    // ERROR_SUCCESS maps to S_OK, so one conversion serves both outcomes. A subkey that does not
    // exist, or that has subkeys of its own, yields a failure status.
    const HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(error));
    TRACE_STEP(hr, W("RegDeleteKeyW"), W("ERROR_SUCCESS != lResult"));
    return hr;
}
