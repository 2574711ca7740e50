// The subject and issuer filters: parsing of a filter text and the case-blind substring test of
// its elements against the certificate's X.500 name string.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "pal/unicode.h"
#include "trace/trace.h"

namespace {

constexpr std::size_t kMaxFilterElement = 255;

// Steps shared by the subject and issuer checks once the name string is read: the first element
// that is empty or occurs in the name without regard to case (StrStrIW) passes. The name is
// folded once and each element once, rather than once per comparison.
HRESULT MatchName(const FilterList& filters, const WCHAR* name, WORD noMatchMessage) {
    try {
        pal::WString foldedName, foldedElement;
        pal::FoldCaseSimple(name, &foldedName);
        for (const auto& element : filters) {
            if (element.empty()) return S_OK;
            pal::FoldCaseSimple(element, &foldedElement);
            if (foldedName.find(foldedElement) != pal::WString::npos) return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // the caller's scope reports it
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, noMatchMessage, name);
    return E_FAIL;
}

}  // namespace

HRESULT ParseFilters(LPCWSTR pwszFilter, FilterList& filters) {
    TraceHelper trace("ParseFilters");
    if (!pwszFilter) return S_OK;

    const std::size_t before = filters.size();
    try {
        const WCHAR* element = pwszFilter;
        for (;;) {
            const WCHAR* end = element;
            while (*end && *end != W('#')) ++end;
            const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - element), kMaxFilterElement);
            filters.emplace_back(element, length);
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterElement,
                             filters.back().c_str());
            if (*end == 0) break;
            element = end + 1;  // a "#" at the very end leaves one more, empty element
        }
    } catch (const std::bad_alloc&) {
        // A list missing an element would let certificates through that the text excludes.
        filters.resize(before);
        TRACE_STEP(E_OUTOFMEMORY, W("Append filter element"), W("std::bad_alloc"));
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CheckCertSubjectName(PCCERT_CONTEXT pCertContext, DWORD dwStrType, const FilterList& filters) {
    TraceHelper trace("CheckCertSubjectName");
    // The name is read even when an element is empty: a name that cannot be read fails.
    if (filters.empty()) return S_OK;

    LPWSTR subject = nullptr;
    const HRESULT hr = GetCertSubject(pCertContext, &subject, nullptr, dwStrType);
    std::unique_ptr<WCHAR[]> owner(subject);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertSubjectName"), W("FAILED(hResult)"));
        return hr;
    }
    return MatchName(filters, subject, CertificateServices_SubjectNoMatch);
}

HRESULT CheckCertIssuer(PCCERT_CONTEXT pCertContext, const FilterList& filters) {
    TraceHelper trace("CheckCertIssuer");
    if (filters.empty()) return S_OK;

    LPWSTR issuer = nullptr;
    const HRESULT hr = GetCertIssuer(pCertContext, &issuer, nullptr);
    std::unique_ptr<WCHAR[]> owner(issuer);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertIssuer"), W("FAILED(hResult)"));
        return hr;
    }
    return MatchName(filters, issuer, CertificateServices_IssuerNoMatch);
}
