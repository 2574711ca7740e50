// The search of providers' key containers for certificates that no store serves.
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "certs/cert_handles.h"
#include "certs/encodings.h"
#include "certs/unregistered_cert.h"
#include "trace/trace.h"

namespace {

// Reads the certificate of one key, keeps the record when it passes the filter. Never fails: the
// outcome of one key does not stop the search.
void CollectContainerKey(LPCWSTR provider, LPCWSTR container, DWORD keySpec, const CERTIFICATE_FILTER* pFilter,
                         UnregisteredCertificateList& certificates) {
    UNREGISTERED_CERT_CONTEXT* raw = nullptr;
    const HRESULT hr = GetUnregisteredCertfromContainer(provider, container, keySpec, &raw);
    WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_KeySpecResult, keySpec, hr);
    // From here the record is owned locally, so every return below frees it unless it was handed
    // to the list.
    std::unique_ptr<UNREGISTERED_CERT_CONTEXT, decltype(&CertFreeUnregisteredCertContext)> record(
        raw, &CertFreeUnregisteredCertContext);
    // A success that still leaves no record is skipped like a failure.
    if (FAILED(hr) || !record) return;
    if (FAILED(CheckUnregisteredCertficate(pFilter, record->pCertContext))) return;
    try {
        // The pointer is appended before ownership is given up: if push_back throws, the list is
        // unchanged and record still frees it.
        certificates.push_back(record.get());
        record.release();
    } catch (const std::bad_alloc&) {
        // The record is released; the search goes on.
    }
}

}  // namespace

// Opens the provider with a verification context, which needs no container, and walks its
// container names. For each name it tries the exchange key and then the signature key, so one
// container can add up to two records. Records are only appended, and those added before a failure
// stay in the list.
HRESULT FilterUnregisteredCertificatesfromSpecifiedCSP(LPCWSTR pwszProviderName, const CERTIFICATE_FILTER* pFilter,
                                                       UnregisteredCertificateList& certificates) {
    TraceHelper trace("FilterUnregisteredCertificatesfromSpecifiedCSP");
    if (!pwszProviderName || !*pwszProviderName) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::KeyContainer, KeyContainer_EmptyProviderName);
        return E_INVALIDARG;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_ProviderName, pwszProviderName);

    certs::ScopedProvider provider;
    if (!CryptAcquireContextW(provider.put(), nullptr, pwszProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptAcquireContext"), W("!bResult"));
        if (FAILED(hr)) return hr;
    }

    // The first query gives the length of the longest name; every call then gets the whole buffer.
    DWORD longest = 0;
    if (!CryptGetProvParam(provider.get(), PP_ENUMCONTAINERS, nullptr, &longest, CRYPT_FIRST)) {
        // A provider without containers may say so already here; that is an empty search.
        if (GetLastError() == ERROR_NO_MORE_ITEMS) return S_OK;
        const HRESULT hr = certs::LastErrorStatus();
        TRACE_STEP(hr, W("CryptGetProvParam"), W("!bResult"));
        if (FAILED(hr)) return hr;
    }
    // One byte past the longest name, kept as a terminator by the reset after each call.
    const std::size_t bufferSize = static_cast<std::size_t>(longest) + 1;
    std::unique_ptr<BYTE[]> name(new (std::nothrow) BYTE[bufferSize]());
    if (!name) {
        TRACE_STEP(E_OUTOFMEMORY, W("new ContainerName"), W("!pbContainerName"));
        return E_OUTOFMEMORY;
    }

    // Any failure of the enumeration call, not only the end of the list, ends the walk, and the
    // function then returns S_OK.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        // Reset on each pass because the call overwrites size with the length of the name it
        // wrote.
        DWORD size = static_cast<DWORD>(bufferSize);
        if (!CryptGetProvParam(provider.get(), PP_ENUMCONTAINERS, name.get(), &size, flags)) break;
        name[bufferSize - 1] = 0;  // the text stays terminated whatever the provider wrote

        LPWSTR converted = nullptr;
        const HRESULT hr = UTF8ToUTF16(reinterpret_cast<LPCSTR>(name.get()), &converted, nullptr);
        std::unique_ptr<WCHAR[]> container(converted);
        // Unlike the outcome of a single key, a failed conversion ends the search of this
        // provider.
        if (FAILED(hr)) {
            TRACE_STEP(hr, W("UTF8ToUTF16"), W("FAILED(hResult)"));
            return hr;
        }
        WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_ContainerName,
                         static_cast<const WCHAR*>(container.get()), pwszProviderName);

        CollectContainerKey(pwszProviderName, container.get(), AT_KEYEXCHANGE, pFilter, certificates);
        CollectContainerKey(pwszProviderName, container.get(), AT_SIGNATURE, pFilter, certificates);
    }
    return S_OK;
}

// A null list means every installed provider as GetAllCSPName reports them. If that lookup fails,
// the caller's list is emptied, including records it held before the call. Otherwise records are
// appended, and once the names are known the result is S_OK whatever each provider returned; that
// status only goes to the trace.
HRESULT FilterUnregisteredCertificatesfromCSP(LPCWSTR pwszProviderNameList, const CERTIFICATE_FILTER* pFilter,
                                              UnregisteredCertificateList& certificates) {
    TraceHelper trace("FilterUnregisteredCertificatesfromCSP");
    std::unique_ptr<WCHAR[]> allNames;
    if (!pwszProviderNameList) {
        LPWSTR raw = nullptr;
        const HRESULT hr = GetAllCSPName(&raw);
        allNames.reset(raw);
        TRACE_STEP(hr, W("GetAllCSPName"), W("FAILED(hResult)"));
        if (FAILED(hr)) {
            RemoveAllUnregisteredCertificates(certificates);
            return hr;
        }
        pwszProviderNameList = allNames.get();
    } else {
        WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_ProviderList, pwszProviderNameList);
    }

    WideStringList names;
    // The split stops at the first empty element, so for "A||||B" only A is searched.
    SplitStrings(pwszProviderNameList, names);
    for (const auto& name : names) {
        // This is a case-sensitive substring test: a provider whose name contains that text
        // anywhere is skipped, while a differently cased spelling is searched.
        if (pal::WStringView(name).find(W("Microsoft")) != pal::WStringView::npos) continue;
        const HRESULT hr = FilterUnregisteredCertificatesfromSpecifiedCSP(name.c_str(), pFilter, certificates);
        WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_ProviderResult, name.c_str(), hr);
    }
    return S_OK;
}
