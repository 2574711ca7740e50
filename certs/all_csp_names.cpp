// The names of every installed provider, joined by "||".
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "certs/cert_handles.h"
#include "certs/unregistered_cert.h"
#include "trace/trace.h"

namespace {

// The labels of this function name the unit it has always been traced under.
constexpr const char* kLabelUnit = "CertificateChainOperate.cpp";

// A registry whose entries all fail to read would never report the end of the list; after this
// many failing indexes in a row the walk gives up with the last failure.
constexpr DWORD kMaxFailuresInARow = 64;

}  // namespace

HRESULT GetAllCSPName(LPWSTR* ppwszAllCSPName) {
    TraceHelper trace("GetAllCSPName");
    if (!ppwszAllCSPName) return E_POINTER;
    *ppwszAllCSPName = nullptr;

    pal::WString names;
    DWORD failuresInARow = 0;
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) break;
            const HRESULT hr = StatusFromError(error);
            WriteTraceRecord(TRACE_INFO, TraceUnit::KeyContainer, KeyContainer_EnumProvidersError, index, hr);
            if (++failuresInARow >= kMaxFailuresInARow) {
                TraceStepStatus(FAILED(hr) ? hr : E_FAIL, kLabelUnit, __LINE__, trace.Name(),
                                W("CryptEnumProviders"), W("!bResult"));
                return FAILED(hr) ? hr : E_FAIL;
            }
            continue;
        }
        failuresInARow = 0;

        // size counts bytes, terminator included; one unit more keeps the name terminated.
        const std::size_t units = size / sizeof(WCHAR) + 1;
        std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[units]());
        if (!name) {
            TraceStepStatus(E_OUTOFMEMORY, kLabelUnit, __LINE__, trace.Name(), W("New buffer"), W("!pwstrProvName"));
            return E_OUTOFMEMORY;
        }
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.get(), &size)) {
            HRESULT hr = StatusFromError(GetLastError());
            if (!FAILED(hr)) hr = E_FAIL;
            TraceStepStatus(hr, kLabelUnit, __LINE__, trace.Name(), W("CryptEnumProviders"), W("!bResult"));
            return hr;
        }
        try {
            if (!names.empty()) names += W("||");
            names += name.get();
        } catch (const std::bad_alloc&) {
            TraceStepStatus(E_OUTOFMEMORY, kLabelUnit, __LINE__, trace.Name(), W("New buffer"),
                            W("!*pbstrAllCSPName"));
            return E_OUTOFMEMORY;
        }
    }

    std::unique_ptr<WCHAR[]> result(new (std::nothrow) WCHAR[names.size() + 1]);
    if (!result) {
        TraceStepStatus(E_OUTOFMEMORY, kLabelUnit, __LINE__, trace.Name(), W("New buffer"), W("!*pbstrAllCSPName"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(result.get(), names.c_str(), (names.size() + 1) * sizeof(WCHAR));
    *ppwszAllCSPName = result.release();
    return S_OK;
}
