// The picker's display items: one per certificate of the store, with the texts of the module's
// string tables, in display order.
#include "ui/load_certificates.h"

#include <memory>

#include "certs/cert_query.h"
#include "certs/encodings.h"
#include "pal/format.h"
#include "pal/resources.h"
#include "pal/wincrypt_prov.h"
#include "resources/status_codes.h"
#include "trace/trace.h"

namespace {

constexpr int kLineUnits = 256;  // detail lines: at most 255 units and the terminator

struct WideArrayDelete {
    void operator()(WCHAR* p) const { delete[] p; }
};
using WideBuffer = std::unique_ptr<WCHAR, WideArrayDelete>;
struct ByteArrayDelete {
    void operator()(BYTE* p) const { delete[] p; }
};
using ByteBuffer = std::unique_ptr<BYTE, ByteArrayDelete>;

// Keeps last-error failures as failures: a zero code, or one that maps to success, becomes E_FAIL.
HRESULT LastErrorStatus() {
    const HRESULT hr = StatusFromError(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// 1 when the certificate's key sits in a hardware or removable provider; 0 otherwise, also when no
// key can be acquired or the provider does not say.
DWORD KeyInHardware(PCCERT_CONTEXT certificate) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    const BOOL acquired = CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, &provider, &keySpec, &callerFree);
    WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_AcquireKeyResult, acquired);
    if (acquired != TRUE) return 0;
    DWORD type = 0, size = sizeof type;
    const BOOL queried = CryptGetProvParam(provider, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &size, 0);
    WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_ImplementationType, queried,
                     type);
    // The provider handle is released whether or not the type query succeeded.
    CryptReleaseContext(provider, 0);
    if (queried != TRUE) return 0;
    // PP_IMPTYPE is a bit mask, and either bit set marks the key as hardware; a type with both
    // bits set still gives 1.
    return (type & (CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE)) ? 1 : 0;
}

}  // namespace

HRESULT LoadCertificateItems(HINSTANCE hResourceInstance, HCERTSTORE hCertStore, CertificateSet& certificates,
                             DisplayItemList& items) {
    TraceHelper trace("CSelectCertificateDlg::LoadCertificates");
    HRESULT hr = ExtractCertificatesFromStore(hCertStore, certificates);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("ExtractCertificatesFromStore"), W("FAILED(hResult)"));
        return hr;
    }
    TRACE_STEP(S_OK, W("ExtractCertificatesFromStore"), nullptr);
    items.clear();

    // Items borrow the certificate contexts, so they are cleared together with the set they point
    // into; every failure after extraction returns through here.
    auto fail = [&](HRESULT status) {
        FreeCertificateSet(certificates);
        items.clear();
        return status;
    };
    // Both buffers are reused for every certificate; format is reloaded before each line because
    // it holds only the last entry loaded.
    WCHAR format[kLineUnits];
    WCHAR line[kLineUnits];
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        PCCERT_CONTEXT certificate = certificates[i];
        WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_CertificateIndex,
                         static_cast<std::int32_t>(i));
        CertificateDisplayItem item;
        item.pCertContext = certificate;
        item.dwKeyInHardware = KeyInHardware(certificate);

        LPWSTR raw = nullptr;
        DWORD size = 0;
        hr = QueryCertContextInfo(certificate, CERT_CONTEXT_INFO_SUBJECT_DN, &raw, &size);
        // Owned from here, so the buffer is released by delete[] on every return path, including
        // the failure check below.
        WideBuffer subject(raw);
        TRACE_STEP(hr, W("QueryCertContextInfo (Subject)"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        // A null subject becomes an empty string, which yields an empty name.
        item.strName = ExtractNameAttribute(subject.get() ? subject.get() : W(""), W("CN="));

        raw = nullptr;
        hr = QueryCertContextInfo(certificate, CERT_CONTEXT_INFO_ISSUER_DN, &raw, &size);
        WideBuffer issuer(raw);
        TRACE_STEP(hr, W("QueryCertContextInfo (Issuer)"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        if (LoadStringW(hResourceInstance, IDS_ISSUER_FORMAT, format, kLineUnits) == 0) {
            hr = LastErrorStatus();
            TRACE_STEP(hr, W("LoadString (Issuer)"), W("nRetCode == 0"));
            return fail(hr);
        }
        const pal::WString issuerText = issuer.get() ? issuer.get() : W("");
        pal::WString issuerName = ExtractNameAttribute(issuerText, W("O="));
        // O= wins whenever it is present, even with an empty value, and the common name is used
        // only when there is no O= at all; for "CN=Root,O=Acme" the line shows Acme, and for
        // "CN=Root" it shows Root.
        if (issuerText.find(W("O=")) == pal::WString::npos) issuerName = ExtractNameAttribute(issuerText, W("CN="));
        pal_swprintf(line, kLineUnits, format, issuerName.c_str());
        item.strIssuer = line;

        BYTE* serialRaw = nullptr;
        // size receives the serial's byte count here and is passed on as the length to convert.
        hr = QueryCertContextInfo(certificate, CERT_CONTEXT_INFO_SERIAL_NUMBER, &serialRaw, &size);
        ByteBuffer serial(serialRaw);
        TRACE_STEP(hr, W("QueryCertContextInfo (Serial number"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        raw = nullptr;
        hr = ConvertBinaryDataToString(serial.get(), static_cast<int>(size), 1, &raw);
        WideBuffer serialText(raw);
        TRACE_STEP(hr, W("FormatStringFromData (Serial number"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        if (LoadStringW(hResourceInstance, IDS_SERIAL_FORMAT, format, kLineUnits) == 0) {
            hr = LastErrorStatus();
            TRACE_STEP(hr, W("LoadString (Serial number)"), W("nRetCode == 0"));
            return fail(hr);
        }
        pal_swprintf(line, kLineUnits, format, serialText.get() ? serialText.get() : W(""));
        item.strSerial = line;

        SYSTEMTIME from{}, to{};
        // size is set to the SYSTEMTIME size before each date query, since the serial query
        // overwrote it.
        size = sizeof from;
        hr = QueryCertContextInfo(certificate, CERT_CONTEXT_INFO_NOT_BEFORE, &from, &size);
        TRACE_STEP(hr, W("QueryCertContextInfo (From-date"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        size = sizeof to;
        hr = QueryCertContextInfo(certificate, CERT_CONTEXT_INFO_NOT_AFTER, &to, &size);
        TRACE_STEP(hr, W("QueryCertContextInfo (To-date"), FAILED(hr) ? W("FAILED(hResult)") : nullptr);
        if (FAILED(hr)) return fail(hr);
        if (LoadStringW(hResourceInstance, IDS_VALIDITY_FORMAT, format, kLineUnits) == 0) {
            hr = LastErrorStatus();
            TRACE_STEP(hr, W("LoadString (Valid date)"), W("nRetCode == 0"));
            return fail(hr);
        }
        // The validity format takes six numbers: month, day and year of the start date, then the
        // same for the end date.
        pal_swprintf(line, kLineUnits, format, from.wMonth, from.wDay, from.wYear, to.wMonth, to.wDay, to.wYear);
        item.strValidity = line;

        items.push_back(std::move(item));
    }
    // Only items are sorted; certificates stay in store order, and each item still points to its
    // own certificate.
    SortDisplayItems(items);
    return S_OK;
}

HRESULT DuplicateChosenCertificate(const DisplayItemList& items, int index, PCCERT_CONTEXT* ppCertificate) {
    TraceHelper trace("CSelectCertificateDlg::OnOK");
    WriteTraceRecord(TRACE_INFO, TraceUnit::SelectCertificateDlg, SelectCertificateDlg_SelectedIndex, index);
    // A negative index, or one at or past the end, returns S_FALSE without touching
    // *ppCertificate.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return S_FALSE;
    *ppCertificate = CertDuplicateCertificateContext(items[static_cast<std::size_t>(index)].pCertContext);
    if (!*ppCertificate) {
        const HRESULT hr = LastErrorStatus();
        TRACE_STEP(hr, W("CertDuplicateCertificateContext"), W("m_pstCertificate == NULL"));
        return hr;
    }
    TRACE_STEP(S_OK, W("CertDuplicateCertificateContext"), nullptr);
    return S_OK;
}
